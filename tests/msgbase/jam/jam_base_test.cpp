/*
 * Checks the JAM message base by comparing the bytes it leaves on disk with bytes put together
 * here from the field layout. The builders at the top form an area as four byte vectors for
 * headers, index, text and last-read records; the fixture writes them to a temporary directory,
 * opens a JamBase there and reads the files back. Damaged files and files left by other programs
 * are made by patching the vectors at fixed offsets before they are written. A message is first
 * positioned on and read, or created, and only then changed, stored or deleted. Some checks read
 * the files while the base is open, to see what a call writes at once; others first let the base
 * go.
 */
#include "msgbase/jam/jam_base.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/date_time.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/new_names.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using JamPtr = std::unique_ptr<JamBase, MessageBaseDeleter>;

// ---- Bytes built from the layout tables, without the codec under test ----

void put16(Bytes& b, std::uint32_t v) {
  // The low byte goes first, whatever the byte order of the machine, and the upper half of v is
  // dropped.
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
// Low byte first: 0x12345678 is appended as 78 56 34 12.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed its size.
// The tests use it to change one field of a finished file.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// Each byte is widened to 32 unsigned bits before the shift; otherwise a top byte of 0x80 or more
// would be shifted into the sign of an int. The caller makes sure that four bytes are there.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Bitwise CRC-32 (reflected 0xEDB88320) from 0xFFFFFFFF over the text with
// A-Z lowered, not inverted.
std::uint32_t reference_crc(std::string_view s) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : s) {
    // Only the 26 ASCII capitals are lowered; bytes above 0x7F enter the sum as they are. "ABC"
    // and "abc" therefore give the same value, and an empty text gives the start value 0xFFFFFFFF.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// The signature and five 32-bit fields fill 24 bytes, which puts the creation date at 4, the
// modification counter at 8, active_count at 12, the password checksum at 16 and the base number
// at 20. The tests patch and read the file header at these offsets.
Bytes file_header_bytes(std::uint32_t date_created, std::uint32_t modification_counter,
                        std::uint32_t active_count, std::uint32_t base_number) {
  Bytes b;
  // The length is given because a string_view made from the literal alone would stop before the
  // zero byte.
  put_text(b, std::string_view("JAM\0", 4));
  put32(b, date_created);
  put32(b, modification_counter);
  put32(b, active_count);
  put32(b, 0xFFFFFFFF);  // password_crc
  put32(b, base_number);
  b.resize(1024, 0);  // reserved
  return b;
}

// The fields of a 76-byte message header; the others are as this program
// writes them (revision 1, no reply links, no password, no cost).
struct HeaderFields {
  std::uint32_t subfield_length = 0;
  // This value means that there is no such line. It is also what reference_crc gives for an empty
  // text.
  std::uint32_t msgid_crc = 0xFFFFFFFF;
  std::uint32_t reply_crc = 0xFFFFFFFF;
  std::uint32_t date_written = 0;
  std::uint32_t date_processed = 0;
  std::uint32_t message_number = 0;
  std::uint32_t attributes = 0;
  std::uint32_t text_offset = 0;
  std::uint32_t text_length = 0;
};

// Two 16-bit fields behind the signature and seventeen 32-bit ones give 4 + 4 + 68 = 76 bytes. The
// order of the calls is the layout, so moving one shifts the fields behind it; the tests reach
// into stored headers by the offsets noted here.
Bytes message_header_bytes(const HeaderFields& f) {
  Bytes b;
  put_text(b, std::string_view("JAM\0", 4));  // 0 signature
  put16(b, 1);                                // 4 revision
  put16(b, 0);                                // 6 reserved_word
  put32(b, f.subfield_length);                // 8
  put32(b, 0);                                // 12 times_read
  put32(b, f.msgid_crc);                      // 16
  put32(b, f.reply_crc);                      // 20
  put32(b, 0);                                // 24 reply_to
  put32(b, 0);                                // 28 first_reply
  put32(b, 0);                                // 32 next_reply
  put32(b, f.date_written);                   // 36
  put32(b, 0);                                // 40 date_received
  put32(b, f.date_processed);                 // 44
  put32(b, f.message_number);                 // 48
  put32(b, f.attributes);                     // 52
  put32(b, 0);                                // 56 attributes2
  put32(b, f.text_offset);                    // 60
  put32(b, f.text_length);                    // 64
  put32(b, 0xFFFFFFFF);                       // 68 password_crc
  put32(b, 0);                                // 72 cost
  return b;
}

using Subfield = std::pair<std::uint16_t, std::string>;

// A subfield takes 8 bytes plus its data: the id, a zero word, the length, then the bytes without
// a terminator. {6, "Hi"} takes 10 bytes. The size of the result is what goes into
// subfield_length.
Bytes subfield_bytes(const std::vector<Subfield>& subfields) {
  Bytes b;
  for (const auto& [id, data] : subfields) {
    put16(b, id);
    put16(b, 0);
    put32(b, std::uint32_t(data.size()));
    put_text(b, data);
  }
  return b;
}

// The subfields stored at `at` of a header file (subfield_length at +8).
std::vector<Subfield> stored_subfields(const Bytes& jhr, std::size_t at) {
  std::vector<Subfield> out;
  const std::size_t end = at + 76 + get32(jhr, at + 8);
  // The loop runs while a whole 8-byte subfield head still fits. The data length read from it is
  // not compared with the end, so this is for headers known to be well formed, not for the damaged
  // ones.
  for (std::size_t p = at + 76; p + 8 <= end;) {
    const std::uint16_t id = std::uint16_t(jhr[p] | jhr[p + 1] << 8);
    const std::uint32_t length = get32(jhr, p + 4);
    out.emplace_back(id, std::string(jhr.begin() + p + 8, jhr.begin() + p + 8 + length));
    p += 8 + length;
  }
  return out;
}

// Describes one message to build_area. The subfields are stored in the order given and may repeat
// an id.
struct FixtureMessage {
  std::vector<Subfield> subfields;
  std::string text;
  std::uint32_t attributes = 0;
  // This affects the index record alone. The deleted bit in the header is a separate mark, set
  // through attributes, so a test can have either one without the other.
  bool deleted = false;  // its index record is 0xFFFFFFFF 0xFFFFFFFF
};

// A message with subject, sender and receiver subfields (subject first).
FixtureMessage fixture_message(const std::string& subject, const std::string& text) {
  // The attributes stay 0 and the message is not deleted; tests change those members afterwards.
  return FixtureMessage{{{6, subject}, {2, "FROM"}, {3, "TO"}}, text};
}

struct AreaFiles {
  Bytes jhr, jdx, jdt, jlr;
  // Filled by build_area only. Adding a field's offset to an entry gives the place to patch in
  // jhr; an AreaFiles read back from disk has none.
  std::vector<std::size_t> header_at;  // where each message header lies
};

// An area as the layout tables describe it: one header, text and index
// record per message, in order. active_count < 0 means one per record.
AreaFiles build_area(const std::vector<FixtureMessage>& messages, int active_count = -1,
                     std::uint32_t modification_counter = 0) {
  AreaFiles a;
  // The creation date is the fixed value 1000000000, so two areas built from the same messages are
  // equal byte for byte. The base number is 1, and the last-read file starts empty.
  a.jhr = file_header_bytes(0x3B9ACA00, modification_counter,
                            active_count < 0 ? std::uint32_t(messages.size()) : active_count, 1);
  std::uint32_t number = 1;
  for (const FixtureMessage& m : messages) {
    const Bytes subfields = subfield_bytes(m.subfields);
    HeaderFields f;
    f.subfield_length = std::uint32_t(subfields.size());
    // Deleted messages use up a number too, so record k, counted from 0, belongs to message k + 1.
    f.message_number = number++;
    f.attributes = m.attributes;
    // Offset and header position are both taken before anything is appended, while the sizes still
    // name the place where this message will start. The first header lies at 1024, right behind
    // the file header.
    f.text_offset = std::uint32_t(a.jdt.size());
    f.text_length = std::uint32_t(m.text.size());
    a.header_at.push_back(a.jhr.size());
    const Bytes header = message_header_bytes(f);
    // The index record carries the checksum of the receiver's name. Without a subfield 3 the name
    // stays empty and the checksum is 0xFFFFFFFF.
    std::string to;
    for (const auto& [id, data] : m.subfields) {
      if (id == 3) to = data;
    }
    // Both index words are written before the header is appended below, because a.jhr.size() is
    // still the header's own offset here. In the other order the record would point behind the
    // message.
    put32(a.jdx, m.deleted ? 0xFFFFFFFF : reference_crc(to));
    put32(a.jdx, m.deleted ? 0xFFFFFFFF : std::uint32_t(a.jhr.size()));
    a.jhr.insert(a.jhr.end(), header.begin(), header.end());
    a.jhr.insert(a.jhr.end(), subfields.begin(), subfields.end());
    put_text(a.jdt, m.text);
  }
  return a;
}

// Record k as a deletion leaves it in the index file while the area is open.
Bytes mark_record(Bytes jdx, std::size_t k) {
  // k counts from 0: message 5 is record 4 and covers bytes 32 to 39. The vector is a copy, so the
  // original stays at hand for other comparisons.
  std::fill(jdx.begin() + k * 8, jdx.begin() + k * 8 + 8, 0xFF);
  return jdx;
}

// Records of an index file that name a message (not marked deleted).
std::size_t listed_records(const Bytes& jdx) {
  std::size_t n = 0;
  // A partial record at the end is not counted. The header offset alone decides, since a checksum
  // of 0xFFFFFFFF can also belong to a live message with an empty receiver.
  for (std::size_t at = 0; at + 8 <= jdx.size(); at += 8) {
    if (get32(jdx, at + 4) != 0xFFFFFFFFu) ++n;
  }
  return n;
}

Bytes read_bytes(const std::string& path) {
  // A missing file reads as an empty vector. Where it matters that the file is there, the tests
  // ask for its existence as well.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string dos_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A message must have been read or created before, because without one there is no text stream.
// The length is passed in 16 bits, so this suits texts below 65536 bytes. The position goes back
// to 0 afterwards.
std::string text_of(MessageBase& base) {
  Stream* t = base.text_stream();
  std::string out(static_cast<std::size_t>(t->size()), '\0');
  t->seek(0);
  t->read(out.data(), static_cast<std::uint16_t>(out.size()));
  t->seek(0);
  return out;
}

void set_text(MessageBase& base, std::string_view text) {
  base.seek_text(0);
  // write_text takes a 16-bit length, so longer texts go in pieces of at most 30000 bytes; the
  // 20000-byte line in one of the tests below still goes in one piece. The truncation has to
  // follow the last piece.
  for (std::size_t at = 0; at < text.size(); at += 30000) {
    const std::string_view piece = text.substr(at, 30000);
    base.write_text(piece.data(), static_cast<std::uint16_t>(piece.size()));
  }
  base.truncate_text();
}

ShortString subject_of(MessageBase& base) {
  ShortString s;
  base.get_subject(s);
  return s;
}

// The order is hour, minute, second, a field left at zero, day, month, year; the 13 in front of
// the 2 below shows that the day comes first. The seconds noted beside them hold for UTC.
constexpr MsgDateTime kWritten{1, 46, 40, 0, 9, 9, 2001};    // 1000000000
constexpr MsgDateTime kArrived{23, 31, 30, 0, 13, 2, 2009};  // 1234567890

// Gives each test its own directory and an area path ending in capitals, while the files
// themselves are named in lower case. Opening an area that write_area made thus also exercises
// finding files whatever the case. The helpers take an extension in either case.
class JamBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qv_jam_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    area_ = ShortString(dos_path(dir_ + "/NET"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The area's files as they are on disk: written by the fixtures and made
  // by the program in lower case, whatever the capitals of area_.
  std::string file(std::string_view ext) const {
    return dir_ + "/net." + test::lower_ascii(std::string(ext));
  }
  Bytes read_file(std::string_view ext) const { return read_bytes(file(ext)); }
  void write_file(std::string_view ext, const Bytes& bytes) const {
    // An existing file is cut to nothing first, so a shorter area leaves no tail of the previous
    // case. The stream closes at the end of this function, which puts the bytes in the file before
    // an area is opened on it.
    std::ofstream out(file(ext), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void write_area(const AreaFiles& a) const {
    write_file("JHR", a.jhr);
    write_file("JDX", a.jdx);
    write_file("JDT", a.jdt);
    write_file("JLR", a.jlr);
  }
  // header_at stays empty here, so results are compared file by file and offsets come from the
  // area that was built.
  AreaFiles files_on_disk() const {
    return AreaFiles{read_file("JHR"), read_file("JDX"), read_file("JDT"), read_file("JLR"), {}};
  }
  // A failed open is reported with EXPECT_TRUE because the fatal assertions work only in functions
  // returning void. The test goes on with the object it gets back.
  JamPtr open_area() {
    JamPtr base(new JamBase());
    EXPECT_TRUE(base->open_area(area_)) << "status " << base->status();
    return base;
  }
  JamPtr create_area() {
    JamPtr base(new JamBase());
    EXPECT_TRUE(base->create_area(area_)) << "status " << base->status();
    return base;
  }
  // Stores one message as the mover's copy does: fields, then the text.
  void store(JamBase& base, const ShortString& to, const ShortString& subject,
             std::string_view text) {
    // A fatal failure leaves only this helper, not the test that called it. The message gets its
    // number in create_message but enters the index only with write_message.
    ASSERT_TRUE(base.create_message());
    base.set_from_name("SENDER");
    base.set_to_name(to);
    base.set_subject(subject);
    set_text(base, text);
    ASSERT_TRUE(base.write_message()) << "status " << base.status();
    base.close_message();
  }

  std::string dir_;
  ShortString area_;
};

// ---- Creating and opening ----------------------------------------------------

TEST_F(JamBaseTest, CreateAndCloseLeavesFileHeaderAndThreeEmptyFiles) {
  // In a directory that does not exist yet: create_area makes it.
  area_ = ShortString(dos_path(dir_ + "/MAIL/NEW/NET"));
  MsgDateTime now;
  current_date_time(now);
  // The creation date cannot be known in advance, so it is enclosed by the clock before and after.
  // Both comparisons allow equality because the values are whole seconds.
  const std::uint32_t before = std::uint32_t(date_time_to_unix(now));
  JamPtr base = create_area();
  current_date_time(now);
  const std::uint32_t after = std::uint32_t(date_time_to_unix(now));
  EXPECT_TRUE(base->is_open());
  // The path is kept with a dot at its end although it was given without one; the extensions go
  // directly behind it.
  EXPECT_EQ(base->get_path(), ShortString(dos_path(dir_ + "/MAIL/NEW/NET.")));
  base->close_area();
  EXPECT_FALSE(base->is_open());

  const std::string sub = dir_ + "/" + test::made_here("MAIL/NEW/NET.");
  const Bytes jhr = read_bytes(sub + "jhr");
  ASSERT_EQ(jhr.size(), 1024u);
  const std::uint32_t created = get32(jhr, 4);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // Only the date is taken from the file itself. Every other byte of the 1024, including the
  // reserved ones, must match what the layout gives for an empty area.
  EXPECT_EQ(jhr, file_header_bytes(created, 0, 0, 1));
  for (const char* ext : {"jdx", "jdt", "jlr"}) {
    EXPECT_TRUE(std::filesystem::exists(sub + ext)) << ext;
    EXPECT_TRUE(read_bytes(sub + ext).empty()) << ext;
  }
}

TEST_F(JamBaseTest, PathEndingWithDotNamesTheSameFiles) {
  create_area()->close_area();
  JamPtr base(new JamBase());
  ASSERT_TRUE(base->open_area(area_ + "."));
  EXPECT_EQ(base->get_path(), area_ + ".");
  EXPECT_TRUE(base->area_exists(area_ + "."));
  // Adding a second dot to a path that already ends in one would give this name.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/net..jhr"));
}

// Each of the four files is needed, and each has its own status code. The area is written anew for
// every case, so exactly one file is missing at a time.
TEST_F(JamBaseTest, MissingFileFailsOpenWithItsCode) {
  const struct {
    const char* ext;
    std::int32_t status;
  } cases[] = {{"JHR", kJamNoHeaderFile},
               {"JDX", kJamNoIndexFile},
               {"JDT", kJamNoTextFile},
               {"JLR", kJamNoLastReadFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    write_area(build_area({fixture_message("M1", "One\r")}));
    std::filesystem::remove(file(c.ext));
    JamBase base;
    EXPECT_FALSE(base.area_exists(area_));
    EXPECT_FALSE(base.open_area(area_));
    EXPECT_EQ(base.status(), c.status);
    EXPECT_FALSE(base.is_open());
  }
}

TEST_F(JamBaseTest, CreateAreaNeverEmptiesExistingFiles) {
  const AreaFiles area =
      build_area({fixture_message("M1", "One\r"), fixture_message("M2", "Two\r")});
  // With the last-read file missing, create_area has to add that one file; with a complete area it
  // has nothing to add. In both cases the stored messages must be readable through the same
  // object.
  for (bool lastread_missing : {true, false}) {
    SCOPED_TRACE(lastread_missing ? "last-read file missing" : "complete area");
    write_area(area);
    if (lastread_missing) std::filesystem::remove(file("JLR"));
    {
      JamPtr base = create_area();
      EXPECT_EQ(base->message_count(), 2);
      base->seek_from(2);
      ASSERT_TRUE(base->read_message());
      EXPECT_EQ(subject_of(*base), "M2");
      EXPECT_EQ(text_of(*base), "Two\r");
    }
    const AreaFiles after = files_on_disk();
    // active_count was already right, so neither the opening nor the reading changes a byte of the
    // header file.
    EXPECT_EQ(after.jhr, area.jhr);
    EXPECT_EQ(after.jdx, area.jdx);
    EXPECT_EQ(after.jdt, area.jdt);
    EXPECT_TRUE(std::filesystem::exists(file("JLR")));
    EXPECT_TRUE(after.jlr.empty());
  }
}

TEST_F(JamBaseTest, OpenOrCreateReachesCreateForMissingLastReadButNotForDamagedHeader) {
  write_area(build_area({fixture_message("M1", "One\r")}));
  std::filesystem::remove(file("JLR"));
  // The leading J is what makes the area id name a JAM base; the rest is the path.
  const ShortString id = ShortString("J") + area_;
  MessageBasePtr base;
  ASSERT_TRUE(open_or_create_message_base(id, base));
  EXPECT_EQ(base->message_count(), 1);
  close_message_base(base);
  EXPECT_TRUE(std::filesystem::exists(file("JLR")));

  Bytes short_header = read_file("JHR");
  // 1000 bytes is less than the 1024 of the file header, so the file exists but cannot be used.
  // Creating an area over it would destroy what is left, hence the separate status and the
  // comparison of the bytes at the end.
  short_header.resize(1000);
  write_file("JHR", short_header);
  EXPECT_FALSE(open_or_create_message_base(id, base));
  EXPECT_EQ(last_area_error(), kStatusPresentButUnopenable);
  close_message_base(base);
  EXPECT_EQ(read_file("JHR"), short_header);
}

// No usable file name can be formed, and each call reports this with the code of the first file it
// needs: a missing header for the open, a failed header creation for the create.
TEST_F(JamBaseTest, PathTooLongToNameTheFilesIsAMissingArea) {
  const ShortString path = ShortString(std::string(252, 'A'));  // 252 + ".JHR" > 255
  JamBase base;
  EXPECT_FALSE(base.area_exists(path));
  EXPECT_FALSE(base.open_area(path));
  EXPECT_EQ(base.status(), kJamNoHeaderFile);
  EXPECT_FALSE(base.create_area(path));
  EXPECT_EQ(base.status(), kJamHeaderCreateFailed);
}

TEST_F(JamBaseTest, OpenCountsTheRecordsNotMarkedDeletedAndMovesNoNumber) {
  // Twelve records, M4 and M9 marked deleted, active_count written as 11 by
  // a run cut short: the open sets it to 10 and numbers stay where they are.
  std::vector<FixtureMessage> messages;
  for (int k = 1; k <= 12; ++k) {
    messages.push_back(
        fixture_message("M" + std::to_string(k), "Text " + std::to_string(k) + "\r"));
  }
  // Element 3 is message 4 and element 8 is message 9. Ten records stay unmarked, while the file
  // header is written with 11.
  messages[3].deleted = true;  // M4
  messages[8].deleted = true;  // M9
  const AreaFiles area = build_area(messages, 11);
  write_area(area);
  {
    JamPtr base = open_area();
    EXPECT_EQ(base->message_count(), 10);
    EXPECT_EQ(base->highest_number(), 12);
    EXPECT_EQ(read_file("JDX"), area.jdx);
    std::vector<int> seen;
    // This is the usual scan: seek_from stops at the first live message from the given number on,
    // seek_next goes to the next live one, and has_current turns false behind the last. Deleted
    // numbers leave gaps, as the list 3, 5 and 8, 10 below shows.
    for (base->seek_from(1); base->has_current(); base->seek_next()) {
      ASSERT_TRUE(base->read_message());
      seen.push_back(base->current_number());
      EXPECT_EQ(subject_of(*base), "M" + std::to_string(base->current_number()));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 10, 11, 12}));
  }
  Bytes expected = area.jhr;
  // active_count at offset 12 is the only field corrected. The modification counter at 8 is not
  // raised by an open.
  patch32(expected, 12, 10);
  EXPECT_EQ(read_file("JHR"), expected);
}
TEST_F(JamBaseTest, EmptyAreaHasNoMessages) {
  JamPtr base = create_area();
  EXPECT_EQ(base->highest_number(), 0);
  EXPECT_EQ(base->message_count(), 0);
  EXPECT_FALSE(base->message_exists(1));
  base->seek_from(1);
  EXPECT_FALSE(base->has_current());
}

// Closing must neither fail on an object without files nor create any.
TEST_F(JamBaseTest, CloseAreaOnANeverOpenedObjectDoesNothing) {
  JamBase base;
  base.close_area();
  EXPECT_FALSE(base.is_open());
  EXPECT_FALSE(std::filesystem::exists(file("JHR")));
}

// ---- Storing ------------------------------------------------------------------

TEST_F(JamBaseTest, FirstMessageWithMsgidHelloAndPathByteForByte) {
  const std::string msgid = "2:5020/1 12345678";
  {
    JamPtr base = create_area();
    // The class is set before the message is stored because it decides the type bit in the header,
    // 0x02000000 for netmail.
    base->set_area_class(kClassNetmail);
    ASSERT_TRUE(base->create_message());
    EXPECT_EQ(base->current_number(), 1);
    base->set_from_name("SENDER");
    base->set_to_name("ABC");
    base->set_subject("Hi");
    base->set_date_written(kWritten);
    base->set_date_arrived(kArrived);
    base->set_attribute(kAttrPrivate, true);
    set_text(*base, "\x01MSGID: " + msgid + "\rHello\r\x01PATH: 5020/1\r");
    ASSERT_TRUE(base->write_message());
  }
  const Bytes jdx = read_file("JDX");
  Bytes expected_jdx;
  put32(expected_jdx, 0xCADBBE3D);  // the checksum of "ABC" (same as "abc")
  // The first message header starts directly behind the 1024-byte file header.
  put32(expected_jdx, 1024);
  EXPECT_EQ(jdx, expected_jdx);
  // The MSGID and PATH lines are gone from the text file. Only "Hello" and its carriage return
  // remain, which gives the text_length of 6 expected below.
  EXPECT_EQ(read_file("JDT"), Bytes({'H', 'e', 'l', 'l', 'o', 13}));

  // Names, addresses and subject come first, then the control lines in the order of the text.
  // MSGID and PATH are stored without the leading byte 1 and without their keyword, because the
  // ids 4 and 2002 stand for them.
  const Bytes subfields = subfield_bytes({{2, "SENDER"},
                                          {0, "2:5020/1.0"},  // the point always written
                                          {3, "ABC"},
                                          {1, "2:5020/1.0"},  // destination 0:0/0.0: the origin
                                          {6, "Hi"},
                                          {4, msgid},
                                          {2002, "5020/1"}});
  HeaderFields f;
  f.subfield_length = std::uint32_t(subfields.size());
  f.msgid_crc = reference_crc(msgid);
  f.date_written = 1000000000;
  f.date_processed = 1234567890;
  f.message_number = 1;
  f.attributes = 0x00000004 | 0x02000000;  // private, written to a netmail area
  f.text_offset = 0;
  f.text_length = 6;
  Bytes expected_jhr = read_file("JHR");
  ASSERT_GE(expected_jhr.size(), 1024u);
  const std::uint32_t created = get32(expected_jhr, 4);
  // One stored message raises both the modification counter and active_count from 0 to 1. The
  // creation date is copied from the file, and everything else is built anew for the comparison.
  expected_jhr = file_header_bytes(created, 1, 1, 1);
  const Bytes header = message_header_bytes(f);
  expected_jhr.insert(expected_jhr.end(), header.begin(), header.end());
  expected_jhr.insert(expected_jhr.end(), subfields.begin(), subfields.end());
  EXPECT_EQ(read_file("JHR"), expected_jhr);

  JamPtr base = open_area();  // no area class: the address lines stay as stored
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(text_of(*base), "\x01MSGID: " + msgid + "\rHello\r\x01PATH: 5020/1\r");
  ShortString name;
  base->get_from_name(name);
  EXPECT_EQ(name, "SENDER");
  base->get_to_name(name);
  EXPECT_EQ(name, "ABC");
  EXPECT_EQ(subject_of(*base), "Hi");
  MsgDateTime date;
  base->get_date_written(date);
  EXPECT_EQ(date, kWritten);
  base->get_date_arrived(date);
  EXPECT_EQ(date, kArrived);
  EXPECT_TRUE(base->has_attribute(kAttrPrivate));
  EXPECT_FALSE(base->has_attribute(kAttrCrash));
}

TEST_F(JamBaseTest, LinesBecomeSubfieldsAndBodyKeepsWholeLines) {
  // The first line is longer than the 255 bytes a ShortString holds. Neither of the two may be
  // split or cut on its way to the text file.
  const std::string line300(300, 'x');
  const std::string line20000(20000, 'y');  // longer than any line buffer
  const std::string text =
      std::string("\001PID: QV 1.08\r") + "\001INTL 1:2/3 2:5020/1\r" + "\001FMPT 5\r" +
      "\001TOPT 7\r" + "\001REPLY: 1:2/3 abcd\r" + "\001CHRS: CP866 2\r" + "\001FLAGS: DIR\r" +
      "\001MSGID: 2:5020/1.5 77\r" + "First\r\n" + line300 + "\r" + line20000 +
      "\r\001Via 2:5020/1 @1\r" + "SEEN-BY: 5020/1\r" + "\001PATH: 5020/1\r" + "last";
  {
    JamPtr base = create_area();
    base->set_area_class(kClassNetmail);
    store(*base, "TO", "S", text);
  }
  const Bytes jhr = read_file("JHR");
  // The address lines are folded into two subfields: INTL "1:2/3 2:5020/1" with FMPT 5 gives the
  // sender 2:5020/1.5, and with TOPT 7 the receiver 1:2/3.7. Lines with an id of their own lose
  // their keyword; CHRS has none and is kept whole under id 2000.
  const std::vector<Subfield> expected = {
      {2, "SENDER"},   {0, "2:5020/1.5"},    {3, "TO"},          {1, "1:2/3.7"},
      {6, "S"},        {7, "QV 1.08"},       {5, "1:2/3 abcd"},  {2000, "CHRS: CP866 2"},
      {2003, "DIR"},   {4, "2:5020/1.5 77"}, {8, "2:5020/1 @1"}, {2001, "5020/1"},
      {2002, "5020/1"}};
  EXPECT_EQ(stored_subfields(jhr, 1024), expected);  // no INTL, FMPT or TOPT
  EXPECT_EQ(get32(jhr, 1024 + 16), reference_crc("2:5020/1.5 77"));
  EXPECT_EQ(get32(jhr, 1024 + 20), reference_crc("1:2/3 abcd"));
  // The line feed behind "First" is dropped, and "last", which had no line end, gets a carriage
  // return.
  const std::string body = "First\r" + line300 + "\r" + line20000 + "\rlast\r";
  const Bytes jdt = read_file("JDT");
  EXPECT_EQ(std::string(jdt.begin(), jdt.end()), body);

  JamPtr base = open_area();
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  // Reading puts the lines back around the body: the leading control lines in front, then Via,
  // SEEN-BY and PATH behind it. No area class is set yet, so no address lines appear.
  EXPECT_EQ(text_of(*base),
            std::string("\001PID: QV 1.08\r\001REPLY: 1:2/3 abcd\r\001CHRS: CP866 2\r") +
                "\001FLAGS: DIR\r\001MSGID: 2:5020/1.5 77\r" + body +
                "\001Via 2:5020/1 @1\rSEEN-BY: 5020/1\r\001PATH: 5020/1\r");

  // In a netmail area the address lines are written again from the stored
  // addresses, so both survive the round trip.
  base->set_area_class(kClassNetmail);
  // The current message is read a second time because the class takes effect while the text is put
  // together.
  ASSERT_TRUE(base->read_message());
  FidoAddress orig, dest;
  base->get_addresses(orig, dest);
  EXPECT_EQ(orig, (FidoAddress{2, 5020, 1, 5}));
  EXPECT_EQ(dest, (FidoAddress{1, 2, 3, 7}));
  ShortString line;
  EXPECT_TRUE(base->get_kludge("\x01TOPT", line));
  EXPECT_EQ(line, "\x01TOPT 7");
}

TEST_F(JamBaseTest, AreaClassBitsFollowTheAreaAndOtherBitsAreKept) {
  // A stored message with private, echomail and the JAM deleted bit.
  write_area(build_area({FixtureMessage{{{3, "TO"}}, "Body\r", 0x41000004}}));
  // 0x41000004 consists of 0x40000000, 0x01000000 and 0x00000004. The echomail bit 0x01000000
  // gives way to the bit of the area, the other two stay: netmail gives 0x42000004. The class 7
  // has no type bit, so 0x40000004 remains.
  const struct {
    int area_class;
    std::uint32_t type_bits;
  } cases[] = {
      {kClassNetmail, 0x02000000}, {kClassEchomail, 0x01000000}, {kClassLocal, 0x00800000}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area_class);
    {
      JamPtr base = open_area();
      base->set_area_class(std::uint8_t(c.area_class));
      base->seek_from(1);
      ASSERT_TRUE(base->read_message());
      ASSERT_TRUE(base->write_message());  // a new header at the end of the file
    }
    const Bytes jhr = read_file("JHR");
    // Storing a message that was read writes its header again at another place and points its
    // index record there, so the offset has to be taken from the index. The sum below shows that
    // the new header and its subfields end exactly at the end of the file.
    const std::uint32_t at = get32(read_file("JDX"), 4);
    EXPECT_EQ(get32(jhr, at + 52), 0x40000004 | c.type_bits);
    EXPECT_EQ(at + 76 + get32(jhr, at + 8), jhr.size());
  }
}

// The stored value has every bit set but the highest, so any attribute that were tied to one of
// these bits by mistake would be reported as present.
TEST_F(JamBaseTest, AttributesWithoutJamBitAreNeverReported) {
  write_area(build_area({FixtureMessage{{{3, "TO"}}, "", 0x7FFFFFFF}}));
  JamPtr base = open_area();
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  EXPECT_FALSE(base->has_attribute(kAttrIsReturnReceipt));
  EXPECT_FALSE(base->has_attribute(kAttrFileUpdateRequest));
  EXPECT_FALSE(base->has_attribute(0x8000));
  EXPECT_TRUE(base->has_attribute(kAttrAuditRequest));
  // Clearing an attribute without a JAM bit must not clear some other bit. In the final value only
  // 0x80, the bit of kAttrHold, is missing, and write_header has changed it in the header's old
  // place at 1024.
  base->set_attribute(kAttrIsReturnReceipt, false);  // ignored
  base->set_attribute(kAttrHold, false);
  ASSERT_TRUE(base->write_header());
  base.reset();
  EXPECT_EQ(get32(read_file("JHR"), 1024 + 52), 0x7FFFFFFF & ~0x00000080u);
}

// Bit 0x2000 makes the names of id 9 the subject, bit 0x1000 those of id 11. With both bits set
// the names of id 9 win, and with neither the plain subject stands. Repeated subfields are joined
// by spaces in their stored order, even with others in between.
TEST_F(JamBaseTest, FileSubfieldsStandForTheSubjectOnlyWithTheirAttribute) {
  const struct {
    std::uint32_t attributes;
    const char* subject;
  } cases[] = {{0, "SUBJ"},
                {0x00002000, "FILES.ZIP TWO.ZIP"},
                {0x00001000, "Meeting on Friday"},
                {0x00003000, "FILES.ZIP TWO.ZIP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // One subfield per name, as a tosser writes them for each word.
    write_area(build_area({FixtureMessage{{{6, "SUBJ"},
                                           {9, "FILES.ZIP"},
                                           {11, "Meeting"},
                                           {9, "TWO.ZIP"},
                                           {11, "on"},
                                           {11, "Friday"}},
                                          "",
                                          c.attributes}}));
    JamPtr base = open_area();
    base->seek_from(1);
    ASSERT_TRUE(base->read_message());
    EXPECT_EQ(subject_of(*base), c.subject);
  }
  // Writing: a file-attach message stores its subject also as attached_file.
  {
    // create_area opens the area left by the last case and keeps its message, so the new one
    // becomes the second record and its header offset lies at byte 12 of the index.
    JamPtr base = create_area();
    ASSERT_TRUE(base->create_message());
    base->set_subject("A.ZIP");
    base->set_attribute(kAttrFileAttached, true);
    ASSERT_TRUE(base->write_message());
  }
  const Bytes jdx = read_file("JDX");
  ASSERT_EQ(jdx.size(), 16u);  // behind the message stored above
  const std::vector<Subfield> stored = stored_subfields(read_file("JHR"), get32(jdx, 12));
  // Sender, origin, receiver, destination and subject come first, which puts the subject at
  // position 4 and the file name behind it.
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[4], Subfield(6, "A.ZIP"));
  EXPECT_EQ(stored[5], Subfield(9, "A.ZIP"));
  // Names beyond the 100 bytes a subject subfield may hold: the file
  // subfield keeps them all, and they read back whole.
  std::string names;
  // Ten names of 9 bytes, five of 10 and fourteen spaces make 154 bytes: more than the subject
  // subfield may hold, but still within a ShortString.
  for (int k = 0; k < 15; ++k) names += (k > 0 ? " FILE" : "FILE") + std::to_string(k) + ".ZIP";
  ASSERT_GT(names.size(), 100u);
  {
    JamPtr base = open_area();
    ASSERT_TRUE(base->create_message());
    base->set_subject(ShortString(names));
    base->set_attribute(kAttrFileRequest, true);
    ASSERT_TRUE(base->write_message());
    base->seek_id(3);
    ASSERT_TRUE(base->read_message());
    EXPECT_EQ(subject_of(*base), names);
  }
  // The message is record 2, so its header offset lies at 2 * 8 + 4 = 20 in the index.
  const std::vector<Subfield> long_list =
      stored_subfields(read_file("JHR"), get32(read_file("JDX"), 20));
  ASSERT_EQ(long_list.size(), 6u);
  EXPECT_EQ(long_list[4], Subfield(6, names.substr(0, 100)));
  // The request bit makes this subfield the source of the subject on reading, so the cut to 100
  // bytes in the subfield before it loses nothing.
  EXPECT_EQ(long_list[5], Subfield(11, names));
}

TEST_F(JamBaseTest, CreateMessageOnThreeMessagesGivesNumberFour) {
  write_area(build_area(
      {fixture_message("M1", "1\r"), fixture_message("M2", "2\r"), fixture_message("M3", "3\r")},
      -1, 7));
  {
    JamPtr base = open_area();
    ASSERT_TRUE(base->create_message());
    EXPECT_EQ(base->current_number(), 4);
    // The new number is known from create_message on, but until write_message succeeds the area
    // still has three messages.
    EXPECT_EQ(base->message_count(), 3);  // counted when it is stored
    ASSERT_TRUE(base->write_message());
    EXPECT_EQ(base->message_count(), 4);
    // Four records of 8 bytes, read while the base is still open: the index is on the disk when
    // write_message returns.
    EXPECT_EQ(read_file("JDX").size(), 32u);
    // The counts reach the header file with the message's index record.
    EXPECT_EQ(get32(read_file("JHR"), 8), 8u);
    EXPECT_EQ(get32(read_file("JHR"), 12), 4u);
  }
  const Bytes jhr = read_file("JHR");
  EXPECT_EQ(get32(jhr, 8), 8u);   // modification_counter
  EXPECT_EQ(get32(jhr, 12), 4u);  // active_count
  const Bytes jdx = read_file("JDX");
  // Record 3 keeps its header offset at 3 * 8 + 4 = 28, and the number lies 48 bytes into that
  // header.
  EXPECT_EQ(get32(jhr, get32(jdx, 28) + 48), 4u);  // message_number of record 3
}

TEST_F(JamBaseTest, ControlLinesThatDoNotFitAsSubfieldsStayInTheTextInTheirPlace) {
  // 400 control lines of 28 bytes and a MSGID lead the text, SEEN-BY and
  // PATH trail it: the subfields cannot hold them all (400 * 36 > 12288).
  std::string text = "\x01MSGID: 2:5020/1 12345678\r";
  for (int k = 0; k < 400; ++k) {
    char line[40];
    std::snprintf(line, sizeof line, "\x01X-LINE: %04d abcdefghijklmnop\r", k);
    text += line;
  }
  text += "Body\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r";
  {
    JamPtr base = create_area();
    store(*base, "TO", "S", text);
    // Some of the lines must have overflowed but not all of them, or the test would no longer show
    // the split.
    EXPECT_GT(base->lines_left_in_text(), 0);
    EXPECT_LT(base->lines_left_in_text(), 400);
  }
  const Bytes jhr = read_file("JHR");
  const Bytes jdx = read_file("JDX");
  const std::size_t at = get32(jdx, 4);
  const std::vector<Subfield> stored = stored_subfields(jhr, at);
  EXPECT_LE(get32(jhr, at + 8), 12288u);
  EXPECT_EQ(at + 76 + get32(jhr, at + 8), jhr.size());
  // The header subfields, the MSGID, then the leading lines that fit, in
  // their order; the rest of them and the trailing lines are in the text.
  ASSERT_GT(stored.size(), 6u);
  EXPECT_EQ(stored[4], Subfield(6, "S"));
  EXPECT_EQ(stored[5], Subfield(4, "2:5020/1 12345678"));
  // The six subfields not counted are the five for names, addresses and subject, and the MSGID.
  // The lines are numbered from 0, so with kept lines stored the last one has the number kept - 1,
  // and the text file must begin with line number kept.
  const std::size_t kept = stored.size() - 6;
  EXPECT_EQ(stored.back(), Subfield(2000, "X-LINE: " + [&] {
              char n[8];
              std::snprintf(n, sizeof n, "%04d", int(kept - 1));
              return std::string(n);
            }() + " abcdefghijklmnop"));
  const Bytes jdt = read_file("JDT");
  const std::string body(jdt.begin(), jdt.end());
  // The remainder of the original text from the first line without room is compared in one piece.
  // The order of the overflowing lines, the body and the trailing SEEN-BY and PATH is thereby
  // checked together.
  EXPECT_TRUE(body.starts_with(text.substr(text.find("\x01X-LINE: " + [&] {
    char n[8];
    std::snprintf(n, sizeof n, "%04d", int(kept));
    return std::string(n);
  }()))));
  JamPtr base = open_area();
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(text_of(*base), text);  // every line, in its place
}

TEST_F(JamBaseTest, ControlLinesOverTheFormatsLimitsAreStoredAsGeneralControlLines) {
  // Both sides of the limits are tried: a MSGID of 9 + 92 = 101 bytes is one too long while a
  // REPLY of 100 fits, and a PID of 41 is one too long while one of 40 fits.
  const std::string msgid101 = "2:5020/1 " + std::string(92, 'm');  // 101 bytes
  const std::string pid41 = std::string(41, 'p');
  const std::string pid40 = std::string(40, 'q');
  const std::string reply100 = std::string(100, 'r');
  const std::string text = "\x01MSGID: " + msgid101 + "\r\x01REPLY: " + reply100 + "\r\x01PID: " +
                           pid41 + "\r\x01PID: " + pid40 + "\rBody\r";
  {
    JamPtr base = create_area();
    store(*base, "TO", "S", text);
  }
  const Bytes jhr = read_file("JHR");
  const std::size_t at = get32(read_file("JDX"), 4);
  const std::vector<Subfield> stored = stored_subfields(jhr, at);
  // Five subfields for names, addresses and subject, then the four control lines. A line stored
  // under id 2000 keeps its keyword in the data and its place among the others, which is why the
  // text reads back unchanged.
  ASSERT_EQ(stored.size(), 9u);
  EXPECT_EQ(stored[5], Subfield(2000, "MSGID: " + msgid101));
  EXPECT_EQ(stored[6], Subfield(5, reply100));
  EXPECT_EQ(stored[7], Subfield(2000, "PID: " + pid41));
  EXPECT_EQ(stored[8], Subfield(7, pid40));
  EXPECT_EQ(get32(jhr, at + 16), 0xFFFFFFFFu);  // no MSGID subfield, no checksum
  EXPECT_EQ(get32(jhr, at + 20), reference_crc(reply100));
  JamPtr base = open_area();
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(text_of(*base), text);
}
TEST_F(JamBaseTest, RefusesToStoreOrDeleteWhatWasNotOpened) {
  const struct {
    const char* name;
    // Returns true when the whole sequence went as described, including the refusal at its end.
    // The status is looked at only afterwards, so the refused call must come last.
    std::function<bool(JamBase&)> run;
    std::int32_t status;
    // Two where the case deletes nothing, one where its own deletion succeeded before the refusal.
    // The index records and active_count are both held against it.
    std::size_t records_left;  // records still listed: the case's own deletions are made
  } cases[] = {
      {"write_header of a created message",
       [](JamBase& b) { return b.create_message() && !b.write_header(); }, kJamNotOpened, 2},
      {"write_message after reading only the control lines",
       [](JamBase& b) {
         b.seek_from(1);
         return b.read_message_kludges() && !b.write_message();
       },
       kJamNotOpened, 2},
      {"write_message of a message deleted meanwhile",
       [](JamBase& b) {
         b.seek_from(1);
         return b.read_message() && b.delete_message() && !b.write_message();
       },
       kJamNotOpened, 1},
      {"second delete without reading again",
       [](JamBase& b) {
         b.seek_from(2);
         return b.read_message() && b.delete_message() && b.current_number() == 2 &&
                !b.delete_message();
       },
       kJamBadHeaderOffset, 1},
      {"delete of a message that was never read",
       [](JamBase& b) {
         b.seek_from(1);
         if (!b.read_message()) return false;
         b.seek_next();
         return !b.delete_message();
       },
       kJamNotOpened, 2},
      {"delete with no current message",
       [](JamBase& b) {
         b.seek_id(0);
         return !b.delete_message();
       },
       kJamBadHeaderOffset, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_area(build_area({fixture_message("M1", "1\r"), fixture_message("M2", "2\r")}));
    JamPtr base = open_area();
    // Taken after the open, so that the comparison covers only what the case itself does.
    const AreaFiles before = files_on_disk();
    ASSERT_TRUE(c.run(*base));
    EXPECT_EQ(base->status(), c.status);
    const AreaFiles after = files_on_disk();
    // The case's own deletion sets its header's deleted bit and the counts.
    if (c.records_left == 2) {
      EXPECT_EQ(after.jhr, before.jhr);
    }
    EXPECT_EQ(after.jhr.size(), before.jhr.size());
    EXPECT_EQ(get32(after.jhr, 12), c.records_left);
    // The text file stays the same even after a deletion; the text of a deleted message is merely
    // no longer listed.
    EXPECT_EQ(after.jdt, before.jdt);
    EXPECT_EQ(listed_records(after.jdx), c.records_left);
  }
}

// A process-wide limit on file sizes that makes every write beyond it fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ would end the process. With the signal ignored, a write beyond
    // the limit returns an error, which is the failure the test needs.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the signal handler comes back, so no write in between can raise the
  // signal. The limit covers every file the process writes, so the object should live only around
  // the call under test.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(JamBaseTest, FailedTextOrHeaderWriteLeavesNoIndexRecord) {
  // The header file is larger than the limit, the text file far below it:
  // a long body fails in the text file, a short one in the header file.
  std::vector<FixtureMessage> messages;
  // Each message takes 76 + 48 + 12 + 10 = 146 bytes, so the header file has 1024 + 40 * 146 =
  // 6864 bytes and cannot grow under a limit of 6000. The text file holds only 80 bytes: a body of
  // 9000 fails there, one of 10 gets through and the header fails next.
  for (int k = 0; k < 40; ++k) messages.push_back(fixture_message(std::string(40, 'S'), "t\r"));
  const AreaFiles area = build_area(messages);
  ASSERT_GT(area.jhr.size(), 6000u);
  for (std::size_t body : {std::size_t(9000), std::size_t(10)}) {
    SCOPED_TRACE(body);
    write_area(area);
    JamPtr base = open_area();
    ASSERT_TRUE(base->create_message());
    set_text(*base, std::string(body, 'b') + "\r");
    bool stored;
    {
      FileSizeLimit limit(6000);
      stored = base->write_message();
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(base->status(), kJamWriteFailed);
    // The index has 320 bytes, far below the limit, so a record could have been written. That it
    // is unchanged shows that the record comes last, after text and header have succeeded.
    EXPECT_EQ(read_file("JDX"), area.jdx);
  }
}

// ---- Deleting ----------------------------------------------------------------

Bytes lastread_bytes(const std::vector<std::array<std::uint32_t, 4>>& records) {
  // A record is four 32-bit values: the user's checksum, the user id, the last message read and
  // the highest message read.
  Bytes b;
  for (const auto& r : records) {
    for (std::uint32_t v : r) put32(b, v);
  }
  return b;
}

std::vector<FixtureMessage> eight_messages() {
  std::vector<FixtureMessage> messages;
  for (int k = 1; k <= 8; ++k) messages.push_back(fixture_message("S" + std::to_string(k), "\r"));
  return messages;
}

// A damaged file header gives base number 0: the area is numbered from 1, so
// that removing a message never moves a live one below the first number a
// scan reaches.
TEST_F(JamBaseTest, ABaseNumberBelowOneIsRaisedToOne) {
  std::vector<FixtureMessage> messages = eight_messages();
  // Three messages are left, the first of them deleted, while the file header is given an
  // active_count of 3.
  messages.resize(3);
  messages[0].deleted = true;  // #0 deleted, #1 and #2 live
  AreaFiles area = build_area(messages, 3);
  // Bytes 20 to 23 are the base number. With 0 there the first record would be number 0; raised to
  // 1, S2 is number 2 and S3 number 3.
  area.jhr[20] = area.jhr[21] = area.jhr[22] = area.jhr[23] = 0;
  write_area(area);
  const auto subjects_from_one = [](JamBase& base) {
    std::vector<std::string> found;
    for (base.seek_from(1); base.has_current(); base.seek_next()) {
      // A message that cannot be read is passed over here, so the lists below show what a scan
      // really reaches.
      if (base.read_message()) found.push_back(subject_of(base).str());
    }
    return found;
  };
  {
    JamPtr base = open_area();
    EXPECT_EQ(base->file_header().base_number, 1);
    EXPECT_EQ(subjects_from_one(*base), (std::vector<std::string>{"S2", "S3"}));
    base->seek_from(3);  // #0, marked deleted, still counts as 1 until a delete
    ASSERT_TRUE(base->read_message());
    EXPECT_EQ(subject_of(*base), "S3");
    ASSERT_TRUE(base->delete_message());  // as a move would
  }
  // The area is opened again, so the result comes from the files and not from what the first
  // object remembered.
  JamPtr base = open_area();
  EXPECT_EQ(base->file_header().base_number, 1);
  EXPECT_EQ(subjects_from_one(*base), (std::vector<std::string>{"S2"}));
}

TEST_F(JamBaseTest, DeletingMessageFiveOfEightMarksItWhereItIsAndMovesNoNumber) {
  // The modification counter starts at 3 and active_count at 8, one for each message, so both
  // changes can be told apart below.
  AreaFiles area = build_area(eight_messages(), -1, 3);
  area.jlr = lastread_bytes({{11, 1, 5, 8}});
  write_area(area);
  JamPtr base = open_area();
  base->seek_id(5);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(subject_of(*base), "S5");
  // Closing the message first is allowed: a deletion needs the message to have been read, not to
  // be still open.
  base->close_message();
  ASSERT_TRUE(base->delete_message());
  // On the disk at once: the record marked in its place, the header's
  // deleted bit, active_count lowered and the modification counter raised.
  EXPECT_EQ(read_file("JDX"), mark_record(area.jdx, 4));
  Bytes expected_jhr = area.jhr;
  // Element 4 is message 5, and the attributes lie 52 bytes into its header. In the file header
  // the counter goes from 3 to 4 and active_count from 8 to 7; nothing else may differ.
  patch32(expected_jhr, area.header_at[4] + 52, 0x80000000u);
  patch32(expected_jhr, 8, 4);
  patch32(expected_jhr, 12, 7);
  EXPECT_EQ(read_file("JHR"), expected_jhr);
  EXPECT_EQ(read_file("JLR"), area.jlr);  // readers' positions stay valid
  EXPECT_EQ(base->message_count(), 7);
  EXPECT_EQ(base->highest_number(), 8);
  // The position stays on the deleted number, so that seek_next goes on to 6 and a running scan
  // skips nothing.
  EXPECT_EQ(base->current_number(), 5);
  EXPECT_FALSE(base->message_exists(5));
  base->seek_next();
  EXPECT_EQ(base->current_number(), 6);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(subject_of(*base), "S6");
  base.reset();
  // Closing the area changes nothing more: the marked record is neither removed nor are the later
  // ones moved up.
  EXPECT_EQ(read_file("JDX"), mark_record(area.jdx, 4));
  EXPECT_EQ(read_file("JHR"), expected_jhr);
}

TEST_F(JamBaseTest, MessagesAnotherProgramDeletedAreNeverReadCountedOrBroughtBack) {
  // Built byte by byte as a message editor leaves them: S2 with its record
  // marked and the deleted bit, S4 with the deleted bit alone, S6 with the
  // record alone; active_count 6.
  std::vector<FixtureMessage> messages = eight_messages();
  messages[1].deleted = true;
  messages[1].attributes = 0x80000000;
  messages[3].attributes = 0x80000000;
  messages[5].deleted = true;
  // The count of 6 is the eight records less the two marked in the index. S4 is included, because
  // only its header says that it is deleted.
  AreaFiles area = build_area(messages, 6);
  write_area(area);
  // The read-only pass has to come first, since it must leave the files as they were written,
  // while the second pass deletes a message from the same files.
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "for writing");
    JamPtr base(new JamBase());
    base->set_read_only(read_only);
    ASSERT_TRUE(base->open_area(area_));
    std::vector<std::string> seen;
    for (base->seek_from(1); base->has_current(); base->seek_next()) {
      ASSERT_TRUE(base->read_message()) << base->current_number();
      seen.push_back(subject_of(*base).str() + "@" + std::to_string(base->current_number()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"S1@1", "S3@3", "S5@5", "S7@7", "S8@8"}));
    // seek_id goes to the number itself, deleted or not. The index still lists S4, so only reading
    // its header shows that it is gone.
    base->seek_id(4);
    EXPECT_FALSE(base->read_message());
    EXPECT_EQ(base->status(), kStatusMessageGone);
    EXPECT_FALSE(base->message_exists(2));
    EXPECT_FALSE(base->message_exists(4));
    EXPECT_FALSE(base->message_exists(6));
    if (!read_only) {
      // Deleting S7 lowers active_count from 6 to 5, never raises it.
      base->seek_id(7);
      ASSERT_TRUE(base->read_message());
      ASSERT_TRUE(base->delete_message());
      EXPECT_EQ(base->message_count(), 5);
    }
    base.reset();
    const AreaFiles on_disk = files_on_disk();
    Bytes jdx = area.jdx;
    Bytes jhr = area.jhr;
    // Only the writing pass expects changes: record 6 marked, the deleted bit of S7 set, the
    // counter raised from 0 to 1 and active_count lowered to 5. The marks the other program left
    // are not completed.
    if (!read_only) {
      jdx = mark_record(jdx, 6);
      patch32(jhr, area.header_at[6] + 52, 0x80000000u);
      patch32(jhr, 8, 1);
      patch32(jhr, 12, 5);
    }
    EXPECT_EQ(on_disk.jdx, jdx);
    EXPECT_EQ(on_disk.jhr, jhr);
  }
}
// The subjects carry the old numbers, so the test can tell which message it is on without trusting
// the position. If a deletion moved the later messages up, the scan would step over the one behind
// it, and the list of seen subjects would have a gap.
TEST_F(JamBaseTest, ScanThatDeletesVisitsEveryMessageOnce) {
  const struct {
    const char* name;
    std::function<bool(int)> deletes;  // by the old number
    std::vector<std::string> left;
  } cases[] = {
      {"move every message", [](int) { return true; }, {}},
      {"move the even ones", [](int k) { return k % 2 == 0; }, {"S1", "S3", "S5", "S7"}},
      {"move the last one",
       [](int k) { return k == 8; },
       {"S1", "S2", "S3", "S4", "S5", "S6", "S7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_area(build_area(eight_messages()));
    JamPtr base = open_area();
    std::vector<std::string> seen;
    for (base->seek_from(1); base->has_current(); base->seek_next()) {
      ASSERT_TRUE(base->read_message());
      seen.push_back(subject_of(*base).str());
      base->close_message();
      if (c.deletes(std::stoi(seen.back().substr(1)))) {
        ASSERT_TRUE(base->delete_message());
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"}));
    std::vector<std::string> left;
    // A second scan on the same open area must already leave out what the first one deleted.
    for (base->seek_from(1); base->has_current(); base->seek_next()) {
      ASSERT_TRUE(base->read_message());
      left.push_back(subject_of(*base).str());
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(base->message_count(), std::int32_t(c.left.size()));
  }
}

// ---- Last-read records -------------------------------------------------------

TEST_F(JamBaseTest, LastReadFoundByUserIdUpdatedInPlaceOrAppended) {
  AreaFiles area = build_area({});
  // Two records carry the user id 5, and the first record has 111 as its checksum, so a lookup
  // that uses the wrong field or the last match gives a different result.
  const std::uint32_t records[3][4] = {{111, 5, 3, 9}, {5, 5, 1, 2}, {222, 7, 4, 6}};
  for (const auto& r : records) {
    for (std::uint32_t v : r) put32(area.jlr, v);
  }
  put_text(area.jlr, "junk!");  // a partial record at the end
  write_area(area);
  JamPtr base = open_area();
  // The value returned is the fourth of the record, the highest message read, and not the 3 in
  // front of it.
  EXPECT_EQ(base->get_lastread(5), 9);  // the first match counts
  EXPECT_EQ(base->get_lastread(7), 6);
  EXPECT_EQ(base->get_lastread(111), 0);  // user_crc is not the user
  EXPECT_EQ(base->get_lastread(8), 0);

  // An update sets both the third and the fourth value and leaves the checksum 111 alone. Of the
  // two records of user 5 only the first is changed.
  base->set_lastread(5, 12);
  // User 8 has no record, so one is added at 3 * 16 = 48, the next record boundary, over the five
  // odd bytes. Its checksum field gets the user id as well.
  base->set_lastread(8, 4);
  EXPECT_EQ(base->get_lastread(5), 12);
  EXPECT_EQ(base->get_lastread(8), 4);
  Bytes expected;
  const std::uint32_t after[4][4] = {{111, 5, 12, 12}, {5, 5, 1, 2}, {222, 7, 4, 6}, {8, 8, 4, 4}};
  for (const auto& r : after) {
    for (std::uint32_t v : r) put32(expected, v);
  }
  EXPECT_EQ(read_file("JLR"), expected);
}

// ---- MSGID and address lines on reading ---------------------------------------

TEST_F(JamBaseTest, ReadingKeepsTheMsgidAsStoredAndPutsAddressLinesInFront) {
  const struct {
    const char* name;
    std::vector<Subfield> subfields;  // behind subject, sender, receiver
    std::string stored_text;
    // In this table "\x01" and "FMPT" are separate literals because F is a hexadecimal digit and
    // would otherwise be taken into the escape. FMPT and TOPT are expected only where the address
    // has a point other than 0.
    std::string control_lines;  // as read in a netmail area: at the front
    std::string rest;           // and behind them
  } cases[] = {
      {"MSGID with point 0", {{0, "2:5030/55"}, {1, "2:5020/1"}, {4, "2:5030/55.0 2db5b800"}},
       "Body\r", "\x01MSGID: 2:5030/55.0 2db5b800\r\x01INTL 2:5020/1 2:5030/55\r", "Body\r"},
      {"MSGID with a domain",
       {{0, "2:5030/55"}, {1, "2:5020/1"}, {4, "2:5030/55@fidonet 1a2b3c4d"}}, "Body\r",
       "\x01MSGID: 2:5030/55@fidonet 1a2b3c4d\r\x01INTL 2:5020/1 2:5030/55\r", "Body\r"},
      {"gateway MSGID",
       {{0, "2:5030/55"}, {1, "2:5020/1"}, {4, "<abc@example.org> 5e6f7a8b"}, {7, "GATE"}},
       "Body\r",
       "\x01MSGID: <abc@example.org> 5e6f7a8b\r\x01PID: GATE\r\x01INTL 2:5020/1 2:5030/55\r",
       "Body\r"},
      // No control-line subfield at all, trailing Via and PATH lines: the
      // address lines lead the text all the same, and no MSGID is made up.
      {"no MSGID, no other control line",
       {{0, "2:5030/56.3"}, {1, "2:5020/1.7"}, {8, "2:5030/56 @20261101"}, {2002, "5030/56"}},
       "Hello\rSEEN-BY: 5030/56\r", "\x01INTL 2:5020/1 2:5030/56\r\x01" "FMPT 3\r\x01TOPT 7\r",
       "Hello\rSEEN-BY: 5030/56\r\x01Via 2:5030/56 @20261101\r\x01PATH: 5030/56\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureMessage m = fixture_message("S", c.stored_text);
    // The extra subfields go behind subject, sender and receiver, as they would in a file by
    // another program, so reading cannot rely on a fixed position.
    m.subfields.insert(m.subfields.end(), c.subfields.begin(), c.subfields.end());
    write_area(build_area({m}));
    JamPtr base = open_area();
    base->set_area_class(kClassNetmail);
    for (int pass = 0; pass < 2; ++pass) {  // the same text every time it is read
      base->seek_from(1);
      ASSERT_TRUE(base->read_message());
      EXPECT_EQ(text_of(*base), c.control_lines + c.rest);
    }
    ASSERT_TRUE(base->read_message_kludges());
    // Reading the control lines alone gives just the part in front of the body; Via and PATH,
    // which trail the text, are not included.
    EXPECT_EQ(text_of(*base), c.control_lines);
  }
}

// In the first case the MSGID names point 7 of the sender's own node, in the second a different
// system. Neither may change the origin 2:280/1. Only where subfield 0 is missing does the MSGID
// give the origin, point included, and the destination is then all zeros.
TEST_F(JamBaseTest, AddressesComeFromTheHeaderSubfieldsNeverFromAMsgidPoint) {
  const struct {
    const char* name;
    std::vector<Subfield> subfields;  // behind subject, sender, receiver
    FidoAddress orig, dest;
  } cases[] = {
      {"MSGID of a point of the sender",
       {{0, "2:280/1"}, {1, "2:5020/1"}, {4, "2:280/1.7 1a2b3c4d"}},
       {2, 280, 1, 0},
       {2, 5020, 1, 0}},
      {"MSGID of another system's point",
       {{0, "2:280/1"}, {1, "2:5020/1.2"}, {4, "3:5020/72.3 1a2b3c4d"}},
       {2, 280, 1, 0},
       {2, 5020, 1, 2}},
      // Without address subfields the control lines are all there is.
      {"no address subfields", {{4, "2:280/1.7 1a2b3c4d"}}, {2, 280, 1, 7}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureMessage m = fixture_message("S", "Body\r");
    m.subfields.insert(m.subfields.end(), c.subfields.begin(), c.subfields.end());
    write_area(build_area({m}));
    JamPtr base = open_area();
    base->set_area_class(kClassNetmail);
    base->seek_from(1);
    ASSERT_TRUE(base->read_message());
    FidoAddress orig, dest;
    base->get_orig_address(orig);
    base->get_dest_address(dest);
    EXPECT_EQ(orig, c.orig);
    EXPECT_EQ(dest, c.dest);
    // The call that gives both addresses at once must agree with the two single ones.
    base->get_addresses(orig, dest);
    EXPECT_EQ(orig, c.orig);
    EXPECT_EQ(dest, c.dest);
  }
  // A new message stores the addresses it was given, whatever the MSGID
  // of the text copied into it says.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  {
    JamPtr base = create_area();
    base->set_area_class(kClassNetmail);
    ASSERT_TRUE(base->create_message());
    base->set_addresses(FidoAddress{2, 280, 1, 0}, FidoAddress{2, 5020, 1, 0}, false);
    set_text(*base, "\x01MSGID: 2:280/1.7 1a2b3c4d\r\x01INTL 2:5020/1 2:280/1\rBody\r");
    ASSERT_TRUE(base->write_message());
  }
  const std::vector<Subfield> stored = stored_subfields(read_file("JHR"), 1024);
  ASSERT_GE(stored.size(), 4u);
  // The origin is written with point 0, as it was set, and not with the 7 of the MSGID. Positions
  // 1 and 3 hold the addresses because sender and receiver names stand at 0 and 2.
  EXPECT_EQ(stored[1], Subfield(0, "2:280/1.0"));
  EXPECT_EQ(stored[3], Subfield(1, "2:5020/1.0"));
}

// ---- Packing -------------------------------------------------------------------

std::vector<FixtureMessage> eight_with_texts() {
  std::vector<FixtureMessage> messages;
  for (int k = 1; k <= 8; ++k) {
    // Each text is 7 bytes long and names its message, so a text copied from the wrong offset
    // shows in a comparison.
    messages.push_back(fixture_message("S" + std::to_string(k), "Text " + std::to_string(k) + "\r"));
  }
  return messages;
}

TEST_F(JamBaseTest, PackWritesTheLiveMessagesRenumberedWithTheirLinksAndReaders) {
  // S2 deleted with both marks, S4 by its header's bit alone, S6 by its
  // record alone.
  std::vector<FixtureMessage> messages = eight_with_texts();
  messages[1].deleted = true;
  messages[1].attributes = 0x80000000;
  messages[3].attributes = 0x80000000;
  messages[5].deleted = true;
  AreaFiles area = build_area(messages, 6, 9);
  // Reply links by number: S3 replies to S2 (gone), S5 to S3, S3's first
  // reply is S5, S7's next is S8, S8 replies to S6 (gone).
  patch32(area.jhr, area.header_at[2] + 24, 2);
  // Reply_to, first reply and next reply lie at 24, 28 and 32 in a message header. Element 4 is
  // S5, so this is its link to S3.
  patch32(area.jhr, area.header_at[4] + 24, 3);
  patch32(area.jhr, area.header_at[2] + 28, 5);
  patch32(area.jhr, area.header_at[6] + 32, 8);
  patch32(area.jhr, area.header_at[7] + 24, 6);
  // One reader stands on the last message, one on the deleted number 4, and one has read nothing.
  area.jlr = lastread_bytes({{1, 1, 8, 8}, {2, 2, 4, 4}, {3, 3, 0, 0}});
  write_area(area);

  JamPtr base = open_area();
  JamPackResult result;
  ASSERT_TRUE(base->pack(result)) << base->status();
  // The kept ones are S1, S3, S5, S7 and S8. S4 counts as removed although its index record is
  // unmarked, since either mark is enough.
  EXPECT_EQ(result.kept, 5);
  EXPECT_EQ(result.removed, 3);
  EXPECT_FALSE(base->is_open());

  // What the layout tables give for S1, S3, S5, S7, S8 stored anew, one
  // modification more, the links following their messages.
  AreaFiles expected =
      build_area({messages[0], messages[2], messages[4], messages[6], messages[7]}, 5, 10);
  patch32(expected.jhr, expected.header_at[1] + 28, 3);  // S3: first reply S5, now 3
  patch32(expected.jhr, expected.header_at[2] + 24, 2);  // S5 replies to S3, now 2
  patch32(expected.jhr, expected.header_at[3] + 32, 5);  // S7: next is S8, now 5
  const AreaFiles packed = files_on_disk();
  EXPECT_EQ(packed.jhr, expected.jhr);
  EXPECT_EQ(packed.jdx, expected.jdx);
  EXPECT_EQ(packed.jdt, expected.jdt);
  // 8 -> 5 (S8); 4, deleted, -> 2 (S3, in front of it); 0 stays.
  EXPECT_EQ(packed.jlr, lastread_bytes({{1, 1, 5, 5}, {2, 2, 2, 2}, {3, 3, 0, 0}}));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    // rfind with position 0 matches only at the start of the name, so this says that no file
    // beginning with "net.q" may remain beside the packed area.
    EXPECT_EQ(entry.path().filename().string().rfind("net.q", 0), std::string::npos)
        << entry.path() << " left behind";
  }
}

TEST_F(JamBaseTest, PackStopsAtAMessageItCannotReadAndChangesNothing) {
  std::vector<FixtureMessage> messages = eight_with_texts();
  messages[1].deleted = true;
  AreaFiles area = build_area(messages, 7);
  // The text file has 8 * 7 = 56 bytes, so an offset of 5000 lies far outside it. S2 is deleted in
  // addition, so that there would be something to pack.
  patch32(area.jhr, area.header_at[2] + 60, 5000);  // S3's text beyond the text file
  write_area(area);
  JamPtr base = open_area();
  JamPackResult result;
  EXPECT_FALSE(base->pack(result));
  EXPECT_EQ(base->status(), kJamPackDamaged);
  // The number reported is the one before packing, so the message can be found in the unchanged
  // area.
  EXPECT_EQ(result.damaged_number, 3);
  base.reset();
  const AreaFiles after = files_on_disk();
  EXPECT_EQ(after.jhr, area.jhr);
  EXPECT_EQ(after.jdx, area.jdx);
  EXPECT_EQ(after.jdt, area.jdt);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
  // Just the four files of the area: a pack given up halfway leaves no working files.
  EXPECT_EQ(files, 4u);
}

// ---- Damaged files -----------------------------------------------------------

TEST_F(JamBaseTest, DamagedFilesFailCleanly) {
  const AreaFiles good =
      build_area({fixture_message("M1", "One\r"), fixture_message("M2", "Two\r")});
  // M1 takes 76 bytes of header and 10 + 12 + 10 bytes of subfields, so the header of M2 starts at
  // 1024 + 108 = 1132.
  const std::size_t m2 = good.header_at[1];
  struct Case {
    const char* name;
    std::function<void(AreaFiles&)> damage;
    // If this is not 0, the open itself must fail and the members below are not looked at.
    std::int32_t open_status;  // 0: the area opens
    std::int32_t number;
    std::int32_t read_status;  // 0: read_message succeeds
    const char* subject;
    const char* text;
  };
  // Offsets 4 and 12 of the index are the header offsets of the two records. The texts fill 8
  // bytes, so a text_offset of 9 is just outside. Damage to the place of a header or text makes
  // the read fail, while damaged subfield lengths only cost the fields concerned: with the first
  // data_length at 5000 the subject is empty, but the text still reads.
  const Case cases[] = {
      {"header file shorter than its file header", [](AreaFiles& a) { a.jhr.resize(1000); },
       kJamHeaderOpenFailed, 0, 0, "", ""},
      {"header file empty", [](AreaFiles& a) { a.jhr.clear(); }, kJamHeaderOpenFailed, 0, 0, "",
       ""},
      {"header_offset inside the file header", [](AreaFiles& a) { patch32(a.jdx, 12, 500); }, 0, 2,
       kJamBadHeaderOffset, "", ""},
      {"header_offset 0", [](AreaFiles& a) { patch32(a.jdx, 4, 0); }, 0, 1, kJamBadHeaderOffset, "",
       ""},
      {"header_offset beyond the header file",
       [](AreaFiles& a) { patch32(a.jdx, 12, std::uint32_t(a.jhr.size() + 1)); }, 0, 2,
       kJamBadHeaderOffset, "", ""},
      {"header_offset leaving less than a message header",
       [](AreaFiles& a) { patch32(a.jdx, 12, std::uint32_t(a.jhr.size() - 10)); }, 0, 2,
       kJamHeaderReadFailed, "", ""},
      {"deleted record counted as active",
       [](AreaFiles& a) {
         // Both halves of the second record are set, which marks it deleted while active_count
         // still says 2. The number 2 remains the highest but can no longer be read.
         patch32(a.jdx, 8, 0xFFFFFFFF);
         patch32(a.jdx, 12, 0xFFFFFFFF);
       },
       0, 2, kJamBadHeaderOffset, "", ""},
      {"text_length past the end of the text file",
       [m2](AreaFiles& a) { patch32(a.jhr, m2 + 64, 1000); }, 0, 2, kJamBadText, "", ""},
      {"negative text_length", [m2](AreaFiles& a) { patch32(a.jhr, m2 + 64, 0xFFFFFFF0); }, 0, 2,
       kJamBadText, "", ""},
      {"negative text_offset", [m2](AreaFiles& a) { patch32(a.jhr, m2 + 60, 0xFFFFFFFB); }, 0, 2,
       kJamBadText, "", ""},
      {"text_offset beyond the text file", [m2](AreaFiles& a) { patch32(a.jhr, m2 + 60, 9); }, 0, 2,
       kJamBadText, "", ""},
      {"subfield_length past the bytes read",
       [m2](AreaFiles& a) { patch32(a.jhr, m2 + 8, 0xFFFFFFF0); }, 0, 2, 0, "M2", "Two\r"},
      {"data_length past the bytes read", [m2](AreaFiles& a) { patch32(a.jhr, m2 + 76 + 4, 5000); },
       0, 2, 0, "", "Two\r"},
      {"partial record at the end of the index", [](AreaFiles& a) { put_text(a.jdx, "abc"); }, 0, 2,
       0, "M2", "Two\r"},
      {"index shorter than active_count", [](AreaFiles& a) { patch32(a.jhr, 12, 5); }, 0, 2, 0,
       "M2", "Two\r"},
      {"number beyond the last message", [](AreaFiles&) {}, 0, 3, kJamBadHeaderOffset, "", ""},
      {"number 0", [](AreaFiles&) {}, 0, 0, kJamBadHeaderOffset, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the cases do not add up.
    AreaFiles damaged = good;
    c.damage(damaged);
    write_area(damaged);
    JamPtr base(new JamBase());
    const bool opened = base->open_area(area_);
    if (c.open_status != 0) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(base->status(), c.open_status);
      EXPECT_FALSE(base->is_open());
      // A file that cannot be opened as an area must be left exactly as it was found.
      EXPECT_EQ(read_file("JHR"), damaged.jhr);
      continue;
    }
    ASSERT_TRUE(opened) << base->status();
    // The number of whole index records decides, so neither three extra bytes nor an active_count
    // of 5 changes it.
    EXPECT_EQ(base->highest_number(), 2);
    base->seek_id(c.number);
    const bool read = base->read_message();
    if (c.read_status != 0) {
      EXPECT_FALSE(read);
      EXPECT_EQ(base->status(), c.read_status);
      // After a failed read there is no text to work on, and storing is refused, so a message read
      // only in part cannot replace the one on disk.
      EXPECT_EQ(base->text_stream(), nullptr);
      EXPECT_FALSE(base->write_message());
      continue;
    }
    ASSERT_TRUE(read) << base->status();
    EXPECT_EQ(subject_of(*base), c.subject);
    EXPECT_EQ(text_of(*base), c.text);
  }
}

TEST_F(JamBaseTest, ControlLinesAloneNeedNoReadableText) {
  AreaFiles area = build_area({FixtureMessage{{{4, "1:2/3 99"}, {6, "S"}}, "Body\r"}});
  // The text file holds 5 bytes and the header now claims 5000. The control lines are stored in
  // the header file as subfields, which is why they can be read on their own after the full read
  // has failed.
  patch32(area.jhr, area.header_at[0] + 64, 5000);  // text_length past the end
  write_area(area);
  JamPtr base = open_area();
  base->seek_from(1);
  EXPECT_FALSE(base->read_message());
  EXPECT_EQ(base->status(), kJamBadText);
  ASSERT_TRUE(base->read_message_kludges());
  EXPECT_EQ(text_of(*base), "\x01MSGID: 1:2/3 99\r");
}

TEST_F(JamBaseTest, MessageWrittenAfterPartialIndexRecordStaysOnTheRecordGrid) {
  AreaFiles area = build_area({fixture_message("M1", "One\r")});
  // This makes the index 11 bytes long: one record and three odd bytes.
  put_text(area.jdx, "abc");
  write_area(area);
  {
    JamPtr base = open_area();
    store(*base, "TO", "NEW", "New\r");
  }
  const Bytes jdx = read_file("JDX");
  // The new record starts at byte 8 and covers the three odd bytes, giving two whole records.
  // Added at byte 11 instead, it would be read from the wrong place, as would each record after
  // it.
  ASSERT_EQ(jdx.size(), 16u);
  // The new header was put at the old end of the header file, and that is the offset its record
  // must hold.
  EXPECT_EQ(get32(jdx, 12), area.jhr.size());
  JamPtr base = open_area();
  base->seek_from(2);
  ASSERT_TRUE(base->read_message());
  EXPECT_EQ(subject_of(*base), "NEW");
}

}  // namespace
}  // namespace qv
