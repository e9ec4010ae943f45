// Packs a Squish area made of the input's bytes (split as fuzz_squish does), then
// opens it again and reads all of it: a pack either leaves the area as it
// was or keeps exactly the messages that existed, each readable as before.
// The area lies in files in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/squish/squish_base.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The numbers of the messages a forward walk reaches, bounded by `limit`,
// and the text size of each that reads.
std::vector<std::int32_t> text_sizes(qv::MessageBase& base, std::size_t limit) {
  std::vector<std::int32_t> sizes;
  for (base.seek_from(1); base.has_current() && sizes.size() <= limit; base.seek_next()) {
    sizes.push_back(base.read_message() ? base.text_size() : -1);
    base.close_message();
  }
  return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::AreaImage image = fuzz::unpack_fixed(data, size, fuzz::squish_file_names());
  fuzz::lay_out('S', image);
  const ShortString path(fuzz::area_id('S').substr(1));
  SquishBase before;
  if (before.open_area(path)) {
    const std::vector<std::int32_t> sizes = text_sizes(before, size);
    // The live records (a damaged record whose number no walk reaches, 0,
    // is kept as it is).
    const std::int32_t count = before.message_count();
    SquishPackResult result;
    const bool packed = before.pack(result);
    if (!packed) before.close_area();
    SquishBase after;
    fuzz::require(after.open_area(path), "a packed area opens again");
    const std::vector<std::int32_t> now = text_sizes(after, size);
    if (packed) {
      // Every message that existed, in its order, readable as before.
      fuzz::require(now == sizes, "the pack keeps every message");
      fuzz::require(after.message_count() == count, "the packed area counts its messages");
    } else {
      fuzz::require(now == sizes, "a refused pack changes nothing");
    }
    fuzz::walk_area(after, image.user, size);
    after.close_area();
  }
  fuzz::memory_files().clear();
  return 0;
}
