// Directory search by DOS wildcard pattern and attribute mask on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using platform::DirEntry;
using platform::DirSearchState;
using test::make_dirs;
using test::TempDir;
using test::write_file;

// Every entry a search gives, by name.
std::map<std::string, DirEntry> search(const std::string& pattern, std::uint32_t mask) {
  // The map both sorts the entries and exposes repeats: emplace fails on a name already held, so a
  // search that gives an entry twice fails the test. EXPECT is used because ASSERT needs a
  // function returning void.
  std::map<std::string, DirEntry> found;
  DirSearchState s;
  DirEntry e;
  for (bool ok = s.find_first(pattern, mask, e); ok; ok = s.find_next(e)) {
    EXPECT_TRUE(found.emplace(e.name, e).second) << "twice: " << e.name;
  }
  s.find_close();
  return found;
}

// Map order is byte order, so "1.MSG" comes before "12.Msg" ('.' is below '2') and upper case
// before lower. Expected lists have to be in the same order.
std::vector<std::string> names(const std::map<std::string, DirEntry>& found) {
  std::vector<std::string> out;
  for (const auto& [name, entry] : found) out.push_back(name);
  return out;
}

class DirSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    make_dirs(tmp_.file("netmail/sub"));
    make_dirs(tmp_.file("netmail/DIR.MSG"));
    // Each file holds its own name as content, so its size is the length of the name: 6 bytes for
    // 12.Msg, 8 for LASTREAD. The size checks below depend on this.
    for (const char* name : {"1.MSG", "2.msg", "12.Msg", "notes.txt", "LASTREAD", ".hidden.MSG"}) {
      write_file(tmp_.file(std::string("netmail/") + name), name);
    }
  }
  // The directory in DOS form, in another letter case than on disk.
  std::string dir() const { return tmp_.path() + "\\NETMAIL\\"; }

  TempDir tmp_;
};

using Names = std::vector<std::string>;

// A mask adds kinds of entries to the ordinary files and never takes those away: 0x10 adds
// directories with "." and "..", 0x02 adds the dot-file, while 0x01, 0x08 and 0x20 change nothing
// here. A "?" stands for exactly one character, so "1?.MSG" finds 12.Msg but not 1.MSG, and "*.*"
// also matches LASTREAD, which has no dot.
TEST_F(DirSearchTest, MatchesWildcardsAndAttributeMasks) {
  struct Case {
    const char* pattern;
    std::uint32_t mask;
    Names names;
  } cases[] = {
      {"*.MSG", 0, {"1.MSG", "12.Msg", "2.msg"}},
      {"*.msg", 0x01 | 0x20, {"1.MSG", "12.Msg", "2.msg"}},
      {"?.MSG", 0, {"1.MSG", "2.msg"}},
      {"1?.MSG", 0, {"12.Msg"}},
      {"??.M?G", 0, {"12.Msg"}},
      {"*2*", 0, {"12.Msg", "2.msg"}},
      {"*.*", 0, {"1.MSG", "12.Msg", "2.msg", "LASTREAD", "notes.txt"}},
      {"*", 0, {"1.MSG", "12.Msg", "2.msg", "LASTREAD", "notes.txt"}},
      {"lastread", 0, {"LASTREAD"}},
      {"*.MSG", 0x10, {"1.MSG", "12.Msg", "2.msg", "DIR.MSG"}},
      {"*.MSG", 0x02, {".hidden.MSG", "1.MSG", "12.Msg", "2.msg"}},
      {"*.MSG", 0x08, {"1.MSG", "12.Msg", "2.msg"}},
      {"*.*", 0x10, {".", "..", "1.MSG", "12.Msg", "2.msg", "DIR.MSG", "LASTREAD", "notes.txt", "sub"}},
      {"*.*", 0x3F,
       {".", "..", ".hidden.MSG", "1.MSG", "12.Msg", "2.msg", "DIR.MSG", "LASTREAD", "notes.txt", "sub"}},
      {"*.SQD", 0x3F, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern) + " mask " + std::to_string(k.mask));
    Names want = k.names;
    // Sorting here lets a table row list its names in any order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(search(dir() + k.pattern, k.mask)), want);
  }
}

// Local time as seconds since the epoch.
time_t local(int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // With -1, mktime works out itself whether daylight saving time applies on that date, so the
  // hour given stays the hour on the clock.
  when.tm_isdst = -1;
  return std::mktime(&when);
}

// The date fills the low 16 bits (day from bit 0, month from bit 5, years since 1980 from bit 9)
// and the time the high 16 (half seconds, minutes, hours). For 2001-02-03 04:05:06 the date is 3 +
// 64 + 10752 = 10819 and the time 3 + 160 + 8192 = 8355, together 0x20A32A43.
constexpr std::uint32_t packed(int year, int month, int day, int hour, int minute, int second) {
  std::uint32_t date = static_cast<std::uint32_t>(day + 32 * month + 512 * (year - 1980));
  std::uint32_t time = static_cast<std::uint32_t>(second / 2 + 32 * minute + 2048 * hour);
  return date | (time << 16);
}

TEST_F(DirSearchTest, EntriesCarryAttributesAndSize) {
  ASSERT_EQ(::chmod(tmp_.file("netmail/notes.txt").c_str(), 0444), 0);
  auto found = search(dir() + "*.*", 0x3F);
  // Six files, two directories, "." and "..". Asserting the count first matters because found[...]
  // below would quietly insert an empty entry for a missing name.
  ASSERT_EQ(found.size(), 10u);
  EXPECT_EQ(found["12.Msg"].attributes, platform::kAttrArchive);
  EXPECT_EQ(found["12.Msg"].size, 6u);
  EXPECT_EQ(found["LASTREAD"].size, 8u);
  EXPECT_EQ(found["notes.txt"].attributes, platform::kAttrArchive | platform::kAttrReadOnly);
  // Only the bits in question are compared, so further attributes on a directory do not fail the
  // test. "." and ".." must not count as hidden although they start with a dot.
  EXPECT_EQ(found["sub"].attributes & (platform::kAttrDirectory | platform::kAttrArchive),
            platform::kAttrDirectory);
  EXPECT_EQ(found["."].attributes & (platform::kAttrDirectory | platform::kAttrHidden),
            platform::kAttrDirectory);
  EXPECT_EQ(found[".."].attributes & (platform::kAttrDirectory | platform::kAttrHidden),
            platform::kAttrDirectory);
  EXPECT_EQ(found[".hidden.MSG"].attributes & platform::kAttrHidden, platform::kAttrHidden);
}

// DOS stamps have a two-second step, so 7 seconds become 6. Times outside 1980 to 2107 are held at
// the nearest end of the range instead of wrapping round in the year bits.
TEST_F(DirSearchTest, EntriesCarryThePackedDosStamp) {
  struct Case {
    const char* name;
    time_t stamp;
    std::uint32_t packed;
  } cases[] = {
      {"ordinary", local(2001, 2, 3, 4, 5, 7), packed(2001, 2, 3, 4, 5, 6)},
      {"before 1980", local(1975, 6, 1, 12, 0, 0), packed(1980, 1, 1, 0, 0, 0)},
      {"after 2107", local(2110, 6, 1, 12, 0, 0), packed(2107, 12, 31, 23, 59, 58)},  // keep last
  };
  const std::string file = tmp_.file("netmail/12.Msg");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    struct timespec times[2] = {{k.stamp, 0}, {k.stamp, 0}};
    struct stat st;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A skip leaves the whole test, not just this round of the loop, so a case that some file
    // systems cannot store must come after the others.
    if (st.st_mtime != k.stamp) GTEST_SKIP() << "the file system cannot hold the stamp of " << k.name;
    auto found = search(dir() + "12.MSG", 0);
    ASSERT_EQ(found.count("12.Msg"), 1u);
    EXPECT_EQ(found["12.Msg"].dos_date_time, k.packed);
  }
}

TEST_F(DirSearchTest, EndsCleanlyAndCanBeReused) {
  DirSearchState s;
  DirEntry e;
  EXPECT_FALSE(s.find_first(tmp_.path() + "\\NOPE\\*.*", 0x3F, e));
  // A failed find_first leaves the state without a search, and find_next on it just reports no
  // entry.
  EXPECT_FALSE(s.find_next(e));
  EXPECT_FALSE(s.find_first(dir(), 0x3F, e));  // no name pattern

  ASSERT_TRUE(s.find_first(dir() + "LASTREAD", 0, e));
  EXPECT_EQ(e.name, "LASTREAD");
  EXPECT_FALSE(s.find_next(e));
  EXPECT_FALSE(s.find_next(e));

  // A new search on the same state starts over; find_close ends it.
  ASSERT_TRUE(s.find_first(dir() + "?.MSG", 0, e));
  // "?.MSG" matches both 1.MSG and 2.msg, so one entry is still to come when the search is closed;
  // find_next must not give it.
  s.find_close();
  EXPECT_FALSE(s.find_next(e));
  s.find_close();
}

TEST_F(DirSearchTest, PatternWithoutDirectorySearchesTheWorkingDirectory) {
  test::ScopedCwd in(tmp_.file("netmail"));
  EXPECT_EQ(names(search("*.MSG", 0)), (Names{"1.MSG", "12.Msg", "2.msg"}));
  // The subdirectory is found in another letter case here too; being empty, it gives only its two
  // dot entries.
  EXPECT_EQ(names(search("SUB\\*.*", 0x10)), (Names{".", ".."}));
}

}  // namespace
}  // namespace qv
