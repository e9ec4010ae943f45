#include "msgbase/msgdir/msgdir_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/date_time.h"
#include "msgbase/msgdir/msgdir_high_water.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/testutil/fixture_bytes.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::Bytes;
using test::poke;
using test::poke_text;

// The control-line byte, kept apart so that a hex escape never swallows the
// letter behind it.
const std::string kS(1, '\x01');

// A message file: header, text, one zero byte.
Bytes message_file(Bytes header, const std::string& text) {
  header.insert(header.end(), text.begin(), text.end());
  header.push_back(0);
  return header;
}

Bytes blank_header() { return Bytes(190, 0); }

// Header with orig 5020/100 and dest 5020/1.
Bytes addressed_header() {
  Bytes h = blank_header();
  poke(h, 166, 1, 2);     // dest_node
  poke(h, 168, 100, 2);   // orig_node
  poke(h, 172, 5020, 2);  // orig_net
  poke(h, 174, 5020, 2);  // dest_net
  return h;
}

MsgDateTime date_of(int y, int mo, int d, int h, int mi, int s) {
  MsgDateTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  return t;
}

std::string text_of(MessageBase& base) {
  Stream* t = base.text_stream();
  if (t == nullptr) return "<no text>";
  std::string out(static_cast<std::size_t>(t->size()), '\0');
  t->seek(0);
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(out.size() - done, 4096));
    std::uint16_t got = t->read(out.data() + done, n);
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return out;
}

class MsgDirBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    char pattern[] = "/tmp/qv_msgdir_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The area's path in DOS form, without a final backslash.
  ShortString area() const {
    std::string p = dir_;
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    return ShortString(p);
  }
  std::string native(const std::string& name) const { return dir_ + "/" + name; }

  void put(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(native(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes get(const std::string& name) const {
    std::ifstream in(native(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool on_disk(const std::string& name) const { return std::filesystem::exists(native(name)); }

  // An area holding the given message numbers, each with a short text.
  void put_messages(std::initializer_list<int> numbers) const {
    for (int n : numbers) put(std::to_string(n) + ".MSG", message_file(blank_header(), "m\r"));
  }

  std::string dir_;
};

// ---- directory scan and numbering -----------------------------------------

TEST_F(MsgDirBaseTest, ScanCountsNumberedFilesOnly) {
  put_messages({1, 2, 7});
  put("NOTES.MSG", message_file(blank_header(), ""));
  put("02.MSG", message_file(blank_header(), ""));  // names 2 a second time
  std::filesystem::create_directory(native("9.MSG"));  // a directory, not a message

  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_TRUE(base.is_open());
  EXPECT_EQ(base.get_path(), area() + "\\");
  EXPECT_EQ(base.message_count(), 3);
  EXPECT_EQ(base.highest_number(), 7);
  EXPECT_TRUE(base.message_exists(1));
  EXPECT_TRUE(base.message_exists(7));
  EXPECT_FALSE(base.message_exists(3));
  EXPECT_FALSE(base.message_exists(9));
  EXPECT_FALSE(base.message_exists(0));
  EXPECT_FALSE(base.message_exists(-1));

  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 8);
  EXPECT_EQ(base.message_count(), 4);
  EXPECT_EQ(base.highest_number(), 8);
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.sync());
  EXPECT_TRUE(on_disk("8.MSG"));
}

TEST_F(MsgDirBaseTest, DeleteKeepsTheHighestNumber) {
  put_messages({1, 2, 7});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(7);
  ASSERT_TRUE(base.delete_message());
  EXPECT_FALSE(on_disk("7.MSG"));
  EXPECT_FALSE(base.message_exists(7));
  EXPECT_EQ(base.message_count(), 2);
  EXPECT_EQ(base.highest_number(), 7);
  EXPECT_FALSE(base.delete_message());  // no longer present
  base.seek_id(3);
  EXPECT_FALSE(base.delete_message());
  EXPECT_EQ(base.message_count(), 2);

  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 8);
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.sync());
  EXPECT_TRUE(on_disk("8.MSG"));
}

// Message numbers run from 1 to 65535. Files named by a number outside
// them, or named only like a message ($10.MSG, 07.MSG, 9.MSG.MSG), are no
// messages: they are not counted and raise nothing; the next message is
// numbered behind the highest real one. At 65535 the area is full.
TEST_F(MsgDirBaseTest, NumbersOutsideTheRangeAndOddNamesAreNoMessages) {
  put_messages({3, 65534, 65535, 65536, 70000, 0});
  for (const char* odd : {"$10.MSG", " 7.MSG", "9.MSG.MSG", "07.MSG", "12345678901.MSG"}) {
    put(odd, message_file(blank_header(), "odd\r"));
  }
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_EQ(base.message_count(), 3);
  EXPECT_EQ(base.highest_number(), 65535);
  EXPECT_TRUE(base.message_exists(65535));
  EXPECT_FALSE(base.message_exists(65536));
  for (std::int32_t n : {7, 9, 10, 16}) EXPECT_FALSE(base.message_exists(n)) << n;
  base.seek_from(65535);
  ASSERT_TRUE(base.read_message());
  EXPECT_EQ(text_of(base), "m\r");
  base.close_message();
  base.seek_from(65536);
  EXPECT_FALSE(base.has_current());

  // 65536 is no number a message can have: the message is refused and
  // nothing is written.
  EXPECT_FALSE(base.create_message());
  EXPECT_EQ(base.status(), kMsgDirAreaFull);
  EXPECT_FALSE(on_disk("65536.QVT"));
  EXPECT_EQ(base.message_count(), 3);
  base.close_area();

  // Without 65534 and 65535 the files beyond the range take no number.
  std::filesystem::remove(native("65534.MSG"));
  std::filesystem::remove(native("65535.MSG"));
  MsgDirBase again;
  ASSERT_TRUE(again.open_area(area()));
  EXPECT_EQ(again.highest_number(), 3);
  ASSERT_TRUE(again.create_message());
  EXPECT_EQ(again.current_number(), 4);
  ASSERT_TRUE(again.write_message());
  ASSERT_TRUE(again.sync());
  EXPECT_TRUE(on_disk("4.MSG"));
  EXPECT_EQ(get("70000.MSG"), message_file(blank_header(), "m\r"));
}

TEST_F(MsgDirBaseTest, EmptyMissingAndCreatedAreas) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area() + "\\"));
  EXPECT_EQ(base.get_path(), area() + "\\");
  EXPECT_EQ(base.message_count(), 0);
  EXPECT_EQ(base.highest_number(), 0);
  base.seek_from(1);
  EXPECT_FALSE(base.has_current());
  ASSERT_TRUE(base.create_message());
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.close_message());
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(test::list_dir(dir_), std::vector<std::string>{"1.msg"});
  base.close_area();
  EXPECT_FALSE(base.is_open());
  EXPECT_EQ(base.get_path(), "");

  MsgDirBase missing;
  EXPECT_FALSE(missing.area_exists(area() + "\\NOPE"));
  EXPECT_FALSE(missing.open_area(area() + "\\NOPE"));
  EXPECT_EQ(missing.status(), kMsgDirNoDirectory);
  EXPECT_FALSE(missing.is_open());

  MsgDirBase created;
  ASSERT_TRUE(created.create_area(area() + "\\NEW\\SUB"));
  EXPECT_TRUE(created.is_open());
  EXPECT_TRUE(std::filesystem::is_directory(native("new/sub")));
  EXPECT_TRUE(created.area_exists(area() + "\\NEW\\SUB"));
  EXPECT_EQ(created.get_path(), area() + "\\NEW\\SUB\\");
  EXPECT_EQ(created.message_count(), 0);
}

TEST_F(MsgDirBaseTest, NavigationSkipsGaps) {
  put_messages({1, 2, 5});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));

  struct Case {
    int from;
    enum { kNone, kNext, kPrevious } then;
    int expected;
  };
  const Case cases[] = {
      {3, Case::kNone, 5},     {5, Case::kNext, 0}, {5, Case::kPrevious, 2},
      {1, Case::kPrevious, 0}, {0, Case::kNone, 1}, {6, Case::kNone, 0},
      {2, Case::kNext, 5},
  };
  for (const Case& c : cases) {
    base.seek_from(c.from);
    if (c.then == Case::kNext) base.seek_next();
    if (c.then == Case::kPrevious) base.seek_previous();
    EXPECT_EQ(base.current_number(), c.expected) << "from " << c.from;
  }

  base.seek_from(5);
  EXPECT_EQ(base.current_id(), 5);
  base.seek_id(4);  // taken as given, present or not
  EXPECT_EQ(base.current_number(), 4);
}

// Over long gaps and the ends of the presence map the walk lands where a
// test of every number in turn would.
TEST_F(MsgDirBaseTest, NavigationOverLongGapsFindsWhatEveryNumberInTurnWould) {
  put_messages({5, 63, 64, 127, 128, 191, 4000, 61376, 61439, 70000});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  auto next_by_number = [&](std::int64_t from) {
    for (std::int64_t n = from + 1; n <= base.highest_number(); ++n) {
      if (base.message_exists(static_cast<std::int32_t>(n))) return static_cast<std::int32_t>(n);
    }
    return 0;
  };
  auto previous_by_number = [&](std::int64_t from) {
    for (std::int64_t n = from - 1; n >= 1; --n) {
      if (base.message_exists(static_cast<std::int32_t>(n))) return static_cast<std::int32_t>(n);
    }
    return 0;
  };
  for (std::int32_t from : {-3, 0, 1, 4, 5, 6, 62, 63, 64, 65, 126, 127, 128, 129, 190, 191, 192,
                            255, 256, 3999, 4000, 61375, 61376, 61377, 61438, 61439, 61440, 69999,
                            70000, 70001}) {
    base.seek_id(from);
    base.seek_next();
    EXPECT_EQ(base.current_number(), next_by_number(from)) << "next from " << from;
    base.seek_id(from);
    base.seek_previous();
    EXPECT_EQ(base.current_number(), previous_by_number(from)) << "previous from " << from;
  }
}

TEST_F(MsgDirBaseTest, CreateThatCannotMakeItsFileStillTakesTheNumber) {
  put_messages({1});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_EQ(base.message_count(), 1);
  base.set_status(77);

  ASSERT_TRUE(platform::faults::configure("create@2.QVT:1"));
  EXPECT_FALSE(base.create_message());
  platform::faults::configure("");
  EXPECT_EQ(base.status(), 77);
  EXPECT_EQ(base.highest_number(), 2);
  EXPECT_TRUE(base.message_exists(2));
  EXPECT_EQ(base.message_count(), 2);
  EXPECT_EQ(base.text_stream(), nullptr);
  EXPECT_FALSE(base.write_message());  // nothing open to write

  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 3);
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "3.MSG"}));
}

// ---- storing new messages --------------------------------------------------

// A new message is a file under its number only once it is there whole and
// on the disk: until the next sync (and for good when it is not stored) it
// is a temporary file, which no listing of messages finds, and it reads
// from there.
TEST_F(MsgDirBaseTest, ANewMessageAppearsOnlyWhole) {
  put_messages({1});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  ASSERT_TRUE(base.create_message());
  base.write_line("hello");
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.QVT"}));
  EXPECT_EQ(get("2.QVT"), Bytes());
  ASSERT_TRUE(base.write_message());
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.QVT"}));
  EXPECT_EQ(get("2.QVT").size(), 190u + 6 + 1);
  // Still open: written once more and closed, it waits under its
  // temporary name, and reads from there.
  base.set_subject("again");
  ASSERT_TRUE(base.write_header());
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.close_message());
  EXPECT_EQ(get("2.QVT")[72], 'a');
  base.seek_id(2);
  ASSERT_TRUE(base.read_message());
  ShortString subject;
  base.get_subject(subject);
  EXPECT_EQ(subject, "again");
  ASSERT_TRUE(base.close_message());
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  EXPECT_EQ(get("2.MSG").size(), 190u + 6 + 1);
  EXPECT_EQ(get("2.MSG")[72], 'a');

  // One that is not stored, or whose writing fails, leaves nothing.
  ASSERT_TRUE(base.create_message());
  ASSERT_TRUE(base.close_message());
  ASSERT_TRUE(platform::faults::configure("write@4.QVT:1"));
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 4);
  EXPECT_FALSE(base.write_message());
  platform::faults::configure("");
  EXPECT_FALSE(base.close_message());  // nothing stayed open
  EXPECT_FALSE(base.message_exists(4));
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG"}));

  // Nor does one whose renaming fails (also when tried again): the sync
  // says so, and its file goes.
  ASSERT_TRUE(base.create_message());
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(platform::faults::configure("rename@5.MSG:1+"));
  EXPECT_FALSE(base.sync());
  EXPECT_EQ(base.status(), kMsgDirNotStored);
  platform::faults::configure("");
  EXPECT_FALSE(base.message_exists(5));
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG"}));

  // Without syncing, a message gets its name as soon as it is whole.
  platform::set_syncing(false);
  ASSERT_TRUE(base.create_message());
  ASSERT_TRUE(base.write_message());
  platform::set_syncing(true);
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG", "6.MSG"}));
}

// A sync puts the waiting files on the disk in one call, then gives them
// their names and puts the directory on the disk; closing the area does the
// same.
// The waiting files hold a descriptor each: when the system has none left
// for the next one, they get their names first, and nothing is refused.
TEST_F(MsgDirBaseTest, WaitingFilesMakeRoomWhenDescriptorsRunOut) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  struct rlimit tight = before;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool all_stored = true;
  for (int k = 0; k < 150 && all_stored; ++k) {
    all_stored = base.create_message() && base.write_message() && base.close_message();
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(all_stored) << base.status();
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(base.message_count(), 150);
  EXPECT_EQ(test::list_dir(dir_).size(), 150u);
  EXPECT_EQ(test::list_dir(dir_).back(), "99.msg");  // in the order of names: 1, 10, ... 99
}

TEST_F(MsgDirBaseTest, WaitingFilesAreSyncedBeforeTheyAreNamed) {
  put_messages({1});
  ASSERT_TRUE(platform::faults::configure("trace"));
  testing::internal::CaptureStderr();
  {
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(base.create_message());
      ASSERT_TRUE(base.write_message());
      ASSERT_TRUE(base.close_message());
    }
    EXPECT_EQ(platform::faults::counts().syncs, 0);
    EXPECT_EQ(platform::faults::counts().renames, 0);
    ASSERT_TRUE(base.sync());
    EXPECT_EQ(platform::faults::counts().syncs, 2);  // the two files at once, then the directory
    EXPECT_EQ(platform::faults::counts().renames, 2);
    ASSERT_TRUE(base.create_message());
    ASSERT_TRUE(base.write_message());
    base.close_area();
    EXPECT_EQ(platform::faults::counts().renames, 3);
  }
  testing::internal::GetCapturedStderr();
  platform::faults::configure("");
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
}

TEST_F(MsgDirBaseTest, NewMessageFilesAreSpelledLikeTheHighestListedOne) {
  const struct {
    std::vector<std::string> listed;
    std::vector<std::string> after;  // once 2 messages were made and the first deleted
  } cases[] = {
      {{}, {"2.msg"}},
      {{"1.msg"}, {"1.msg", "3.msg"}},  // as Linux tossers name them
      {{"1.MSG"}, {"1.MSG", "3.MSG"}},  // an area written in capitals
      {{"1.MSG", "7.msg"}, {"1.MSG", "7.msg", "9.msg"}},
      {{"1.Msg"}, {"1.Msg", "3.Msg"}},  // the same word: its very spelling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed.empty() ? "empty" : c.listed.back());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (const std::string& name : c.listed) put(name, message_file(blank_header(), "m\r"));
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    const std::int32_t first = base.highest_number() + 1;
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(base.create_message());
      ASSERT_TRUE(base.write_message());
      ASSERT_TRUE(base.close_message());
    }
    ASSERT_TRUE(base.sync());
    // The new file is found under the name it was made with.
    base.seek_id(first);
    ASSERT_TRUE(base.delete_message());
    EXPECT_EQ(test::list_dir(dir_), c.after);
  }
}

TEST_F(MsgDirBaseTest, AFileMadeSinceTheListingIsNotWrittenOver) {
  put_messages({1});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 2);
  // Another program stores 2.MSG and 3.MSG after the listing.
  const Bytes theirs = message_file(blank_header(), "theirs\r");
  put("2.MSG", theirs);
  put("3.MSG", theirs);
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(base.current_number(), 4);
  EXPECT_EQ(get("2.MSG"), theirs);
  EXPECT_EQ(get("3.MSG"), theirs);
  EXPECT_EQ(get("4.MSG").size(), 191u);
  EXPECT_EQ(base.message_count(), 4);  // 1 and 4, and the other program's 2 and 3
  EXPECT_EQ(base.highest_number(), 4);
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 5);
}

// The temporary file of a number is made exclusively: a number whose file
// another run is writing is passed over, and that file is left alone, also
// by the open that removes the files a run left behind when it ended.
TEST_F(MsgDirBaseTest, TemporaryFilesOfOtherRunsAndLeftovers) {
  put_messages({1});
  put("2.QVT", message_file(blank_header(), "left behind\r"));
  put("7.qvt", Bytes());
  platform::File writing;  // another run, storing message 3
  ASSERT_TRUE(writing.create_new(area().str() + "\\3.QVT"));

  MsgDirBase reader;
  reader.set_read_only(true);
  ASSERT_TRUE(reader.open_area(area()));  // reading only: removes nothing
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.QVT", "3.QVT", "7.qvt"}));

  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "3.QVT"}));
  EXPECT_EQ(base.message_count(), 1);
  EXPECT_EQ(base.highest_number(), 1);
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 2);
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(base.current_number(), 4);  // 3 is the other run's
  EXPECT_FALSE(base.message_exists(3));
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.sync());
  EXPECT_EQ(test::list_dir(dir_), (std::vector<std::string>{"1.MSG", "2.MSG", "3.QVT", "4.MSG"}));
  writing.close();
}

TEST_F(MsgDirBaseTest, FilesNamedInAnotherLetterCaseAreUsedAsListed) {
  put("1.msg", message_file(blank_header(), "one\r"));
  put("2.Msg", message_file(blank_header(), "two\r"));
  put("3.MSG", message_file(blank_header(), "three\r"));
  put("3.msg", message_file(blank_header(), "other three\r"));  // the exact name counts
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_EQ(base.message_count(), 3);
  const char* texts[] = {"one\r", "two\r", "three\r"};
  for (int n = 1; n <= 3; ++n) {
    base.seek_id(n);
    ASSERT_TRUE(base.read_message()) << n;
    EXPECT_EQ(text_of(base), texts[n - 1]);
    base.close_message();
  }
  base.seek_id(2);
  ASSERT_TRUE(base.delete_message());
  EXPECT_FALSE(on_disk("2.Msg"));
  base.seek_id(1);
  ASSERT_TRUE(base.delete_message());
  EXPECT_FALSE(on_disk("1.msg"));
  EXPECT_TRUE(on_disk("3.msg"));
}

// ---- reading ---------------------------------------------------------------

TEST_F(MsgDirBaseTest, ReadTakesEveryHeaderFieldAndTheText) {
  Bytes h = addressed_header();
  poke_text(h, 0, "Ivan Petrov");
  poke_text(h, 36, "Sysop");
  poke_text(h, 72, "Re: routing");
  poke_text(h, 144, "01 Jan 86  02:34:56");
  // 2002-02-13 12:05:30 packed: date word 0x2C4D, time word 0x60AF.
  h[180] = 0x4D; h[181] = 0x2C; h[182] = 0xAF; h[183] = 0x60;
  poke(h, 186, 0x0801, 2);  // private, file request
  const std::string text = kS + "MSGID: 2:5020/100 1234abcd\rHello\r";
  put("3.msg", message_file(h, text));  // any letter case is found

  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_from(1);
  ASSERT_EQ(base.current_number(), 3);
  ASSERT_TRUE(base.read_message());
  EXPECT_EQ(text_of(base), text);

  ShortString s;
  base.get_from_name(s);
  EXPECT_EQ(s, "Ivan Petrov");
  base.get_to_name(s);
  EXPECT_EQ(s, "Sysop");
  base.get_subject(s);
  EXPECT_EQ(s, "Re: routing");

  MsgDateTime d;
  base.get_date_written(d);
  EXPECT_EQ(d, date_of(1986, 1, 1, 2, 34, 56));
  base.get_date_arrived(d);
  EXPECT_EQ(d, date_of(2002, 2, 13, 12, 5, 30));

  EXPECT_TRUE(base.has_attribute(kAttrPrivate));
  EXPECT_TRUE(base.has_attribute(kAttrFileRequest));  // bit 0x0800
  EXPECT_FALSE(base.has_attribute(kAttrReturnReceiptRequest));
  EXPECT_FALSE(base.has_attribute(kAttrCrash));
  EXPECT_FALSE(base.has_attribute(0x0003));

  EXPECT_TRUE(base.close_message());
  EXPECT_EQ(base.text_stream(), nullptr);
  EXPECT_FALSE(base.close_message());
  EXPECT_EQ(base.status(), kMsgDirNoOpenMessage);
}

// Where the header holds the zone and point words other programs write at
// offsets 176 to 183 (destination zone, origin zone, destination point,
// origin point) instead of the packed dates, the arrival "date" there is
// none: the message is taken to have arrived when it was written.
TEST_F(MsgDirBaseTest, ZoneAndPointWordsAreNoArrivalDate) {
  struct Case {
    const char* what;
    std::uint8_t words[8];
    MsgDateTime arrived;
  } cases[] = {
      {"zones 2, no points", {2, 0, 2, 0, 0, 0, 0, 0}, date_of(1986, 1, 1, 2, 34, 56)},
      {"zones 2, points 7 and 3", {2, 0, 2, 0, 7, 0, 3, 0}, date_of(1986, 1, 1, 2, 34, 56)},
      {"zones 1 and 2, point 511", {1, 0, 2, 0, 0xFF, 0x01, 0, 0}, date_of(1986, 1, 1, 2, 34, 56)},
      {"a packed date", {0, 0, 0, 0, 0x4D, 0x2C, 0xAF, 0x60}, date_of(2002, 2, 13, 12, 5, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes h = addressed_header();
    poke_text(h, 144, "01 Jan 86  02:34:56");
    for (std::size_t i = 0; i < 8; ++i) h[176 + i] = c.words[i];
    put("1.MSG", message_file(h, "Hello\r"));
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    base.seek_from(1);
    ASSERT_TRUE(base.read_message());
    MsgDateTime d;
    base.get_date_arrived(d);
    EXPECT_EQ(d, c.arrived);
    base.close_message();
  }
}

// crashmail's 1.msg high-water mark, as it writes one: from "CrashMail II"
// to "All", subject "HighWater mark", the mark (4) in reply_to, private and
// sent, no text, 191 bytes.
Bytes crashmail_high_water(std::uint16_t mark) {
  Bytes h = blank_header();
  poke_text(h, 0, "CrashMail II");
  poke_text(h, 36, "All");
  poke_text(h, 72, "HighWater mark");
  poke_text(h, 144, "25 Dec 26  17:33:35");
  poke(h, 184, mark, 2);
  poke(h, 186, 0x0009, 2);
  return message_file(h, "");
}

// A 1.MSG that is a high-water mark is no message of its area, and the
// area's new messages are numbered from 2 even when it holds nothing else.
// A 1.MSG with text, or with another subject, is a message as any other.
TEST_F(MsgDirBaseTest, AHighWaterMarkIsNoMessageAndOneIsNeverWritten) {
  const Bytes mark = crashmail_high_water(4);
  ASSERT_EQ(mark.size(), 191u);
  put("1.msg", mark);
  put_messages({3});
  {
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    EXPECT_FALSE(base.message_exists(1));
    EXPECT_EQ(base.message_count(), 1);
    EXPECT_EQ(base.highest_number(), 3);
    base.seek_from(1);
    EXPECT_EQ(base.current_number(), 3);
    base.seek_id(1);
    EXPECT_FALSE(base.delete_message());
    std::vector<std::int32_t> late;
    EXPECT_FALSE(base.list_again(late));  // listed again, it is still no message
  }
  std::filesystem::remove(native("3.MSG"));
  {
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    EXPECT_EQ(base.message_count(), 0);
    EXPECT_EQ(base.highest_number(), 0);
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current_number(), 2);
    ASSERT_TRUE(base.write_message());
    ASSERT_TRUE(base.sync());
  }
  EXPECT_TRUE(on_disk("2.msg"));
  EXPECT_EQ(get("1.msg"), mark);

  struct Other {
    const char* what;
    Bytes file;
  } others[] = {
      {"a mark's subject with text", [] {
         Bytes h = blank_header();
         poke_text(h, 72, "HighWater mark");
         return message_file(h, "Hi\r");
       }()},
      {"no text, another subject", [] {
         Bytes h = blank_header();
         poke_text(h, 72, "Empty netmail");
         return message_file(h, "");
       }()},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.what);
    std::filesystem::remove(native("1.msg"));
    std::filesystem::remove(native("2.msg"));
    put("1.MSG", o.file);
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    EXPECT_TRUE(base.message_exists(1));
    EXPECT_EQ(base.message_count(), 1);
    std::filesystem::remove(native("1.MSG"));
  }
}

// MSG_HIGHWATER YES: an empty area starts at 2; a real 1.MSG stays a
// message.
TEST_F(MsgDirBaseTest, WithTheHighWaterKeywordNewMessagesStartAtTwo) {
  set_msg_high_water(true);
  {
    MsgDirBase base;
    ASSERT_TRUE(base.create_area(area() + "\\NEW"));
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current_number(), 2);
    ASSERT_TRUE(base.write_message());
    ASSERT_TRUE(base.sync());
  }
  EXPECT_TRUE(on_disk(test::made_here("NEW/2.MSG")));
  put_messages({1});
  {
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    EXPECT_TRUE(base.message_exists(1));
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current_number(), 2);
    base.close_message();
  }
  set_msg_high_water(false);
  {
    MsgDirBase base;
    ASSERT_TRUE(base.create_area(area() + "\\OTHER"));
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current_number(), 1);  // as before without the keyword
    base.close_message();
  }
}

TEST_F(MsgDirBaseTest, FileRequestIsBit0800Not0400) {
  Bytes h = blank_header();
  poke(h, 186, 0x0400, 2);
  put("1.MSG", message_file(h, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(1);
  ASSERT_TRUE(base.read_message());
  for (std::uint32_t code = 1; code <= 0x4000; code <<= 1) {
    EXPECT_FALSE(base.has_attribute(code)) << std::hex << code;
  }
  base.set_attribute(kAttrFileRequest, true);
  EXPECT_EQ(base.header().attributes, 0x0C00);
  EXPECT_TRUE(base.has_attribute(kAttrFileRequest));
}

TEST_F(MsgDirBaseTest, TextFieldWithoutZeroIsReadToItsEnd) {
  Bytes h = blank_header();
  poke_text(h, 0, std::string(36, 'F'));
  poke_text(h, 36, std::string(36, 'T'));
  poke_text(h, 72, std::string(72, 'S'));
  poke_text(h, 144, "13-02-02 12:05:30ABC");  // 20 characters, no zero
  put("1.MSG", message_file(h, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(1);
  ASSERT_TRUE(base.read_message());
  ShortString s;
  base.get_from_name(s);
  EXPECT_EQ(s, std::string(36, 'F'));
  base.get_to_name(s);
  EXPECT_EQ(s, std::string(36, 'T'));
  base.get_subject(s);
  EXPECT_EQ(s, std::string(72, 'S'));
  MsgDateTime d;
  base.get_date_written(d);
  EXPECT_EQ(d.day, 13);
  EXPECT_EQ(d.year, 2002);
  EXPECT_EQ(d.minute, 5);
}

TEST_F(MsgDirBaseTest, FileSizesAroundTheHeader) {
  struct Case {
    std::size_t size;
    bool readable;
    std::string text;
  };
  const Case cases[] = {
      {189, false, ""}, {190, true, ""}, {191, true, ""}, {193, true, "ab"},
  };
  for (const Case& c : cases) {
    Bytes file = blank_header();
    file.resize(c.size, 0);
    for (std::size_t i = 190; i < c.size; ++i) file[i] = static_cast<std::uint8_t>('a' + (i - 190));
    put("1.MSG", file);
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    base.seek_id(1);
    base.set_status(0);
    EXPECT_EQ(base.read_message(), c.readable) << c.size;
    if (c.readable) {
      EXPECT_EQ(base.text_stream()->position(), 0) << c.size;
      EXPECT_EQ(text_of(base), c.text) << c.size;
    } else {
      EXPECT_EQ(base.status(), kMsgDirCannotOpen) << c.size;
      EXPECT_EQ(base.text_stream(), nullptr);
      EXPECT_FALSE(base.close_message());  // nothing stayed open
      base.set_status(0);
      EXPECT_FALSE(base.read_message_kludges());
      EXPECT_EQ(base.status(), kMsgDirCannotOpen);
    }
  }
}

TEST_F(MsgDirBaseTest, ReadFailuresLeaveNothingOpen) {
  put_messages({1, 2});
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));

  base.seek_id(3);
  EXPECT_FALSE(base.read_message());
  EXPECT_EQ(base.status(), kMsgDirNotPresent);
  EXPECT_FALSE(base.read_message_kludges());
  EXPECT_EQ(base.status(), kMsgDirNotPresent);

  // Removed by another program after the listing: gone, which is no damage.
  std::filesystem::remove(native("2.MSG"));
  base.seek_id(2);
  EXPECT_FALSE(base.read_message());
  EXPECT_EQ(base.status(), kStatusMessageGone);
  EXPECT_EQ(base.text_stream(), nullptr);
  EXPECT_FALSE(base.message_exists(2));

  // A file that can be read but not written is refused: messages are always
  // opened for reading and writing.
  StreamPtr other = new_file_stream(area() + "\\1.MSG", kModeRead | kShareDenyWrite);
  ASSERT_EQ(other->status, 0);
  base.seek_id(1);
  base.set_status(0);
  EXPECT_FALSE(base.read_message());
  EXPECT_EQ(base.status(), kMsgDirCannotOpen);
  other.reset();
  EXPECT_TRUE(base.read_message());
  EXPECT_EQ(text_of(base), "m\r");
}

TEST_F(MsgDirBaseTest, ReadingAnotherMessageClosesTheOpenOne) {
  put("1.MSG", message_file(blank_header(), "one\r"));
  put("2.MSG", message_file(blank_header(), "two\r"));
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(1);
  ASSERT_TRUE(base.read_message());
  base.seek_id(2);
  ASSERT_TRUE(base.read_message());
  EXPECT_EQ(text_of(base), "two\r");
  // Closing the area leaves the open message alone.
  base.close_area();
  EXPECT_EQ(text_of(base), "two\r");
  EXPECT_TRUE(base.close_message());
}

TEST_F(MsgDirBaseTest, ReadKludgesKeepsOnlyTheLeadingControlLines) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  const std::string long_line = kS + std::string(20000, 'B');
  const Case cases[] = {
      {kS + "PID: X\r\n" + kS + "MSGID: 1:2/3 abc\rBody\r" + kS + "Via late\r",
       kS + "PID: X\r" + kS + "MSGID: 1:2/3 abc\r"},
      // A control line longer than the buffer is cut, and the next one is
      // still found where it begins.
      {kS + "A\r" + long_line + "\r" + kS + "PID: Z\rbody\r",
       kS + "A\r" + long_line.substr(0, 16383) + "\r" + kS + "PID: Z\r"},
      // The file's final zero ends a line without CR.
      {kS + "PID: X", kS + "PID: X\r"},
      {"body only\r", ""},
      {"", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    put("1.MSG", message_file(blank_header(), c.stored));
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    base.seek_id(1);
    ASSERT_TRUE(base.read_message_kludges()) << n;
    EXPECT_EQ(base.text_stream()->position(), base.text_stream()->size()) << n;
    EXPECT_EQ(text_of(base), c.expected) << n;
    EXPECT_TRUE(base.close_message()) << n;  // the file was kept open
    ++n;
  }
}

TEST_F(MsgDirBaseTest, LineReaderBorrowsAFileStream) {
  put("LINES.TXT", Bytes{'A', 13, 10, 'B', 13, 'C'});
  StreamPtr file = new_file_stream(area() + "\\LINES.TXT", kModeRead);
  ASSERT_EQ(file->status, 0);
  auto* reader = new LineReader(file.get());
  ShortString line;
  reader->read_line(line);
  EXPECT_EQ(line, "A");
  reader->read_line(line);
  EXPECT_EQ(line, "B");
  reader->read_line(line);
  EXPECT_EQ(line, "C");
  EXPECT_TRUE(reader->text_at_end());
  reader->destroy(true);

  // The stream is still open and usable by its owner.
  file->seek(3);
  std::uint8_t b = 0;
  EXPECT_EQ(file->read(&b, 1), 1);
  EXPECT_EQ(b, 'B');
  EXPECT_EQ(file->status, 0);
}

// ---- writing ---------------------------------------------------------------

TEST_F(MsgDirBaseTest, WriteAfterReadKeepsEveryHeaderByte) {
  // Every header byte non-zero except the first of each text field, so the
  // bytes behind a field's zero and the unused numbers must all survive.
  Bytes h(190);
  for (std::size_t i = 0; i < 190; ++i) h[i] = static_cast<std::uint8_t>(i + 1);
  h[0] = h[36] = h[72] = h[144] = 0;
  const Bytes original = message_file(h, kS + "PID: X\rBody\r");
  put("1.MSG", original);

  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(1);
  ASSERT_TRUE(base.read_message());
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.close_message());
  EXPECT_EQ(get("1.MSG"), original);

  // write_header alone rewrites the same 190 bytes and leaves the text.
  ASSERT_TRUE(base.read_message());
  base.set_from_name("New");
  ASSERT_TRUE(base.write_header());
  ASSERT_TRUE(base.close_message());
  Bytes expected = original;
  poke_text(expected, 0, std::string("New") + '\0');
  std::fill(expected.begin() + 4, expected.begin() + 36, 0);
  EXPECT_EQ(get("1.MSG"), expected);
}

TEST_F(MsgDirBaseTest, WriteCutsALongerFileBehindOneZero) {
  put("1.MSG", message_file(blank_header(), std::string(5000, 'x') + "\r"));
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.seek_id(1);
  ASSERT_TRUE(base.read_message());
  base.seek_text(0);
  base.truncate_text();
  base.write_line("Short");
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.close_message());
  EXPECT_EQ(get("1.MSG"), message_file(blank_header(), "Short\r"));

  ASSERT_TRUE(base.read_message());
  EXPECT_EQ(text_of(base), "Short\r");
}

TEST_F(MsgDirBaseTest, CreatedMessageIsStoredByTheLayout) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.set_area_class(kClassNetmail);
  ASSERT_TRUE(base.create_message());
  EXPECT_EQ(text_of(base), "");

  base.set_addresses(FidoAddress{2, 5020, 100, 5}, FidoAddress{1, 123, 456, 0}, true);
  ShortString line;
  ASSERT_TRUE(base.get_kludge(kS + "INTL", line));
  EXPECT_EQ(line, kS + "INTL 1:123/456 2:5020/100");
  ASSERT_TRUE(base.get_kludge(kS + "FMPT", line));
  EXPECT_EQ(line, kS + "FMPT 5");
  ASSERT_TRUE(base.get_kludge(kS + "MSGID:", line));
  EXPECT_TRUE(line.starts_with(kS + "MSGID: 2:5020/100.5 ")) << line.str();

  base.set_from_name(std::string(40, 'a'));
  base.set_to_name("Sysop");
  base.set_subject(std::string(80, 's'));
  base.set_date_written(date_of(2001, 3, 4, 5, 6, 7));
  base.set_date_arrived(date_of(2002, 2, 13, 12, 5, 30));
  base.set_attribute(kAttrPrivate, true);
  base.set_attribute(kAttrLocal, true);
  ASSERT_TRUE(base.get_kludge(kS + "FLAGS", line));
  EXPECT_EQ(line, kS + "FLAGS PVT");

  ShortString s;
  base.get_from_name(s);
  EXPECT_EQ(s, std::string(35, 'a'));
  base.get_subject(s);
  EXPECT_EQ(s, std::string(71, 's'));

  // Replace the text (its MSGID serial is not predictable) and store.
  base.seek_text(0);
  base.truncate_text();
  base.write_line("Hello");
  ASSERT_TRUE(base.write_message());
  ASSERT_TRUE(base.close_message());
  ASSERT_TRUE(base.sync());

  Bytes h = blank_header();
  poke_text(h, 0, std::string(35, 'a'));
  poke_text(h, 36, "Sysop");
  poke_text(h, 72, std::string(71, 's'));
  poke_text(h, 144, "04 Mar 01  05:06:07");
  poke(h, 166, 456, 2);   // dest_node
  poke(h, 168, 100, 2);   // orig_node
  poke(h, 172, 5020, 2);  // orig_net
  poke(h, 174, 123, 2);   // dest_net
  // 2001-03-04 05:06:07: date word 4 | 3 << 5 | 21 << 9, time word 3 | 6 << 5 | 5 << 11.
  h[176] = 0x64; h[177] = 0x2A; h[178] = 0xC3; h[179] = 0x28;
  h[180] = 0x4D; h[181] = 0x2C; h[182] = 0xAF; h[183] = 0x60;
  poke(h, 186, 0x0101, 2);
  EXPECT_EQ(get("1.msg"), message_file(h, "Hello\r"));
}

TEST_F(MsgDirBaseTest, CreateStampsBothDatesNow) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  MsgDateTime now;
  current_date_time(now);
  ASSERT_TRUE(base.create_message());
  MsgDateTime written, arrived;
  base.get_date_written(written);
  base.get_date_arrived(arrived);
  EXPECT_EQ(arrived.year, now.year);
  EXPECT_EQ(written.year, arrived.year);
  EXPECT_EQ(written.month, arrived.month);
  EXPECT_EQ(written.day, arrived.day);
  EXPECT_EQ(written.hour, arrived.hour);
  EXPECT_EQ(written.minute, arrived.minute);
  EXPECT_EQ(written.second / 2, arrived.second / 2);
  EXPECT_EQ(base.header().times_read, 0);
  EXPECT_EQ(base.header().attributes, 0);
}

// ---- attributes and the FLAGS line -----------------------------------------

class MsgDirFlagsTest : public MsgDirBaseTest {
 protected:
  // A new message whose text is `text`.
  void start(MsgDirBase& base, const std::string& text) {
    ASSERT_TRUE(base.open_area(area()));
    ASSERT_TRUE(base.create_message());
    base.write_text(text.data(), static_cast<std::uint16_t>(text.size()));
  }
};

TEST_F(MsgDirFlagsTest, NamedAttributesAreMirroredInTheFlagsLine) {
  MsgDirBase base;
  start(base, kS + "FLAGS HLD\rbody\r");
  base.set_attribute(kAttrHold, true);  // already named: text unchanged
  EXPECT_EQ(text_of(base), kS + "FLAGS HLD\rbody\r");

  base.set_attribute(kAttrPrivate, true);
  EXPECT_EQ(base.header().attributes, 0x0201);
  EXPECT_EQ(text_of(base), kS + "FLAGS HLD PVT\rbody\r");
  base.set_attribute(kAttrPrivate, false);
  EXPECT_EQ(base.header().attributes, 0x0200);
  EXPECT_EQ(text_of(base), kS + "FLAGS HLD\rbody\r");
  base.set_attribute(kAttrHold, false);
  EXPECT_EQ(base.header().attributes, 0);
  EXPECT_EQ(text_of(base), "body\r");

  base.set_attribute(kAttrLocal, true);
  EXPECT_EQ(base.header().attributes, 0x0100);
  EXPECT_EQ(text_of(base), "body\r");

  base.set_attribute(0x0003, true);  // not an attribute code
  base.set_attribute(0x8000, true);
  EXPECT_EQ(base.header().attributes, 0x0100);
  EXPECT_EQ(text_of(base), "body\r");
}

TEST_F(MsgDirFlagsTest, TheLastTextLineIsNotTakenForAFlagsLine) {
  MsgDirBase base;
  start(base, kS + "PID: X\rsee PVT HLD\r");
  base.set_attribute(kAttrHold, false);
  EXPECT_EQ(text_of(base), kS + "PID: X\rsee PVT HLD\r");
  base.set_attribute(kAttrPrivate, true);
  EXPECT_EQ(text_of(base), kS + "PID: X\r" + kS + "FLAGS PVT\rsee PVT HLD\r");
  base.set_attribute(kAttrPrivate, false);
  EXPECT_EQ(text_of(base), kS + "PID: X\rsee PVT HLD\r");
}

// ---- addresses -------------------------------------------------------------

TEST_F(MsgDirBaseTest, AddressesComeFromHeaderThenControlLines) {
  struct Case {
    std::string text;
    FidoAddress orig, dest;
  };
  const Case cases[] = {
      {"", {2, 5020, 100, 0}, {2, 5020, 1, 0}},
      {"no line end", {2, 5020, 100, 0}, {2, 5020, 1, 0}},
      {kS + "INTL 2:5020/1 1:123/456\r", {1, 123, 456, 0}, {2, 5020, 1, 0}},
      {kS + "MSGID: 3:33/3.4 abcd\r" + kS + "TOPT 9\r", {3, 33, 3, 4}, {2, 5020, 1, 9}},
      {kS + "INTL 4:1/2 5:6/7\r" + kS + "FMPT 8\r", {5, 6, 7, 8}, {4, 1, 2, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    put("1.MSG", message_file(addressed_header(), c.text));
    MsgDirBase base;
    ASSERT_TRUE(base.open_area(area()));
    base.seek_id(1);
    ASSERT_TRUE(base.read_message());
    FidoAddress orig{9, 9, 9, 9}, dest{9, 9, 9, 9};
    base.get_orig_address(orig);
    base.get_dest_address(dest);
    EXPECT_EQ(orig, c.orig) << n;
    EXPECT_EQ(dest, c.dest) << n;
    FidoAddress both_orig{9, 9, 9, 9}, both_dest{9, 9, 9, 9};
    base.get_addresses(both_orig, both_dest);
    EXPECT_EQ(both_orig, c.orig) << n;
    EXPECT_EQ(both_dest, c.dest) << n;
    ++n;
  }
}

TEST_F(MsgDirBaseTest, AddressSettersStoreNetAndNode) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  ASSERT_TRUE(base.create_message());  // not a netmail area: MSGID only
  base.set_orig_address(FidoAddress{2, 5020, 100, 3}, true);
  EXPECT_EQ(base.header().orig_net, 5020);
  EXPECT_EQ(base.header().orig_node, 100);
  base.set_dest_address(FidoAddress{1, 123, 456, 7});
  EXPECT_EQ(base.header().dest_net, 123);
  EXPECT_EQ(base.header().dest_node, 456);
  ShortString line;
  EXPECT_FALSE(base.get_kludge(kS + "INTL", line));

  FidoAddress orig, dest;
  base.get_addresses(orig, dest);
  EXPECT_EQ(orig, (FidoAddress{2, 5020, 100, 3}));
  EXPECT_EQ(dest, (FidoAddress{2, 123, 456, 0}));  // no zone or point stored for it

  base.set_addresses(FidoAddress{3, 30, 31, 0}, FidoAddress{4, 40, 41, 0}, false);
  EXPECT_EQ(base.header().orig_net, 30);
  EXPECT_EQ(base.header().orig_node, 31);
  EXPECT_EQ(base.header().dest_net, 40);
  EXPECT_EQ(base.header().dest_node, 41);
}

// ---- last-read pointers ----------------------------------------------------

TEST_F(MsgDirBaseTest, GetLastreadNeedsTheWholeEntry) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  EXPECT_EQ(base.get_lastread(0), 0);  // no file

  struct Case {
    Bytes file;
    int user, expected;
  };
  const Case cases[] = {
      {{1, 0, 2, 0, 0xF4, 0x01}, 0, 1},
      {{1, 0, 2, 0, 0xF4, 0x01}, 2, 500},
      {{1, 0, 2, 0, 0xF4, 0x01}, 3, 0},
      {{1, 0, 2, 0, 3, 0, 0xFF}, 3, 0},  // odd length: half an entry
      {{1, 0, 2, 0, 3, 0, 0xFF, 0xFF}, 3, 65535},
      {{1, 0}, -1, 0},
  };
  for (const Case& c : cases) {
    put("lastread", c.file);
    EXPECT_EQ(base.get_lastread(c.user), c.expected) << c.user << " of " << c.file.size();
  }
}

TEST_F(MsgDirBaseTest, SetLastreadCreatesOrExtendsTheFile) {
  MsgDirBase base;
  ASSERT_TRUE(base.open_area(area()));
  base.set_lastread(3, 500);
  EXPECT_EQ(get("lastread"), (Bytes{0, 0, 0, 0, 0, 0, 0xF4, 0x01}));
  EXPECT_EQ(base.get_lastread(3), 500);

  base.set_lastread(1, 70000);  // low 16 bits: 0x1170
  EXPECT_EQ(get("lastread"), (Bytes{0, 0, 0x70, 0x11, 0, 0, 0xF4, 0x01}));

  put("lastread", Bytes{9, 0});
  base.set_lastread(4, 7);
  EXPECT_EQ(get("lastread"), (Bytes{9, 0, 0, 0, 0, 0, 0, 0, 7, 0}));
  EXPECT_EQ(base.get_lastread(0), 9);
}

// ---- opening through the area id ------------------------------------------

TEST_F(MsgDirBaseTest, AreaIdsMakeAMsgDirBase) {
  put("1.MSG", message_file(blank_header(), "hi\r"));
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base(ShortString("*") + area(), base));
  ASSERT_NE(dynamic_cast<MsgDirBase*>(base.get()), nullptr);
  EXPECT_EQ(base->message_count(), 1);
  base->seek_from(1);
  ASSERT_TRUE(base->read_message());
  // Closing and destroying with a message still open releases it.
  EXPECT_TRUE(close_message_base(base));

  EXPECT_FALSE(open_message_base(ShortString("M") + area() + "\\NOPE", base));
  EXPECT_EQ(last_area_error(), kMsgDirNoDirectory);
}

}  // namespace
}  // namespace qv
