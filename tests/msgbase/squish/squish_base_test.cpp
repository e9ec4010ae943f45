#include "msgbase/squish/squish_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/fixture_bytes.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/squish_invariants.h"

namespace qv {
namespace {

using test::Bytes;
using test::poke;
using test::poke_text;

// ---- fixture bytes, written from the record tables without the codec ----

std::uint32_t peek(const Bytes& b, std::size_t offset, int width = 4) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b.at(offset + i)) << (8 * i);
  return v;
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Frame header fields as the data file holds them.
struct FrameAt {
  std::uint32_t signature, next, prev, frame_size, used_size, control_size, kind;
};

FrameAt frame_at(const Bytes& data, std::size_t offset) {
  return {peek(data, offset),      peek(data, offset + 4),  peek(data, offset + 8),
          peek(data, offset + 12), peek(data, offset + 16), peek(data, offset + 20),
          peek(data, offset + 24, 2)};
}

// Base header fields used below.
constexpr std::size_t kTotal = 4, kHigh = 8, kNextId = 20, kFirstMsg = 104, kLastMsg = 108,
                      kFirstFree = 112, kLastFree = 116, kEndOfFile = 120;

constexpr std::uint32_t kSignature = 0xAFAE4453;

// ---- area fixture ----

class SquishBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    char pattern[] = "/tmp/qv_squish_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    set_area("NET");
  }
  // The area below the test's directory, as the program is given it; its
  // files are made in lower case.
  void set_area(const std::string& relative) {
    path_ = dir_ + "/" + relative;
    files_ = dir_ + "/" + test::made_here(relative);
  }
  void TearDown() override {
    base_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string sqd() const { return files_ + ".sqd"; }
  std::string sqi() const { return files_ + ".sqi"; }
  std::string sql() const { return files_ + ".sql"; }

  MessageBase& fresh_area() {
    base_ = new_squish_base();
    EXPECT_TRUE(base_->create_area(path_));
    return *base_;
  }
  MessageBase& reopen() {
    base_.reset();
    base_ = new_squish_base();
    EXPECT_TRUE(base_->open_area(path_));
    return *base_;
  }
  void close() { base_.reset(); }

  static void put_text(MessageBase& b, const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 60000) {
      std::string piece = text.substr(at, 60000);
      b.write_text(piece.data(), static_cast<std::uint16_t>(piece.size()));
    }
  }
  static std::string text_of(MessageBase& b) {
    Stream* t = b.text_stream();
    std::string out(static_cast<std::size_t>(t->size()), '\0');
    t->seek(0);
    for (std::size_t at = 0; at < out.size(); at += 60000) {
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(60000, out.size() - at));
      t->read(out.data() + at, n);
    }
    t->seek(0);
    return out;
  }
  // Creates and stores one message with this text.
  static void store(MessageBase& b, const std::string& text, const char* to = "") {
    ASSERT_TRUE(b.create_message());
    b.set_to_name(to);
    put_text(b, text);
    ASSERT_TRUE(b.write_message());
    b.close_message();
  }
  // Makes the message with this number current and reads it.
  static std::string read_number(MessageBase& b, std::int32_t number) {
    b.seek_from(number);
    EXPECT_EQ(b.current_number(), number);
    EXPECT_TRUE(b.read_message());
    return b.text_stream() ? text_of(b) : std::string();
  }

  std::string dir_, path_;
  std::string files_;  // the area's files without their extension, as on disk
  MessageBasePtr base_;
};

// ---- creating and storing ------------------------------------------------

TEST_F(SquishBaseTest, NewAreaIsABaseHeaderAndAnEmptyIndex) {
  fresh_area();
  close();
  Bytes expected(256, 0);
  poke(expected, 0, 256, 2);
  poke(expected, 20, 1, 4);       // next_unique_id
  poke_text(expected, 24, path_); // base_name: the path without its final '.'
  poke(expected, 120, 256, 4);    // end_of_file
  poke(expected, 124, 65535, 4);  // max_messages
  poke(expected, 128, 32767, 2);  // max_age_days
  poke(expected, 130, 28, 2);     // frame_header_size
  EXPECT_EQ(slurp(sqd()), expected);
  EXPECT_TRUE(std::filesystem::exists(sqi()));
  EXPECT_EQ(std::filesystem::file_size(sqi()), 0u);
  EXPECT_FALSE(std::filesystem::exists(sql()));
}

TEST_F(SquishBaseTest, FirstMessageFileBytes) {
  MessageBase& b = fresh_area();
  ASSERT_TRUE(b.create_message());
  EXPECT_EQ(b.current_number(), 1);
  b.set_from_name("Me");
  b.set_to_name("ABC");
  b.set_subject("Hi");
  MsgDateTime when;
  when.hour = 13, when.minute = 45, when.second = 30, when.day = 4, when.month = 6, when.year = 2000;
  b.set_date_written(when);
  b.set_date_arrived(when);
  put_text(b, "Hello\r");
  ASSERT_TRUE(b.write_message());
  EXPECT_EQ(b.highest_number(), 1);
  EXPECT_EQ(b.message_count(), 1);
  close();

  // 256 + 28 + 246: used_size = frame_size = 238 + 1 + 6 + 1.
  Bytes expected(530, 0);
  poke(expected, 0, 256, 2);
  poke(expected, 4, 1, 4);  // message_total
  poke(expected, 8, 1, 4);  // high_message
  poke(expected, 20, 2, 4); // next_unique_id
  poke_text(expected, 24, path_);
  poke(expected, 104, 256, 4);  // first_message_frame
  poke(expected, 108, 256, 4);  // last_message_frame
  poke(expected, 120, 530, 4);  // end_of_file
  poke(expected, 124, 65535, 4);
  poke(expected, 128, 32767, 2);
  poke(expected, 130, 28, 2);
  poke(expected, 256, kSignature, 4);
  poke(expected, 256 + 12, 246, 4);  // frame_size
  poke(expected, 256 + 16, 246, 4);  // used_size
  poke(expected, 256 + 20, 1, 4);    // control_size
  const std::size_t m = 256 + 28;
  poke(expected, m + 0, 0x20000, 4);
  poke_text(expected, m + 4, "Me");
  poke_text(expected, m + 40, "ABC");
  poke_text(expected, m + 76, "Hi");
  // 04 Jun 2000 13:45:30: date word 0x28C4 first, then time word 0x6DAF.
  poke(expected, m + 164, 0x6DAF28C4, 4);
  poke(expected, m + 168, 0x6DAF28C4, 4);
  poke(expected, m + 214, 1, 4);  // unique_id
  poke_text(expected, m + 218, "04 Jun 00  13:45:30");
  poke_text(expected, m + 238 + 1, "Hello\r");  // behind the lone zero of the control lines
  EXPECT_EQ(slurp(sqd()), expected);
  // frame_offset 256, unique_id 1, to_hash of ABC = 26499.
  EXPECT_EQ(slurp(sqi()), (Bytes{0x00, 0x01, 0, 0, 1, 0, 0, 0, 0x83, 0x67, 0, 0}));

  MessageBase& again = reopen();
  EXPECT_EQ(read_number(again, 1), "Hello\r");  // the empty control area adds no line
  ShortString s;
  again.get_to_name(s);
  EXPECT_EQ(s, "ABC");
  MsgDateTime back;
  again.get_date_written(back);
  EXPECT_EQ(back, when);
}

TEST_F(SquishBaseTest, ControlLinesArePackedAndComeBackAsLines) {
  MessageBase& b = fresh_area();
  const std::string text = "\x01MSGID: 2:5020/1 12345678\r\x01PID: X\rHello\r";
  store(b, text);
  close();
  Bytes data = slurp(sqd());
  FrameAt f = frame_at(data, 256);
  EXPECT_EQ(f.control_size, 33u);
  EXPECT_EQ(f.used_size, 278u);
  const std::string packed(reinterpret_cast<const char*>(data.data()) + 256 + 28 + 238, 33 + 6 + 1);
  EXPECT_EQ(packed, std::string("\x01MSGID: 2:5020/1 12345678\x01PID: X\0Hello\r\0", 40));
  // The header's originating address comes from the MSGID line.
  EXPECT_EQ(peek(data, 256 + 28 + 148, 2), 2u);
  EXPECT_EQ(peek(data, 256 + 28 + 150, 2), 5020u);
  EXPECT_EQ(peek(data, 256 + 28 + 152, 2), 1u);
  EXPECT_EQ(data.size(), 256u + 28 + 278);
  EXPECT_EQ(read_number(reopen(), 1), text);
}

TEST_F(SquishBaseTest, AddressesInHeaderFollowTheControlLines) {
  MessageBase& b = fresh_area();
  b.set_area_class(kClassNetmail);
  ASSERT_TRUE(b.create_message());
  FidoAddress orig{2, 5020, 1, 5}, dest{1, 2, 3, 4};
  b.set_addresses(orig, dest, true);
  put_text(b, "Body\r");
  ASSERT_TRUE(b.write_message());
  close();
  Bytes data = slurp(sqd());
  const std::size_t m = 256 + 28;
  EXPECT_EQ((std::vector<std::uint32_t>{peek(data, m + 148, 2), peek(data, m + 150, 2),
                                        peek(data, m + 152, 2), peek(data, m + 154, 2),
                                        peek(data, m + 156, 2), peek(data, m + 158, 2),
                                        peek(data, m + 160, 2), peek(data, m + 162, 2)}),
            (std::vector<std::uint32_t>{2, 5020, 1, 5, 1, 2, 3, 4}));
  MessageBase& again = reopen();
  read_number(again, 1);
  FidoAddress o, d;
  again.get_addresses(o, d);
  EXPECT_EQ(o, orig);
  EXPECT_EQ(d, dest);
}

// A message editor's local netmail keeps its 4D addresses in the message
// header (offsets 148 and 156) without INTL, FMPT or TOPT lines: then the
// header's addresses are the message's, each one that is filled in. Any
// of those lines makes the control lines decide, whatever the header says.
TEST_F(SquishBaseTest, HeaderAddressesCountWhenTheTextHasNoAddressLines) {
  struct Case {
    const char* what;
    std::string text;
    FidoAddress header_orig, header_dest;
    FidoAddress orig, dest;
  } cases[] = {
      {"no control lines", "Hello\r", {2, 5020, 1, 0}, {2, 5020, 100, 2},
       {2, 5020, 1, 0}, {2, 5020, 100, 2}},
      {"a MSGID only", "\x01MSGID: 2:280/1.7 12345678\rHello\r", {2, 5020, 1, 0},
       {1, 2, 3, 4}, {2, 5020, 1, 0}, {1, 2, 3, 4}},
      {"a MSGID and an empty header origin", "\x01MSGID: 2:280/1.7 12345678\rHello\r",
       {0, 0, 0, 0}, {1, 2, 3, 4}, {2, 280, 1, 7}, {1, 2, 3, 4}},
      {"an INTL line", "\x01INTL 1:2/3 3:4/5\rHello\r", {2, 5020, 1, 9}, {2, 5020, 100, 2},
       {3, 4, 5, 0}, {1, 2, 3, 0}},
      {"an FMPT line alone", "\x01" "FMPT 7\rHello\r", {2, 5020, 1, 0}, {2, 5020, 100, 2},
       {0, 0, 0, 7}, {0, 0, 0, 0}},
      {"a TOPT line alone", "\x01TOPT 3\rHello\r", {2, 5020, 1, 0}, {2, 5020, 100, 2},
       {0, 0, 0, 0}, {0, 0, 0, 3}},
      {"an empty header and no lines", "Hello\r", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(fresh_area(), c.text);
    close();
    Bytes data = slurp(sqd());
    const std::size_t m = 256 + 28;
    const FidoAddress* in_header[] = {&c.header_orig, &c.header_dest};
    for (std::size_t side = 0; side < 2; ++side) {
      const FidoAddress& a = *in_header[side];
      const std::size_t at = m + 148 + 8 * side;
      poke(data, at, static_cast<std::uint16_t>(a.zone), 2);
      poke(data, at + 2, static_cast<std::uint16_t>(a.net), 2);
      poke(data, at + 4, static_cast<std::uint16_t>(a.node), 2);
      poke(data, at + 6, static_cast<std::uint16_t>(a.point), 2);
    }
    spit(sqd(), data);
    MessageBase& b = reopen();
    read_number(b, 1);
    FidoAddress o{9, 9, 9, 9}, d{9, 9, 9, 9};
    b.get_addresses(o, d);
    EXPECT_EQ(o, c.orig);
    EXPECT_EQ(d, c.dest);
    FidoAddress one{9, 9, 9, 9};
    b.get_orig_address(one);
    EXPECT_EQ(one, c.orig);
    b.get_dest_address(one);
    EXPECT_EQ(one, c.dest);
    // Stored again, the message keeps the addresses it was read with.
    ASSERT_TRUE(b.write_message());
    close();
    Bytes back = slurp(sqd());
    EXPECT_EQ((FidoAddress{static_cast<std::int16_t>(peek(back, m + 148, 2)),
                           static_cast<std::int16_t>(peek(back, m + 150, 2)),
                           static_cast<std::int16_t>(peek(back, m + 152, 2)),
                           static_cast<std::int16_t>(peek(back, m + 154, 2))}),
              c.orig);
    std::filesystem::remove(sqd());
    std::filesystem::remove(sqi());
  }
}

// An index file that claims far more than it holds (a sparse file: the
// holes read as dead records) is walked from one live record to the next,
// and its close leaves the live records alone in it.
TEST_F(SquishBaseTest, SparseIndexHoldsItsLiveRecordsOnly) {
  MessageBase& b = fresh_area();
  store(b, "one\r");
  store(b, "two\r");
  close();
  std::filesystem::resize_file(sqi(), 64 * 1024 * 1024);
  MessageBase& again = reopen();
  EXPECT_EQ(again.message_count(), 2);
  std::vector<std::int32_t> walked;
  for (again.seek_from(1); again.has_current(); again.seek_next()) walked.push_back(again.current_number());
  EXPECT_EQ(walked, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(read_number(again, 2), "two\r");
  EXPECT_EQ(dynamic_cast<SquishBase&>(again).mended(), 0u);
  close();
  EXPECT_EQ(std::filesystem::file_size(sqi()), 24u);
}

TEST_F(SquishBaseTest, AttributesMapToTheirBits) {
  MessageBase& b = fresh_area();
  ASSERT_TRUE(b.create_message());
  b.set_attribute(0x8000, true);
  b.set_attribute(kAttrFileRequest, true);   // 0x0800 in the file
  b.set_attribute(kAttrIsReturnReceipt, true);    // not stored
  b.set_attribute(kAttrFileUpdateRequest, true);  // not stored
  EXPECT_FALSE(b.has_attribute(kAttrIsReturnReceipt));
  EXPECT_FALSE(b.has_attribute(kAttrFileUpdateRequest));
  EXPECT_TRUE(b.has_attribute(kAttrFileRequest));
  put_text(b, "x\r");
  ASSERT_TRUE(b.write_message());
  close();
  EXPECT_EQ(peek(slurp(sqd()), 256 + 28), 0x20000u | 0x10000u | 0x0800u);
  MessageBase& again = reopen();
  read_number(again, 1);
  EXPECT_TRUE(again.has_attribute(0x8000));
  again.set_attribute(0x8000, false);
  EXPECT_FALSE(again.has_attribute(0x8000));
}

TEST_F(SquishBaseTest, NamesAndSubjectAreCutToTheirFields) {
  MessageBase& b = fresh_area();
  ASSERT_TRUE(b.create_message());
  b.set_from_name(std::string(50, 'F'));
  b.set_subject(std::string(100, 'S'));
  ShortString s;
  b.get_from_name(s);
  EXPECT_EQ(s, std::string(35, 'F'));
  b.get_subject(s);
  EXPECT_EQ(s, std::string(71, 'S'));
}

// ---- deleting and reusing frames ------------------------------------------

TEST_F(SquishBaseTest, DeletingTheOnlyMessageFreesItsFrame) {
  MessageBase& b = fresh_area();
  store(b, "Hello\r");
  read_number(b, 1);
  b.close_message();
  ASSERT_TRUE(b.delete_message());
  EXPECT_EQ(b.message_count(), 0);
  EXPECT_EQ(b.highest_number(), 1);
  EXPECT_FALSE(b.delete_message());  // the same message once more: nothing left to delete
  close();
  Bytes data = slurp(sqd());
  EXPECT_EQ(peek(data, kTotal), 0u);
  EXPECT_EQ(peek(data, kHigh), 0u);
  EXPECT_EQ(peek(data, kNextId), 2u);
  EXPECT_EQ(peek(data, kFirstMsg), 0u);
  EXPECT_EQ(peek(data, kLastMsg), 0u);
  EXPECT_EQ(peek(data, kFirstFree), 256u);
  EXPECT_EQ(peek(data, kLastFree), 256u);
  FrameAt f = frame_at(data, 256);
  EXPECT_EQ(f.kind, 1u);
  EXPECT_EQ(f.next, 0u);
  EXPECT_EQ(f.prev, 0u);
  EXPECT_EQ(f.frame_size, 246u);
  EXPECT_EQ(std::filesystem::file_size(sqi()), 0u);

  // A smaller message reuses the frame whole; the next number is 2.
  MessageBase& again = reopen();
  store(again, "Hi\r");
  EXPECT_EQ(again.current_number(), 2);
  close();
  data = slurp(sqd());
  EXPECT_EQ(data.size(), 530u);
  EXPECT_EQ(peek(data, kEndOfFile), 530u);
  EXPECT_EQ(peek(data, kFirstFree), 0u);
  EXPECT_EQ(peek(data, kLastFree), 0u);
  EXPECT_EQ(peek(data, kFirstMsg), 256u);
  f = frame_at(data, 256);
  EXPECT_EQ(f.kind, 0u);
  EXPECT_EQ(f.frame_size, 246u);
  EXPECT_EQ(f.used_size, 243u);
  EXPECT_EQ(slurp(sqi()), (Bytes{0x00, 0x01, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_number(reopen(), 2), "Hi\r");
}

TEST_F(SquishBaseTest, LargerMessageGoesToTheEndAndFreeFrameStays) {
  MessageBase& b = fresh_area();
  store(b, "Hello\r");
  read_number(b, 1);
  ASSERT_TRUE(b.delete_message());
  store(b, std::string(100, 'x') + "\r");
  close();
  Bytes data = slurp(sqd());
  EXPECT_EQ(peek(data, kFirstMsg), 530u);
  EXPECT_EQ(peek(data, kFirstFree), 256u);
  EXPECT_EQ(frame_at(data, 256).kind, 1u);
  EXPECT_EQ(peek(data, kEndOfFile), 530u + 28 + 238 + 1 + 101 + 1);
  EXPECT_EQ(data.size(), peek(data, kEndOfFile));
}

TEST_F(SquishBaseTest, WalkingOnAfterDeletes) {
  MessageBase& b = fresh_area();
  for (int i = 1; i <= 3; ++i) store(b, "m" + std::to_string(i) + "\r");
  read_number(b, 2);
  ASSERT_TRUE(b.delete_message());
  b.seek_next();
  EXPECT_EQ(b.current_number(), 3);
  read_number(b, 1);
  ASSERT_TRUE(b.delete_message());  // the first record
  b.seek_next();
  EXPECT_EQ(b.current_number(), 3);
  // The records of deleted messages keep their places until the area is
  // closed: then the index holds message 3 alone.
  EXPECT_EQ(b.current_id(), 24);
  EXPECT_EQ(b.message_count(), 1);
  MessageBase& again = reopen();
  again.seek_from(1);
  EXPECT_EQ(again.current_number(), 3);
  EXPECT_EQ(again.current_id(), 0);
  EXPECT_EQ(slurp(sqi()).size(), 12u);
}

// The mover's order: read, close, delete, next, until no message is left.
TEST_F(SquishBaseTest, MovingEveryMessageChainsAllFramesAsFree) {
  MessageBase& b = fresh_area();
  for (int i = 1; i <= 3; ++i) store(b, std::string(static_cast<std::size_t>(i), 'x') + "\r");
  int seen = 0;
  for (b.seek_from(1); b.has_current(); b.seek_next()) {
    ASSERT_TRUE(b.read_message());
    b.close_message();
    ASSERT_TRUE(b.delete_message());
    ++seen;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(b.message_count(), 0);
  EXPECT_EQ(b.status(), 0);  // links of 0 are no failed frame accesses
  close();
  Bytes data = slurp(sqd());
  const std::uint32_t f1 = 256, f2 = f1 + 28 + 242, f3 = f2 + 28 + 243;
  EXPECT_EQ(peek(data, kFirstMsg), 0u);
  EXPECT_EQ(peek(data, kLastMsg), 0u);
  EXPECT_EQ(peek(data, kFirstFree), f1);
  EXPECT_EQ(peek(data, kLastFree), f3);
  FrameAt a = frame_at(data, f1), m = frame_at(data, f2), z = frame_at(data, f3);
  EXPECT_EQ((std::vector<std::uint32_t>{a.prev, a.next, m.prev, m.next, z.prev, z.next}),
            (std::vector<std::uint32_t>{0, f2, f1, f3, f2, 0}));
  EXPECT_EQ((std::vector<std::uint32_t>{a.kind, m.kind, z.kind}), (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(std::filesystem::file_size(sqi()), 0u);
}

TEST_F(SquishBaseTest, DeleteNeedsTheCurrentMessageRead) {
  MessageBase& b = fresh_area();
  store(b, "a\r");
  store(b, "b\r");
  b.seek_from(1);
  EXPECT_FALSE(b.delete_message());  // not read since it became current
  read_number(b, 1);
  b.seek_next();  // message 2 current, message 1 still held
  EXPECT_FALSE(b.delete_message());
  EXPECT_EQ(b.message_count(), 2);
  EXPECT_TRUE(b.message_exists(1));
  EXPECT_TRUE(b.message_exists(2));
}

// ---- storing again ---------------------------------------------------------

TEST_F(SquishBaseTest, CreatedMessageStoredTwiceStaysOneMessage) {
  MessageBase& b = fresh_area();
  ASSERT_TRUE(b.create_message());
  put_text(b, "one\r");
  ASSERT_TRUE(b.write_message());
  b.seek_text(0);
  put_text(b, "two\r");  // same size: the same frame
  ASSERT_TRUE(b.write_message());
  put_text(b, std::string(300, 'z'));  // larger: moved to a new frame
  ASSERT_TRUE(b.write_message());
  EXPECT_EQ(b.message_count(), 1);
  EXPECT_EQ(b.highest_number(), 1);
  close();
  EXPECT_EQ(std::filesystem::file_size(sqi()), 12u);
  Bytes data = slurp(sqd());
  const std::uint32_t moved = 256 + 28 + 244;
  EXPECT_EQ(peek(slurp(sqi()), 0), moved);
  EXPECT_EQ(peek(data, kFirstMsg), moved);
  EXPECT_EQ(peek(data, kLastMsg), moved);
  EXPECT_EQ(peek(data, kFirstFree), 256u);
  EXPECT_EQ(frame_at(data, 256).kind, 1u);
  EXPECT_EQ(read_number(reopen(), 1), "two\r" + std::string(300, 'z'));
}

TEST_F(SquishBaseTest, GrownMessageTakesItsPlaceInTheChain) {
  MessageBase& b = fresh_area();
  for (int i = 1; i <= 3; ++i) store(b, "m\r");
  read_number(b, 2);
  b.seek_text(b.text_size());
  put_text(b, std::string(500, 'g'));
  ASSERT_TRUE(b.write_message());
  close();
  Bytes data = slurp(sqd());
  const std::uint32_t f1 = 256, f2 = f1 + 28 + 242, f3 = f2 + 28 + 242, moved = f3 + 28 + 242;
  EXPECT_EQ(frame_at(data, f1).next, moved);
  EXPECT_EQ(frame_at(data, moved).prev, f1);
  EXPECT_EQ(frame_at(data, moved).next, f3);
  EXPECT_EQ(frame_at(data, f3).prev, moved);
  EXPECT_EQ(frame_at(data, f2).kind, 1u);
  EXPECT_EQ(peek(data, kFirstFree), f2);
  EXPECT_EQ(peek(slurp(sqi()), 12), moved);
  MessageBase& again = reopen();
  EXPECT_EQ(read_number(again, 2), "m\r" + std::string(500, 'g'));
  EXPECT_EQ(read_number(again, 3), "m\r");
}

TEST_F(SquishBaseTest, OnlyControlLinesReadCannotBeStored) {
  MessageBase& b = fresh_area();
  store(b, "\x01PID: X\rBody\r");
  b.seek_from(1);
  ASSERT_TRUE(b.read_message_kludges());
  EXPECT_EQ(text_of(b), "\x01PID: X\r");
  EXPECT_FALSE(b.write_message());
  EXPECT_EQ(read_number(b, 1), "\x01PID: X\rBody\r");
}

TEST_F(SquishBaseTest, WriteHeaderRewritesOnlyTheMessageHeader) {
  MessageBase& b = fresh_area();
  store(b, "Body\r");
  const Bytes before = slurp(sqd());
  ASSERT_TRUE(b.create_message());
  EXPECT_FALSE(b.write_header());  // not stored yet: it has no frame
  read_number(b, 1);
  b.set_subject("New");
  ASSERT_TRUE(b.write_header());
  close();
  Bytes expected = before;
  // The created message took its number; it is counted once it is stored.
  poke(expected, 20, 3, 4);  // next_unique_id
  poke_text(expected, 256 + 28 + 76, "New");
  EXPECT_EQ(slurp(sqd()), expected);
}

TEST_F(SquishBaseTest, OversizeControlLinesStayInTheBody) {
  MessageBase& b = fresh_area();
  std::string line(15999, 'k');
  std::string text;
  for (char c : std::string("ABCDE")) text += std::string("\x01") + c + line + "\r";
  text += "Body\r";
  store(b, text);
  // Four lines fit in 65518 bytes, the fifth stays in the body: the text
  // comes back as it was.
  EXPECT_EQ(read_number(b, 1), text);
  // One line too long to be read whole stays in the body as it is.
  std::string huge = "\x01" + std::string(20000, 'h') + "\rBody\r";
  store(b, huge);
  EXPECT_EQ(read_number(b, 2), huge);
  close();
  Bytes data = slurp(sqd());
  EXPECT_EQ(frame_at(data, 256).control_size, 4u * 16001 + 1);
}

// ---- navigation ------------------------------------------------------------

TEST_F(SquishBaseTest, NavigationOverGapsInTheNumbers) {
  MessageBase& b = fresh_area();
  for (int i = 1; i <= 5; ++i) store(b, "m\r");
  for (int n : {2, 4}) {
    read_number(b, n);
    ASSERT_TRUE(b.delete_message());
  }
  struct Case {
    std::int32_t from, expect;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}, {4, 5}, {5, 5}, {6, 0}, {1000, 0}};
  for (const Case& c : cases) {
    b.seek_from(c.from);
    EXPECT_EQ(b.current_number(), c.expect) << "from " << c.from;
  }
  EXPECT_TRUE(b.message_exists(3));
  EXPECT_FALSE(b.message_exists(2));
  EXPECT_FALSE(b.message_exists(0));
  EXPECT_FALSE(b.message_exists(6));

  b.seek_from(5);
  b.seek_previous();
  EXPECT_EQ(b.current_number(), 3);
  std::int32_t id = b.current_id();
  b.seek_previous();
  EXPECT_EQ(b.current_number(), 1);
  b.seek_previous();
  EXPECT_FALSE(b.has_current());
  b.seek_next();  // from no current message: the first one
  EXPECT_EQ(b.current_number(), 1);
  b.seek_id(id);
  EXPECT_EQ(b.current_number(), 3);
  b.seek_id(id + 1);  // not the start of a record
  EXPECT_FALSE(b.has_current());
  b.seek_id(36);  // behind the last record
  EXPECT_FALSE(b.has_current());
  b.seek_from(5);
  b.seek_next();
  EXPECT_FALSE(b.has_current());
}

TEST_F(SquishBaseTest, EmptyAreaHasNoCurrentMessage) {
  MessageBase& b = fresh_area();
  b.seek_from(1);
  EXPECT_FALSE(b.has_current());
  b.seek_next();
  EXPECT_FALSE(b.has_current());
  EXPECT_EQ(b.highest_number(), 0);
  EXPECT_FALSE(b.read_message());
  EXPECT_EQ(b.status(), kSquishFrameAccessFailed);
  EXPECT_EQ(b.text_stream(), nullptr);
}

// ---- opening and creating --------------------------------------------------

TEST_F(SquishBaseTest, OpenFailures) {
  base_ = new_squish_base();
  EXPECT_FALSE(base_->open_area(path_));
  EXPECT_EQ(base_->status(), kSquishNoDataFile);
  EXPECT_EQ(base_->get_path(), path_ + ".");
  EXPECT_FALSE(base_->area_exists(path_));
  spit(sqd(), Bytes(256, 0));
  EXPECT_FALSE(base_->open_area(path_));
  EXPECT_EQ(base_->status(), kSquishNoIndexFile);
  EXPECT_FALSE(base_->area_exists(path_));
  spit(sqi(), Bytes());
  EXPECT_TRUE(base_->area_exists(path_));

  // The area is held against writing: a second opening fails and leaves
  // neither file open nor the path set.
  ASSERT_TRUE(base_->open_area(path_));
  MessageBasePtr other = new_squish_base();
  EXPECT_FALSE(other->open_area(path_));
  EXPECT_EQ(other->status(), kSquishDataOpenFailed);
  EXPECT_EQ(other->get_path(), "");
  base_->close_area();
  EXPECT_FALSE(base_->is_open());
  EXPECT_EQ(base_->get_path(), path_ + ".");
  EXPECT_TRUE(other->open_area(path_ + "."));
}

TEST_F(SquishBaseTest, CreateKeepsAnExistingFile) {
  store(fresh_area(), "Keep me\r");
  close();
  const Bytes data = slurp(sqd());
  std::filesystem::remove(sqi());
  // The data file stays as it is; only the missing index is made.
  MessageBasePtr b;
  ASSERT_TRUE(open_or_create_message_base(ShortString("S" + path_), b));
  EXPECT_EQ(b->message_count(), 1);
  close_message_base(b);
  EXPECT_EQ(slurp(sqd()), data);
  EXPECT_EQ(std::filesystem::file_size(sqi()), 0u);

  // A missing data file is made while the index stays.
  spit(sqi(), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::filesystem::remove(sqd());
  b = new_squish_base();
  ASSERT_TRUE(b->create_area(path_));
  b.reset();
  EXPECT_EQ(std::filesystem::file_size(sqd()), 256u);
  EXPECT_EQ(slurp(sqi()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(SquishBaseTest, CreateMakesMissingDirectories) {
  set_area("A/B/NET");
  store(fresh_area(), "x\r");
  close();
  EXPECT_TRUE(std::filesystem::exists(sqd()));
  EXPECT_TRUE(std::filesystem::exists(sqi()));
}

TEST_F(SquishBaseTest, OpeningThroughTheAreaIdMakesASquishBase) {
  MessageBasePtr b;
  EXPECT_FALSE(open_message_base(ShortString("S" + path_), b));
  EXPECT_EQ(last_area_error(), kSquishNoDataFile);
  ASSERT_TRUE(open_or_create_message_base(ShortString("s" + path_), b));
  EXPECT_NE(dynamic_cast<SquishBase*>(b.get()), nullptr);
  EXPECT_TRUE(close_message_base(b));
  EXPECT_TRUE(open_message_base(ShortString("S" + path_), b));
}

// ---- last-read -------------------------------------------------------------

TEST_F(SquishBaseTest, LastReadPointers) {
  MessageBase& b = fresh_area();
  EXPECT_EQ(b.get_lastread(0), 0);
  b.set_lastread(2, 99);
  Bytes file = slurp(sql());
  ASSERT_EQ(file.size(), 12u);
  EXPECT_EQ(peek(file, 8), 99u);
  EXPECT_EQ(b.get_lastread(2), 99);
  EXPECT_EQ(b.get_lastread(3), 0);
  b.set_lastread(0, 7);
  EXPECT_EQ(b.get_lastread(0), 7);
  EXPECT_EQ(b.get_lastread(2), 99);
  EXPECT_EQ(b.get_lastread(-1), 0);
}

// ---- damaged files ---------------------------------------------------------

// A record whose frame offset is 0 names no frame: it is what a delete
// leaves in the index until the area is closed, and what a run killed
// before that leaves behind. It is no message, and closing drops it; so is
// a second record naming a frame that a record before it names already.
TEST_F(SquishBaseTest, RecordsThatNameNoFrameOrAFrameTakenAreNoMessages) {
  MessageBase& b = fresh_area();
  store(b, "one\r");
  store(b, "two\r");
  store(b, "three\r");
  close();
  Bytes index = slurp(sqi());
  ASSERT_EQ(index.size(), 36u);
  poke(index, 0, 0, 4);                          // message 1: no frame
  poke(index, 24, peek(index, 12), 4);           // message 3: message 2's frame
  spit(sqi(), index);
  MessageBase& again = reopen();
  again.seek_from(1);
  EXPECT_EQ(again.current_number(), 2);
  ASSERT_TRUE(again.read_message());
  EXPECT_EQ(text_of(again), "two\r");
  again.seek_next();
  EXPECT_FALSE(again.has_current());
  EXPECT_FALSE(again.message_exists(1));
  EXPECT_FALSE(again.message_exists(3));
  close();
  Bytes left = slurp(sqi());
  ASSERT_EQ(left.size(), 12u);
  EXPECT_EQ(peek(left, 4), 2u);  // the record of message 2 alone
}

// Each case damages an area of two messages ("one", "two") on disk, reopens
// it and reads message 1: the read fails with the status, leaves no text,
// and message 2 is still readable where it can be.
TEST_F(SquishBaseTest, DamagedMessageFramesAreNotRead) {
  struct Case {
    const char* name;
    std::function<void(Bytes& data, Bytes& index)> damage;
    std::int32_t status;
    bool second_readable;
  };
  const std::uint32_t f2 = 256 + 28 + 244;
  const Case cases[] = {
      {"data file cut inside the first frame header",
       [](Bytes& d, Bytes&) { d.resize(270); }, kSquishFrameAccessFailed, false},
      {"data file cut inside the first message",
       [](Bytes& d, Bytes&) { d.resize(400); }, kSquishBadFrame, false},
      {"frame_size beyond the end of the file",
       [](Bytes& d, Bytes&) { poke(d, 256 + 12, 100000, 4); }, kSquishBadFrame, true},
      {"used_size beyond frame_size",
       [](Bytes& d, Bytes&) { poke(d, 256 + 16, 300, 4); }, kSquishBadFrame, true},
      {"used_size beyond the end of the file",
       [](Bytes& d, Bytes&) { poke(d, 256 + 12, 0xFFFFFF00u, 4); poke(d, 256 + 16, 0xFFFFFF00u, 4); },
       kSquishBadFrame, true},
      {"used_size smaller than header and control lines",
       [](Bytes& d, Bytes&) { poke(d, 256 + 16, 100, 4); }, kSquishBadFrame, true},
      {"control_size at its limit",
       [](Bytes& d, Bytes&) { poke(d, 256 + 20, 0xFFFFFFFFu, 4); }, kSquishBadFrame, true},
      {"wrong signature", [](Bytes& d, Bytes&) { poke(d, 256, 0x12345678, 4); }, kSquishBadFrame, true},
      {"unknown frame kind", [](Bytes& d, Bytes&) { poke(d, 256 + 24, 7, 2); }, kSquishBadFrame, true},
      {"index record pointing into the base header",
       [](Bytes&, Bytes& i) { poke(i, 0, 100, 4); }, kSquishFrameAccessFailed, true},
      {"index record pointing beyond the end of the file",
       [](Bytes&, Bytes& i) { poke(i, 0, 0x7FFFFFF0, 4); }, kSquishFrameAccessFailed, true},
      {"index record pointing into the second message",
       [f2](Bytes&, Bytes& i) { poke(i, 0, f2 + 28 + 100, 4); }, kSquishBadFrame, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sqd());
    std::filesystem::remove(sqi());
    MessageBase& b = fresh_area();
    store(b, "one\r");
    store(b, "two\r");
    close();
    Bytes data = slurp(sqd()), index = slurp(sqi());
    ASSERT_EQ(peek(data, kLastMsg), f2);
    c.damage(data, index);
    spit(sqd(), data);
    spit(sqi(), index);
    MessageBase& again = reopen();
    again.set_status(0);
    again.seek_from(1);
    EXPECT_EQ(again.current_number(), 1);
    EXPECT_FALSE(again.read_message());
    EXPECT_EQ(again.status(), c.status);
    EXPECT_EQ(again.text_stream(), nullptr);
    EXPECT_FALSE(again.read_message_kludges());
    EXPECT_FALSE(again.delete_message());
    again.seek_next();
    EXPECT_EQ(again.current_number(), 2);
    EXPECT_EQ(again.read_message(), c.second_readable);
    if (c.second_readable) {
      EXPECT_EQ(text_of(again), "two\r");
    }
    close();
  }
}

TEST_F(SquishBaseTest, DataFileCutInsideTheBaseHeaderDoesNotOpen) {
  store(fresh_area(), "one\r");
  close();
  Bytes data = slurp(sqd());
  data.resize(100);
  spit(sqd(), data);
  base_ = new_squish_base();
  EXPECT_FALSE(base_->open_area(path_));
  EXPECT_EQ(base_->status(), kSquishDataOpenFailed);
  // Present but not openable: it is not created over.
  MessageBasePtr b;
  EXPECT_FALSE(open_or_create_message_base(ShortString("S" + path_), b));
  EXPECT_EQ(last_area_error(), kStatusPresentButUnopenable);
  close_message_base(b);
  EXPECT_EQ(slurp(sqd()), data);
}

TEST_F(SquishBaseTest, PartialIndexRecordIsNoMessage) {
  MessageBase& b = fresh_area();
  store(b, "one\r");
  store(b, "two\r");
  close();
  Bytes index = slurp(sqi());
  index.resize(18);
  spit(sqi(), index);
  MessageBase& again = reopen();
  EXPECT_FALSE(again.message_exists(2));
  again.seek_from(2);
  EXPECT_FALSE(again.has_current());
  again.seek_from(1);
  again.seek_next();
  EXPECT_FALSE(again.has_current());
  again.seek_id(12);
  EXPECT_FALSE(again.has_current());
  // A new message's record replaces the partial one.
  store(again, "three\r");
  close();
  index = slurp(sqi());
  ASSERT_EQ(index.size(), 24u);
  EXPECT_EQ(peek(index, 16), 3u);
  EXPECT_EQ(read_number(reopen(), 3), "three\r");
}

// Free chains that loop or lead astray are mended when the area is opened
// for writing: the frames no record names make up the free chain again (as
// far as the old one was sound, in its order), and first fit uses them. A
// frame whose size runs past the end of the file over the frames behind it
// is not believed: the space it claims is never used again. The loops are
// met with a message too large for any free frame, the stray links with one
// that any frame would hold.
TEST_F(SquishBaseTest, DamagedFreeChainsAreMendedBeforeTheFirstFit) {
  using Damage = std::function<void(Bytes&, std::uint32_t, std::uint32_t, std::uint32_t)>;
  const std::uint32_t f1 = 256, f2 = f1 + 28 + 242, f3 = f2 + 28 + 242;
  struct Case {
    const char* name;
    Damage damage;
    std::string text;
    std::uint32_t placed;  // where the new message goes (0: at the end)
    bool sound;            // the checker finds the area sound afterwards
  };
  const std::string large = std::string(400, 'n') + "\r", small = "x\r";
  const Case cases[] = {
      {"frame linked to itself",
       [](Bytes& d, std::uint32_t f1, std::uint32_t, std::uint32_t) { poke(d, f1 + 4, f1, 4); }, large, 0,
       true},
      {"ring of two frames",
       [](Bytes& d, std::uint32_t f1, std::uint32_t f2, std::uint32_t) {
         poke(d, f1 + 4, f2, 4);
         poke(d, f2 + 4, f1, 4);
         poke(d, kLastFree, f2, 4);
       },
       large, 0, true},
      {"head pointing into a message",
       [](Bytes& d, std::uint32_t, std::uint32_t, std::uint32_t f3) { poke(d, kFirstFree, f3 + 28 + 10, 4); },
       small, f1, true},
      {"head pointing at a message frame",
       [](Bytes& d, std::uint32_t, std::uint32_t, std::uint32_t f3) { poke(d, kFirstFree, f3, 4); }, small,
       f1, true},
      {"head beyond the end of the file",
       [](Bytes& d, std::uint32_t, std::uint32_t, std::uint32_t) { poke(d, kFirstFree, 0x7FFFFF00, 4); },
       small, f1, true},
      {"free frame larger than the file",
       [](Bytes& d, std::uint32_t f1, std::uint32_t, std::uint32_t) { poke(d, f1 + 12, 100000, 4); }, small,
       0, false},
      {"end_of_file short of the file's end",
       [](Bytes& d, std::uint32_t, std::uint32_t, std::uint32_t f3) { poke(d, kEndOfFile, f3, 4); }, large,
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sqd());
    std::filesystem::remove(sqi());
    MessageBase& b = fresh_area();
    for (const char* t : {"a\r", "b\r", "keep\r"}) store(b, t);
    for (int n : {1, 2}) {
      read_number(b, n);
      ASSERT_TRUE(b.delete_message());
    }
    close();
    Bytes data = slurp(sqd());
    ASSERT_EQ(peek(data, kFirstFree), f1);
    c.damage(data, f1, f2, f3);
    spit(sqd(), data);
    const std::size_t old_size = data.size();

    MessageBase& again = reopen();
    EXPECT_NE(dynamic_cast<SquishBase&>(again).mended(), 0u);
    store(again, c.text);
    EXPECT_EQ(read_number(again, 3), "keep\r");
    EXPECT_EQ(read_number(again, 4), c.text);
    close();
    EXPECT_EQ(peek(slurp(sqi()), 12), c.placed == 0 ? old_size : c.placed);
    // Nothing in front of the free frames changed: the stored message and
    // the one kept are whole, and a frame not believed is left as it was.
    const test::SquishCheck after = test::check_squish_files(sqd(), sqi());
    EXPECT_EQ(after.ok(), c.sound) << after.text();
    if (!c.sound) {
      EXPECT_EQ(frame_at(slurp(sqd()), f1).frame_size, 100000u);
      EXPECT_EQ(peek(slurp(sqd()), kFirstFree), 0u);
    }
  }
}

// Areas whose index is sound but whose base header, chains or frames
// disagree with it, as a killed run, a full disk or another program may
// leave them: a read-only open changes nothing; the next open for writing
// mends each (saying what it mended), every message stays readable, the
// checker finds nothing, and an open after that has nothing left to mend.
TEST_F(SquishBaseTest, AnOpenForWritingMendsWhatDisagreesWithTheIndex) {
  // Messages 1 to 4 in frames f1 to f4; 2 deleted (its frame free).
  const std::uint32_t f1 = 256, f2 = f1 + 28 + 243, f3 = f2 + 28 + 243, f4 = f3 + 28 + 243,
                      end = f4 + 28 + 243;
  auto appended_frame = [end](Bytes& d, std::uint32_t size, std::uint32_t kept) {
    d.resize(end + kept, 0);
    poke(d, end, kSignature, 4);
    poke(d, end + 12, size, 4);
    poke(d, end + 16, size, 4);
    poke(d, end + 20, 1, 4);
  };
  struct Case {
    const char* name;
    std::function<void(Bytes& data, Bytes& index)> damage;
    std::uint32_t mended;
    std::vector<std::int32_t> numbers;  // the messages afterwards
  };
  const Case cases[] = {
      {"counts off", [](Bytes& d, Bytes&) { poke(d, kTotal, 4, 4); poke(d, kHigh, 2, 4); },
       kSquishMendedCounts, {1, 3, 4}},
      {"next number already taken", [](Bytes& d, Bytes&) { poke(d, kNextId, 4, 4); },
       kSquishMendedCounts, {1, 3, 4}},
      {"free frame on no chain",
       [](Bytes& d, Bytes&) { poke(d, kFirstFree, 0, 4); poke(d, kLastFree, 0, 4); },
       kSquishMendedFreeChain, {1, 3, 4}},
      {"message chain with a loop", [f1, f3](Bytes& d, Bytes&) { poke(d, f3 + 4, f1, 4); },
       kSquishMendedMessageChain, {1, 3, 4}},
      {"message chain out of step", [f1, f4](Bytes& d, Bytes&) { poke(d, f4 + 8, f1, 4); poke(d, kLastMsg, f1, 4); },
       kSquishMendedMessageChain, {1, 3, 4}},
      {"free chain linked to itself", [f2](Bytes& d, Bytes&) { poke(d, f2 + 4, f2, 4); poke(d, f2 + 8, f2, 4); },
       kSquishMendedFreeChain, {1, 3, 4}},
      {"a message frame no record names (a delete before its close)",
       [](Bytes& d, Bytes& i) { poke(i, 12, 0, 4); poke(d, kTotal, 2, 4); poke(d, kHigh, 2, 4); },
       kSquishMendedMessageChain | kSquishMendedFreeChain, {1, 4}},
      {"a copy linked and counted without its record",
       [f4, end, appended_frame](Bytes& d, Bytes&) {
         appended_frame(d, 243, 28 + 243);
         poke(d, end + 8, f4, 4);
         poke(d, f4 + 4, end, 4);
         poke(d, kLastMsg, end, 4);
         poke(d, kTotal, 4, 4);
         poke(d, kHigh, 4, 4);
         poke(d, kEndOfFile, end + 28 + 242, 4);
       },
       kSquishMendedCounts | kSquishMendedMessageChain | kSquishMendedEnd, {1, 3, 4}},
      {"a frame cut short by a full disk",
       [appended_frame](Bytes& d, Bytes&) { appended_frame(d, 5000, 100); },
       kSquishMendedEnd, {1, 3, 4}},
      {"a frame header cut short by a full disk",
       [appended_frame](Bytes& d, Bytes&) { appended_frame(d, 243, 28); d.resize(d.size() - 10); },
       kSquishMendedEnd, {1, 3, 4}},
      {"a record naming its frame on the free chain",
       [f2](Bytes&, Bytes& i) {
         Bytes second(12, 0);
         poke(second, 0, f2, 4);
         poke(second, 4, 2, 4);
         i.insert(i.begin() + 12, second.begin(), second.end());
       },
       kSquishMendedCounts | kSquishMendedMessageChain | kSquishMendedFreeChain, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sqd());
    std::filesystem::remove(sqi());
    MessageBase& b = fresh_area();
    for (const char* t : {"m1\r", "m2\r", "m3\r", "m4\r"}) store(b, t);
    read_number(b, 2);
    ASSERT_TRUE(b.delete_message());
    close();
    ASSERT_TRUE(test::check_squish_files(sqd(), sqi()).ok());
    ASSERT_EQ(slurp(sqd()).size(), end);
    Bytes data = slurp(sqd()), index = slurp(sqi());
    c.damage(data, index);
    spit(sqd(), data);
    spit(sqi(), index);
    EXPECT_FALSE(test::check_squish_files(sqd(), sqi()).ok());

    // A read-only open looks at nothing and changes nothing.
    base_ = new_squish_base();
    base_->set_read_only(true);
    ASSERT_TRUE(base_->open_area(path_));
    EXPECT_EQ(dynamic_cast<SquishBase&>(*base_).mended(), 0u);
    close();
    EXPECT_EQ(slurp(sqd()), data);
    EXPECT_EQ(slurp(sqi()), index);

    MessageBase& again = reopen();
    EXPECT_EQ(dynamic_cast<SquishBase&>(again).mended(), c.mended);
    std::vector<std::int32_t> numbers;
    for (again.seek_from(1); again.has_current(); again.seek_next()) {
      const std::int32_t n = again.current_number();
      numbers.push_back(n);
      EXPECT_EQ(read_number(again, n), "m" + std::to_string(n) + "\r");
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(again.message_count(), static_cast<std::int32_t>(c.numbers.size()));
    close();
    const test::SquishCheck mended = test::check_squish_files(sqd(), sqi());
    EXPECT_TRUE(mended.ok()) << mended.text();
    EXPECT_LE(slurp(sqd()).size(), end);  // nothing behind the last frame a record names is kept
    const Bytes mended_data = slurp(sqd());
    EXPECT_EQ(dynamic_cast<SquishBase&>(reopen()).mended(), 0u);
    close();
    EXPECT_EQ(slurp(sqd()), mended_data);
  }
}

// A damaged record that names a place behind the end of the data file is
// left as it is, but a new frame is never written where it points: the
// record is marked dead first, so that it cannot show the new message under
// its own number.
TEST_F(SquishBaseTest, ANewFrameNeverGoesWhereADamagedRecordPoints) {
  MessageBase& b = fresh_area();
  store(b, "one\r");
  close();
  Bytes index = slurp(sqi());
  const std::uint32_t end = static_cast<std::uint32_t>(slurp(sqd()).size());
  Bytes stale(12, 0);
  poke(stale, 0, end, 4);  // message 9, whose frame never reached the file
  poke(stale, 4, 9, 4);
  index.insert(index.end(), stale.begin(), stale.end());
  spit(sqi(), index);

  MessageBase& again = reopen();
  EXPECT_TRUE(again.message_exists(9));
  store(again, "ten\r");
  EXPECT_EQ(again.current_number(), 10);
  EXPECT_FALSE(again.message_exists(9));
  EXPECT_EQ(read_number(again, 10), "ten\r");
  close();
  const test::SquishCheck after = test::check_squish_files(sqd(), sqi());
  EXPECT_TRUE(after.ok()) << after.text();
  EXPECT_EQ(slurp(sqi()).size(), 24u);
}

TEST_F(SquishBaseTest, MessageChainLinkedToItselfIsDeletedCleanly) {
  MessageBase& b = fresh_area();
  store(b, "a\r");
  close();
  Bytes data = slurp(sqd());
  poke(data, 256 + 4, 256, 4);  // next_link to itself
  poke(data, 256 + 8, 256, 4);  // prev_link to itself
  spit(sqd(), data);
  MessageBase& again = reopen();
  read_number(again, 1);
  ASSERT_TRUE(again.delete_message());
  close();
  data = slurp(sqd());
  EXPECT_EQ(peek(data, kFirstMsg), 0u);
  EXPECT_EQ(peek(data, kLastMsg), 0u);
  store(reopen(), std::string(300, 'b'));
  close();
  data = slurp(sqd());
  const std::uint32_t second = 256 + 28 + 242;
  EXPECT_EQ(peek(data, kFirstMsg), second);
  EXPECT_EQ(peek(data, kLastMsg), second);
  EXPECT_EQ(frame_at(data, second).prev, 0u);
  EXPECT_EQ(peek(data, kFirstFree), 256u);
  FrameAt freed = frame_at(data, 256);
  EXPECT_EQ((std::vector<std::uint32_t>{freed.kind, freed.next, freed.prev}),
            (std::vector<std::uint32_t>{1, 0, 0}));
}

// ---- scale -----------------------------------------------------------------

// Moving every message out of an area, as the mover does (read, copy into a
// destination that is opened and closed per message, delete, next), for two
// sizes. Prints the times; asserts only that everything was moved.
using DISABLED_SquishScale = SquishBaseTest;

TEST_F(DISABLED_SquishScale, MoveAll) {
  using Clock = std::chrono::steady_clock;
  const std::string body = "\x01MSGID: 2:5020/1 12345678\r\x01PID: X\r" + std::string(400, 'b') + "\r";
  double move_seconds[2] = {0, 0};
  const int counts[2] = {2000, 20000};
  for (int k = 0; k < 2; ++k) {
    const int n = counts[k];
    const std::string src = dir_ + "/SRC" + std::to_string(n), dst = dir_ + "/DST" + std::to_string(n);
    auto t0 = Clock::now();
    {
      MessageBasePtr b = new_squish_base();
      ASSERT_TRUE(b->create_area(src));
      for (int i = 0; i < n; ++i) {
        b->create_message();
        b->set_to_name("Sysop");
        put_text(*b, body);
        b->write_message();
        b->close_message();
      }
    }
    auto t1 = Clock::now();
    int moved = 0;
    {
      MessageBasePtr b;
      ASSERT_TRUE(open_message_base(ShortString("S" + src), b));
      for (b->seek_from(1); b->has_current(); b->seek_next()) {
        ASSERT_TRUE(b->read_message());
        MessageBasePtr d;
        ASSERT_TRUE(open_or_create_message_base(ShortString("S" + dst), d));
        d->create_message();
        d->text_stream()->copy_from(*b->text_stream(), b->text_stream()->size());
        ASSERT_TRUE(d->write_message());
        d->close_message();
        close_message_base(d);
        b->close_message();
        ASSERT_TRUE(b->delete_message());
        ++moved;
      }
      EXPECT_EQ(b->message_count(), 0);
      close_message_base(b);
    }
    auto t2 = Clock::now();
    EXPECT_EQ(moved, n);
    move_seconds[k] = std::chrono::duration<double>(t2 - t1).count();
    std::printf("squish scale: %d messages: fill %.3f s, move all %.3f s\n", n,
                std::chrono::duration<double>(t1 - t0).count(), move_seconds[k]);
  }
  std::printf("squish scale: move-all ratio 20000/2000 = %.1f\n", move_seconds[1] / move_seconds[0]);
}

}  // namespace
}  // namespace qv
