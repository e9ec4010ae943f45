#include "msgbase/squish/squish_index_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "msgbase/le_codec.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

// A record naming frame `frame` with unique id `id`.
void record(std::uint8_t* out, std::uint32_t frame, std::uint32_t id) {
  put_u32(out, frame);
  put_u32(out + 4, id);
  put_u32(out + 8, 0x1234);
}

// An index file that claims 12 MiB (a sparse file: holes read as zeros)
// with three live records, at the start, in the middle and at the end, and
// an odd byte behind the last whole record. Only the three are held; the
// walk goes from one to the next; the holes count as dead records.
TEST(SquishIndexImage, HoldsOnlyTheRecordsReallyThere) {
  platform::set_env(nullptr);
  test::TempDir dir;
  const std::string path = dir.file("NET.SQI");
  const std::int32_t size = 12 * 1024 * 1024;
  const std::int32_t middle = size / 2 / 12 * 12, last = size - 12;
  {
    std::ofstream out(path, std::ios::binary);
    std::uint8_t r[12];
    for (const auto& [at, id] : {std::pair{0, 1u}, std::pair{middle, 2u}, std::pair{last, 3u}}) {
      record(r, 256 * id, id);
      out.seekp(at);
      out.write(reinterpret_cast<const char*>(r), sizeof r);
    }
    out.put('x');  // a partial record behind
  }
  StreamPtr file = new_file_stream(path.c_str(), kModeRead);
  ASSERT_EQ(file->status, 0);
  SquishIndexImage image;
  ASSERT_TRUE(image.load(*file));
  EXPECT_EQ(image.size(), size);
  EXPECT_EQ(image.held(), 3u);
  EXPECT_EQ(image.dead_count(), static_cast<std::size_t>(size / 12) - 3);
  EXPECT_EQ(image.next_live(0), 0);
  EXPECT_EQ(image.next_live(12), middle);
  EXPECT_EQ(image.next_live(middle + 12), last);
  EXPECT_EQ(image.next_live(last + 12), size);
  EXPECT_EQ(image.previous_live(last - 12), middle);
  EXPECT_EQ(image.previous_live(middle - 12), 0);
  EXPECT_EQ(image.previous_live(-12), -1);
  std::uint8_t got[12];
  ASSERT_TRUE(image.get(middle, got));
  EXPECT_EQ(get_u32(got + 4), 2u);
  ASSERT_TRUE(image.get(12, got));  // a hole reads as a dead record
  EXPECT_EQ(get_u32(got), 0u);
  EXPECT_TRUE(image.dead(12));
  EXPECT_FALSE(image.get(6, got));     // off a record's start
  EXPECT_FALSE(image.get(size, got));  // behind the index

  // A dead mark keeps its place (and its bytes); a record written into a
  // hole is held; a cut drops what lies behind.
  image.mark_dead(middle);
  EXPECT_TRUE(image.dead(middle));
  EXPECT_EQ(image.next_live(12), last);
  EXPECT_EQ(image.held(), 3u);
  std::uint8_t r[12];
  record(r, 9000, 7);
  image.put(120, r);
  EXPECT_EQ(image.held(), 4u);
  EXPECT_EQ(image.next_live(12), 120);
  image.cut(middle);
  EXPECT_EQ(image.size(), middle);
  EXPECT_EQ(image.held(), 2u);
  EXPECT_EQ(image.dead_count(), static_cast<std::size_t>(middle / 12) - 2);
  std::size_t live = 0;
  image.for_each_live([&](std::int32_t, const std::uint8_t*) { ++live; });
  EXPECT_EQ(live, 2u);
}

}  // namespace
}  // namespace qv
