#include "mover/dupe_history.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

DupeEntry entry(std::uint32_t destination, std::uint64_t identity, std::int32_t copy_number = 0) {
  DupeEntry e;
  e.destination = destination;
  e.identity = identity;
  e.content = static_cast<std::uint32_t>(identity * 3);
  e.copy_number = copy_number;
  e.flags = kDupeStored;
  return e;
}

// Opens, adds the entries under the lock, and closes again.
void add_all(const std::string& path, std::uint32_t entries, std::vector<DupeEntry> list) {
  DupeHistory h;
  ShortString problem;
  ASSERT_TRUE(h.open(ShortString(path), entries, problem)) << problem.str();
  ASSERT_TRUE(h.lock(problem)) << problem.str();
  for (DupeEntry& e : list) ASSERT_TRUE(h.add(e, problem)) << problem.str();
  h.unlock();
}

// The bytes of a new history with one record, field by field. The two
// checksums are those zlib's crc32 gives for bytes 0 to 27 of each.
TEST(DupeHistoryFile, HeaderAndRecordAreLaidOutFieldByField) {
  TempDir dir;
  const std::string path = dir.file("q.dup");
  DupeEntry e;
  e.destination = 0x11223344;
  e.identity = 0x8877665544332211ull;
  e.content = 0xAABBCCDD;
  e.copy_number = 7;
  e.flags = kDupeByMsgid | kDupeStored;
  add_all(path, 3, {e});

  const std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 32u + 3 * 32);
  const std::string header = std::string("QVDUPES\x1A", 8) + std::string("\1\0\0\0", 4) +
                             std::string("\3\0\0\0", 4) + std::string("\x20\0\0\0", 4) +
                             std::string(8, '\0') + "\xEE\x8B\xF6\xA7";
  EXPECT_EQ(bytes.substr(0, 32), header);
  const std::string record = std::string("\1\0\0\0", 4) + "\x44\x33\x22\x11" +
                             "\x11\x22\x33\x44\x55\x66\x77\x88" + "\xDD\xCC\xBB\xAA" +
                             std::string("\7\0\0\0", 4) + std::string("\3\0\0\0", 4) +
                             "\x53\x33\x63\x78";
  EXPECT_EQ(bytes.substr(32, 32), record);
  EXPECT_EQ(bytes.substr(64), std::string(64, '\0'));  // places never written

  DupeEntry back;
  ASSERT_TRUE(decode_dupe_record(reinterpret_cast<const std::uint8_t*>(bytes.data() + 32), back));
  EXPECT_EQ(back.serial, 1u);
  EXPECT_EQ(back.identity, e.identity);
  EXPECT_EQ(back.copy_number, 7);
  EXPECT_TRUE(back.by_msgid() && back.stored());
}

// The ring: a new entry takes the place of the oldest, which is forgotten;
// a reopened file goes on behind the newest serial it holds.
TEST(DupeHistoryFile, TheOldestEntryMakesRoomAndSerialsGoOnAfterReopening) {
  TempDir dir;
  const std::string path = dir.file("q.dup");
  add_all(path, 3, {entry(1, 101), entry(1, 102), entry(1, 103), entry(1, 104)});
  {
    DupeHistory h;
    ShortString problem;
    ASSERT_TRUE(h.open(ShortString(path), 3, problem));
    EXPECT_EQ(h.find(1, 101), nullptr);
    for (std::uint64_t id : {102u, 103u, 104u}) {
      const DupeEntry* found = h.find(1, id);
      ASSERT_NE(found, nullptr) << id;
      EXPECT_EQ(found->serial, id - 100);
    }
    EXPECT_EQ(h.find(2, 102), nullptr);  // another destination
    ASSERT_TRUE(h.lock(problem));
    DupeEntry next = entry(1, 105);
    ASSERT_TRUE(h.add(next, problem));
    EXPECT_EQ(next.serial, 5u);
    h.unlock();
  }
  const std::string bytes = read_file(path);
  // Serial 5 lies at place (5 - 1) mod 3 = 1, over serial 2.
  EXPECT_EQ(bytes.substr(32 + 32, 4), std::string("\5\0\0\0", 4));
  EXPECT_EQ(bytes.substr(32, 4), std::string("\4\0\0\0", 4));
}

// A record cut short by a killed run (its checksum does not match) is an
// empty place; the others stay. A header still zero is made anew; a file
// that is no history is refused and left as it was.
TEST(DupeHistoryFile, DamageIsReadAsEmptyPlacesAndForeignFilesAreRefused) {
  TempDir dir;
  const std::string path = dir.file("q.dup");
  add_all(path, 4, {entry(1, 1), entry(1, 2), entry(1, 3)});
  std::string bytes = read_file(path);
  bytes[32 + 32 + 9] ^= 0x40;  // inside the second record
  write_file(path, bytes);
  {
    DupeHistory h;
    ShortString problem;
    ASSERT_TRUE(h.open(ShortString(path), 4, problem));
    EXPECT_NE(h.find(1, 1), nullptr);
    EXPECT_EQ(h.find(1, 2), nullptr);
    EXPECT_NE(h.find(1, 3), nullptr);
  }

  const std::string zero_header = dir.file("ZERO.DUP");
  write_file(zero_header, std::string(32 + 4 * 32, '\0'));
  add_all(zero_header, 4, {entry(1, 9)});
  EXPECT_EQ(read_file(zero_header).substr(0, 8), std::string("QVDUPES\x1A", 8));

  for (const std::string& foreign : {std::string("some log line\r\n"), std::string(40, 'x'),
                                     read_file(path).substr(0, 31)}) {
    const std::string other = dir.file("OTHER.LOG");
    write_file(other, foreign);
    DupeHistory h;
    ShortString problem;
    EXPECT_FALSE(h.open(ShortString(other), 4, problem));
    EXPECT_EQ(problem.str(), other + " is no duplicate history; DUPEFILE must name a file of its own");
    EXPECT_EQ(read_file(other), foreign);
  }
}

// Two runs on one history: what one adds, the other sees once it takes the
// lock, also when the ring went round meanwhile. A history keeps the size
// it was made with.
TEST(DupeHistoryFile, RunsSeeEachOthersEntriesWhenTheyTakeTheLock) {
  TempDir dir;
  const ShortString path(dir.file("q.dup"));
  DupeHistory a, b;
  ShortString problem;
  ASSERT_TRUE(a.open(path, 4, problem));
  ASSERT_TRUE(b.open(path, 9, problem));
  EXPECT_EQ(b.entries(), 4u);

  ASSERT_TRUE(a.lock(problem));
  DupeEntry e = entry(7, 70);
  ASSERT_TRUE(a.add(e, problem));
  a.unlock();
  EXPECT_EQ(b.find(7, 70), nullptr);  // not read yet
  ASSERT_TRUE(b.lock(problem));
  ASSERT_NE(b.find(7, 70), nullptr);
  DupeEntry f = entry(7, 71);
  ASSERT_TRUE(b.add(f, problem));
  EXPECT_EQ(f.serial, 2u);
  b.unlock();

  ASSERT_TRUE(a.lock(problem));
  EXPECT_NE(a.find(7, 71), nullptr);
  for (std::uint64_t id = 80; id < 86; ++id) {  // six more: the ring goes round
    DupeEntry g = entry(7, id);
    ASSERT_TRUE(a.add(g, problem));
  }
  a.unlock();
  ASSERT_TRUE(b.lock(problem));
  EXPECT_EQ(b.find(7, 70), nullptr);
  EXPECT_EQ(b.find(7, 81), nullptr);
  for (std::uint64_t id = 82; id < 86; ++id) EXPECT_NE(b.find(7, id), nullptr) << id;
  DupeEntry h = entry(7, 90);
  ASSERT_TRUE(b.add(h, problem));
  EXPECT_EQ(h.serial, 9u);
  b.unlock();
}

TEST(DupeHistoryFile, AMissingDirectoryIsNoHistory) {
  TempDir dir;
  DupeHistory h;
  ShortString problem;
  platform::clear_system_error();
  EXPECT_FALSE(h.open(ShortString(dir.file("NODIR/Q.DUP")), 4, problem));
  EXPECT_EQ(problem.str(), "Cannot open the duplicate history " + dir.file("NODIR/Q.DUP"));
  EXPECT_NE(platform::last_system_error(), 0);
  EXPECT_FALSE(test::path_exists(dir.file("NODIR")));
}

}  // namespace
}  // namespace qv
