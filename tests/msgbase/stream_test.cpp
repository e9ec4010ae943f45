// Streams: memory streams in 8192-byte steps, file streams over platform
// files, directory searches and the functions that make them.
#include "msgbase/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Bytes that differ from position to position and from block to block.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 0) {
  // 131 is odd, so 256 neighbouring bytes all differ, but 8192 is a multiple of 256 and the plain
  // product would repeat in every block. Adding i / 8192 shifts each block by one: index 0 gives 0
  // and index 8192 gives 1, so blocks that were mixed up show in a comparison.
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + i / 8192 + seed) & 0xFF);
  return v;
}

// The last piece is shortened to what is left. piece must be at least 1, or the loop never ends,
// and at most 65535, because write takes a 16-bit count.
void write_in_pieces(Stream& s, const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    s.write(bytes.data() + at, static_cast<std::uint16_t>(std::min(piece, bytes.size() - at)));
  }
}

// Returns only the bytes obtained, so a caller may ask for more than the stream holds and learn
// where it really ends: after a cut at 9000, asking for 20000 gives a vector of 9000.
std::vector<std::uint8_t> read_in_pieces(Stream& s, std::size_t total, std::size_t piece) {
  std::vector<std::uint8_t> out(total);
  std::size_t at = 0;
  while (at < total) {
    auto n = static_cast<std::uint16_t>(std::min(piece, total - at));
    std::uint16_t got = s.read(out.data() + at, n);
    at += got;
    // A short count means the end. Without this break, reads that give 0 would repeat for ever.
    if (got < n) break;
  }
  out.resize(at);
  return out;
}

class StreamTest : public testing::Test {
 protected:
  // Runs before each test, so an environment set by an earlier test doesn't stay in force.
  void SetUp() override { platform::set_env(nullptr); }
};

// ---------------------------------------------------------------- MemoryStream

TEST_F(StreamTest, MemoryCapacityMovesInWholeSteps) {
  // Once written to, a stream has room for size / 8192 + 1 steps, so a size that fills its last
  // step already has the next one: 8191 gives 8192, but 8192 gives 16384. The last case shows that
  // a write of no bytes behind the end still moves the size to the position.
  struct Case {
    const char* name;
    std::int32_t position;     // where the write starts
    std::uint16_t count;       // bytes written
    std::int32_t size, capacity;
  } cases[] = {
      {"one byte", 0, 1, 1, 8192},
      {"8191 bytes", 0, 8191, 8191, 8192},
      {"8192 bytes", 0, 8192, 8192, 16384},
      {"10 at 100", 100, 10, 110, 8192},
      {"1 at 16383", 16383, 1, 16384, 24576},
      {"nothing at 20000", 20000, 0, 20000, 24576},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MemoryStream m;
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.position(), 0);
    EXPECT_EQ(m.capacity(), 0);
    std::vector<std::uint8_t> bytes = pattern(k.count);
    m.seek(k.position);
    m.write(bytes.data(), k.count);
    EXPECT_EQ(m.size(), k.size);
    EXPECT_EQ(m.position(), k.position + k.count);
    EXPECT_EQ(m.capacity(), k.capacity);
    EXPECT_EQ(m.block_count(), static_cast<std::size_t>(k.capacity / 8192));
    EXPECT_EQ(m.status, 0);
    // m is a local object, so destroy is told not to free its storage. The destructor still runs
    // at the end of the scope and must cope with a stream already destroyed.
    m.destroy(false);
  }
}

// A long text written piece by piece is moved to new room a few times in
// all, not once per step of capacity: the cost of writing it grows with its
// length, not with its square. (Each move gives the bytes a new place.)
TEST_F(StreamTest, MemoryTextWrittenPieceByPieceMovesAFewTimes) {
  // 4096 pieces of 1000 bytes are 4096000 bytes, exactly 500 steps of 8192. Room that grew by one
  // step at a time could move about 500 times; room that grows in proportion to its size stays far
  // below the limit of 40.
  MemoryStream m;
  const std::vector<std::uint8_t> piece = pattern(1000);
  int moves = 0;
  // Starting from null makes the first allocation count as a move too.
  const std::uint8_t* where = nullptr;
  for (int i = 0; i < 4096; ++i) {  // 4 MB, 500 steps of capacity
    m.write(piece.data(), static_cast<std::uint16_t>(piece.size()));
    // Only the addresses are compared. The old one may already be released and must not be read
    // through.
    if (m.bytes() != where) ++moves;
    where = m.bytes();
  }
  EXPECT_EQ(m.size(), 4096 * 1000);
  EXPECT_LE(moves, 40);
  // The last piece begins at 4095000; reading it back shows that the data is right after all the
  // moves.
  m.seek(4095 * 1000);
  EXPECT_EQ(read_in_pieces(m, 1000, 1000), piece);
}

TEST_F(StreamTest, MemoryBytesSurviveBlockBoundaries) {
  MemoryStream m;
  const std::vector<std::uint8_t> bytes = pattern(20000);
  write_in_pieces(m, bytes, 1000);  // pieces cross 8192 and 16384
  EXPECT_EQ(m.size(), 20000);
  EXPECT_EQ(m.capacity(), 24576);
  m.seek(0);
  // 777 divides neither the 1000 of the writes nor 8192, so the reads cross block boundaries at
  // other places than the writes did.
  EXPECT_EQ(read_in_pieces(m, 20000, 777), bytes);

  // One write and one read that each span a whole block and more.
  MemoryStream big;
  // 60000 still fits the 16-bit count and crosses seven boundaries, the last at 57344.
  const std::vector<std::uint8_t> wide = pattern(60000, 7);
  big.write(wide.data(), 60000);
  big.seek(0);
  std::vector<std::uint8_t> back(60000);
  EXPECT_EQ(big.read(back.data(), 60000), 60000);
  EXPECT_EQ(back, wide);

  // Overwriting across a boundary changes only those bytes.
  std::vector<std::uint8_t> expect = bytes;
  const std::vector<std::uint8_t> patch = pattern(300, 99);
  // The patch covers 8100 to 8399: 92 bytes before the boundary at 8192 and 208 behind it. It ends
  // inside the text, so the size must stay 20000.
  m.seek(8100);
  m.write(patch.data(), 300);
  std::copy(patch.begin(), patch.end(), expect.begin() + 8100);
  EXPECT_EQ(m.position(), 8400);
  EXPECT_EQ(m.size(), 20000);
  m.seek(0);
  EXPECT_EQ(read_in_pieces(m, 20000, 4096), expect);
}

TEST_F(StreamTest, MemoryReadStopsAtTheSize) {
  MemoryStream m;
  const std::vector<std::uint8_t> bytes = pattern(100);
  m.write(bytes.data(), 100);
  m.seek(90);
  std::uint8_t buf[50];
  // The filler makes bytes that read leaves alone recognisable.
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(m.read(buf, 50), 10);
  EXPECT_EQ(m.position(), 100);
  EXPECT_TRUE(std::equal(buf, buf + 10, bytes.begin() + 90));
  EXPECT_EQ(buf[10], 0xEE);  // nothing written behind the data read
  EXPECT_EQ(m.read(buf, 50), 0);
  // A position behind the end is kept as it is, not pulled back to the size; a read there gives 0
  // bytes. A negative position gives 0 bytes as well. None of this sets status, unlike a short
  // read from a file stream.
  m.seek(500);
  EXPECT_EQ(m.read(buf, 1), 0);
  EXPECT_EQ(m.position(), 500);
  m.seek(-3);
  EXPECT_EQ(m.read(buf, 1), 0);
  EXPECT_EQ(m.status, 0);
}

TEST_F(StreamTest, MemoryTruncateReleasesBlocks) {
  MemoryStream m;
  const std::vector<std::uint8_t> bytes = pattern(20000);
  m.write(bytes.data(), 20000);

  // truncate cuts at the current position, so the seek decides the new size. 9000 bytes need 9000
  // / 8192 + 1 = 2 blocks, and the third is given up.
  m.seek(9000);
  m.truncate();
  EXPECT_EQ(m.size(), 9000);
  EXPECT_EQ(m.capacity(), 16384);
  EXPECT_EQ(m.block_count(), 2u);
  m.seek(0);
  EXPECT_EQ(read_in_pieces(m, 20000, 1024), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9000));

  m.seek(0);
  // Cut to nothing, the stream keeps one block, while a stream never written to has none.
  m.truncate();
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.capacity(), 8192);
  EXPECT_EQ(m.block_count(), 1u);

  // Growing again after the cut keeps working.
  m.write(bytes.data(), 20000);
  m.seek(0);
  EXPECT_EQ(read_in_pieces(m, 20000, 3000), bytes);
}

// seek accepts the negative position and write replaces it by 0, so the position afterwards is 3
// and not -2.
TEST_F(StreamTest, MemoryWriteAtANegativePositionStartsAtZero) {
  MemoryStream m;
  m.seek(-5);
  m.write("abc", 3);
  EXPECT_EQ(m.size(), 3);
  EXPECT_EQ(m.position(), 3);
  m.seek(0);
  char buf[3];
  EXPECT_EQ(m.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(StreamTest, CopyFromMovesCountBytesBetweenPositions) {
  MemoryStream source;
  const std::vector<std::uint8_t> bytes = pattern(5000, 3);
  source.write(bytes.data(), 5000);

  // A count of zero or less is no error and touches neither stream: the target gets no first block
  // and the source stays at 10.
  for (std::int32_t count : {0, -1, -100000}) {
    SCOPED_TRACE(count);
    MemoryStream target;
    source.seek(10);
    target.copy_from(source, count);
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(target.position(), 0);
    EXPECT_EQ(target.capacity(), 0);
    EXPECT_EQ(source.position(), 10);
  }

  // Both streams work from their current positions: the source goes from 1000 to 5000 and the
  // target from 4 to 4004, so HEAD stays in front of the copied bytes.
  MemoryStream target;
  target.write("HEAD", 4);
  source.seek(1000);
  target.copy_from(source, 4000);
  EXPECT_EQ(source.position(), 5000);
  EXPECT_EQ(target.position(), 4004);
  EXPECT_EQ(target.size(), 4004);
  target.seek(0);
  std::vector<std::uint8_t> expect = {'H', 'E', 'A', 'D'};
  expect.insert(expect.end(), bytes.begin() + 1000, bytes.end());
  EXPECT_EQ(read_in_pieces(target, 4004, 4004), expect);
}

TEST_F(StreamTest, CopyFromBetweenFileAndMemory) {
  TempDir tmp;
  const std::vector<std::uint8_t> bytes = pattern(3000, 5);
  MemoryStream text;
  text.write(bytes.data(), 3000);
  {
    // The inner scope closes the file before its contents are read back and before it is opened
    // again with writers denied.
    StreamPtr out = new_file_stream(tmp.file("MSG.JDT"), kModeCreate);
    ASSERT_TRUE(out);
    text.seek(0);
    out->copy_from(text, 3000);
    EXPECT_EQ(out->status, 0);
    EXPECT_EQ(out->size(), 3000);
  }
  EXPECT_EQ(read_file(tmp.file("MSG.JDT")), std::string(bytes.begin(), bytes.end()));

  StreamPtr in = new_file_stream(tmp.file("MSG.JDT"), kModeRead | kShareDenyWrite);
  ASSERT_TRUE(in);
  // Bytes 2000 to 2999 end exactly at the file's end. Asking for one more would be a short read,
  // which sets status on a file stream.
  in->seek(2000);
  MemoryStream back;
  back.copy_from(*in, 1000);
  EXPECT_EQ(in->status, 0);
  EXPECT_EQ(back.size(), 1000);
  back.seek(0);
  EXPECT_EQ(read_in_pieces(back, 1000, 1000), std::vector<std::uint8_t>(bytes.begin() + 2000, bytes.end()));
}

TEST_F(StreamTest, MemoryReplacePutsBytesInPlaceOfARange) {
  // The range runs from from up to but not including to: 2 and 3 replace only the C, and 0 and 0
  // replace nothing and so insert. An end behind the size counts as the size, so 8 to 99 replaces
  // IJ.
  struct Case {
    const char* name;
    std::int32_t from, to;
    std::string with;
    std::string expect;
  } cases[] = {
      {"shorter in the middle", 2, 6, "x", "ABxGHIJ"},
      {"longer in the middle", 2, 3, "xyz", "ABxyzDEFGHIJ"},
      {"insert at the front", 0, 0, "<", "<ABCDEFGHIJ"},
      {"delete the end", 7, 10, "", "ABCDEFG"},
      {"the same bytes", 1, 3, "BC", "ABCDEFGHIJ"},
      {"a range reaching past the end", 8, 99, "!", "ABCDEFGH!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream m;
    m.write("ABCDEFGHIJ", 10);
    // Starts in the middle, so the check below shows that replace itself moves the position to the
    // end.
    m.seek(3);
    m.replace(c.from, c.to, c.with.data(), static_cast<std::int32_t>(c.with.size()));
    EXPECT_EQ(m.size(), static_cast<std::int32_t>(c.expect.size()));
    EXPECT_EQ(m.position(), m.size());
    EXPECT_EQ(m.capacity(), 8192);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes()), c.expect.size()), c.expect);
  }
  // Growing past a step of capacity keeps every byte and the rule of steps.
  MemoryStream big;
  const std::vector<std::uint8_t> bytes = pattern(8000);
  big.write(bytes.data(), 8000);
  const std::vector<std::uint8_t> wide = pattern(500, 9);
  // An empty range inserts in front of byte 100. The size goes from 8000 to 8500, past 8192, so a
  // second step is needed.
  big.replace(100, 100, wide.data(), 500);
  EXPECT_EQ(big.size(), 8500);
  EXPECT_EQ(big.capacity(), 16384);
  std::vector<std::uint8_t> expect(bytes.begin(), bytes.begin() + 100);
  expect.insert(expect.end(), wide.begin(), wide.end());
  expect.insert(expect.end(), bytes.begin() + 100, bytes.end());
  big.seek(0);
  EXPECT_EQ(read_in_pieces(big, 8500, 999), expect);
}

// Whoever keeps results worked out from the text can compare versions to learn if they still hold.
// Reads, seeks and a replacement by equal bytes must therefore leave the version alone, and a real
// change must give a new one.
TEST_F(StreamTest, MemoryChangesAreSeenByTheVersion) {
  MemoryStream m;
  const std::uint64_t fresh = m.version();
  m.write("abc", 3);
  const std::uint64_t written = m.version();
  EXPECT_NE(written, fresh);
  char buf[3];
  m.seek(0);
  m.read(buf, 3);
  m.replace(0, 1, "a", 1);  // the same bytes
  EXPECT_EQ(m.version(), written);
  m.replace(0, 1, "z", 1);
  EXPECT_NE(m.version(), written);
  MemoryStream other;
  other.write("abc", 3);
  EXPECT_NE(other.version(), m.version());  // no two streams share a version
}

TEST_F(StreamTest, MemoryGapsBehindTheEndReadAsZeros) {
  // Bytes once written and then cut off must not come back when a later
  // write leaves a gap over them.
  MemoryStream m;
  const std::vector<std::uint8_t> bytes = pattern(300, 5);
  m.write(bytes.data(), 300);
  // The gap from 10 to 199 lies wholly inside the 300 bytes first written, so old data left in the
  // block would show up in place of the zeros.
  m.seek(10);
  m.truncate();
  m.seek(200);
  m.write("x", 1);
  m.seek(0);
  std::vector<std::uint8_t> expect(bytes.begin(), bytes.begin() + 10);
  expect.resize(200, 0);
  expect.push_back('x');
  EXPECT_EQ(read_in_pieces(m, 201, 64), expect);
}

// ---------------------------------------------------------------- FileStream

TEST_F(StreamTest, FileStreamOperationsAndStatus) {
  TempDir tmp;
  const std::string path = tmp.file("AREA.SQD");
  StreamPtr s = new_file_stream(path, kModeCreate | kShareDenyWrite);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 0);
  EXPECT_EQ(s->mode, kModeCreate | kShareDenyWrite);
  EXPECT_EQ(s->name, path);
  s->write("0123456789", 10);
  EXPECT_EQ(s->position(), 10);
  EXPECT_EQ(s->size(), 10);
  // Sizes here follow the position as in memory: the cut at 6 leaves 012345.
  s->seek(6);
  s->truncate();
  s->sync();
  EXPECT_EQ(s->size(), 6);
  EXPECT_EQ(s->status, 0);

  // A read past the end zero-fills, gives the real count and sets status.
  s->seek(4);
  char buf[8];
  // Filled with x so that the six zeros behind the 45 can only come from read.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(s->read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 8), std::string("45\0\0\0\0\0\0", 8));
  EXPECT_NE(s->status, 0);
  // status follows the file's error state until reset clears both.
  s->seek(0);
  EXPECT_NE(s->status, 0);
  s->reset();
  EXPECT_EQ(s->status, 0);
  // Six bytes reach the end but don't pass it, so status stays 0.
  EXPECT_EQ(s->read(buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "012345");
  EXPECT_EQ(s->status, 0);
  // This is the pointer's reset, which destroys the stream and closes the file; s->reset() above
  // clears the error state.
  s.reset();
  EXPECT_EQ(read_file(path), "012345");
}

TEST_F(StreamTest, FileStreamOpenFailuresLeaveAStatus) {
  TempDir tmp;
  write_file(tmp.file("AREA.JHR"), "JAM");
  // A failed open still gives a stream object that remembers its mode and name, so callers must
  // test status and not just the pointer.
  struct Case {
    const char* name;
    std::string path;
    std::int32_t mode;
  } cases[] = {
      {"read-write, missing", tmp.file("NONE.JHR"), kModeReadWrite},
      {"read, missing", tmp.file("NONE.JHR"), kModeRead | kShareDenyWrite},
      {"write, missing", tmp.file("NONE.JHR"), kModeWrite},
      {"create, missing path", tmp.path() + "\\NODIR\\AREA.JHR", kModeCreate},
      {"read, directory", tmp.path(), kModeRead},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StreamPtr s = new_file_stream(k.path, k.mode);
    ASSERT_TRUE(s);  // made for a valid access byte, even when the open fails
    EXPECT_NE(s->status, 0);
    EXPECT_EQ(s->mode, k.mode);
    EXPECT_EQ(s->name, k.path);
  }
  // The failed opens for reading or writing must not have made the missing file.
  EXPECT_FALSE(test::path_exists(tmp.file("NONE.JHR")));

  // Writing through a read-only stream fails.
  StreamPtr r = new_file_stream(tmp.file("AREA.JHR"), kModeRead);
  ASSERT_TRUE(r);
  // With status known to be 0 here, the error seen after the write comes from the write.
  ASSERT_EQ(r->status, 0);
  r->write("x", 1);
  EXPECT_NE(r->status, 0);
  EXPECT_EQ(read_file(tmp.file("AREA.JHR")), "JAM");
}

// The denial binds every later opener, with or without a share flag of its own, but only for
// writing: a reader gets in although the first stream may write.
TEST_F(StreamTest, DenyWriteStreamsKeepOtherWritersOut) {
  TempDir tmp;
  write_file(tmp.file("AREA.SQI"), "");
  StreamPtr first = new_file_stream(tmp.file("AREA.SQI"), kModeReadWrite | kShareDenyWrite);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 0);
  StreamPtr writer = new_file_stream(tmp.file("AREA.SQI"), kModeWrite | kShareDenyWrite);
  EXPECT_NE(writer->status, 0);
  StreamPtr plain_writer = new_file_stream(tmp.file("AREA.SQI"), kModeReadWrite);
  EXPECT_NE(plain_writer->status, 0);
  StreamPtr reader = new_file_stream(tmp.file("AREA.SQI"), kModeRead);
  EXPECT_EQ(reader->status, 0);
  // Closing the first stream lifts the denial. The reader is still open but denies nothing, so the
  // new writer succeeds.
  first.reset();
  StreamPtr after = new_file_stream(tmp.file("AREA.SQI"), kModeWrite | kShareDenyWrite);
  EXPECT_EQ(after->status, 0);
}

// ---------------------------------------------------------------- DirSearch

TEST_F(StreamTest, DirSearchFillsItsFields) {
  TempDir tmp;
  write_file(tmp.file("1.msg"), "12345");
  DirSearchPtr d = new_dir_search();
  ASSERT_TRUE(d);
  // The search ignores case, since *.MSG finds 1.msg, and the name comes back as it is on disk.
  ASSERT_TRUE(d->find_first(tmp.path() + "\\*.MSG", 0));
  EXPECT_EQ(d->name, "1.msg");
  EXPECT_EQ(d->size, 5u);
  EXPECT_EQ(d->attributes, platform::kAttrArchive);
  EXPECT_NE(d->date_time, 0u);
  EXPECT_FALSE(d->find_next());
  EXPECT_EQ(d->name, "1.msg");  // a failed step leaves the last entry
  d->find_close();
}

// ---------------------------------------------------------------- making streams

TEST_F(StreamTest, MakesTheKindsAndRefusesBadAccessBytes) {
  StreamPtr m = new_memory_stream(65536);
  ASSERT_TRUE(m);
  auto* mem = dynamic_cast<MemoryStream*>(m.get());
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->capacity(), 0);  // the size hint is not used
  EXPECT_EQ(m->status, 0);
  EXPECT_EQ(m->mode, 0);
  EXPECT_TRUE(m->name.empty());

  TempDir tmp;
  write_file(tmp.file("AREA.JDX"), "");
  // A bad access byte gives a null pointer although the file exists, unlike a failed open, which
  // gives a stream with status set. 0x2003 and 0x2000 repeat the low bytes 3 and 0: the bits above
  // don't make them acceptable.
  for (std::int32_t mode : {0, 3, 5, 0x20, 0xFF, 0x2003, 0x2000}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(new_file_stream(tmp.file("AREA.JDX"), mode));
  }
  StreamPtr f = new_file_stream(tmp.file("AREA.JDX"), kModeRead);
  EXPECT_NE(dynamic_cast<FileStream*>(f.get()), nullptr);
}

// Death tests run in a freshly started copy of the program.
class StreamDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Calling reset on a memory stream ends the whole program with exit code 217, so code that holds a
// plain Stream must know its kind before it calls reset. The call runs in a child process, which
// lets the other tests go on.
TEST_F(StreamDeathTest, MemoryStreamHasNoReset) {
  EXPECT_EXIT(
      {
        MemoryStream m;
        m.reset();
      },
      testing::ExitedWithCode(217), "");
}

}  // namespace
}  // namespace qv
