// The fuzz check of a pack, the same for every format that packs: an area
// made of the input's bytes (split as the format's own target does) is
// packed, opened again and read whole. A pack either leaves the area as it
// was or keeps exactly the messages that existed, each readable as before,
// and the packed area counts its messages. The area lies in files in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace qv::fuzz {

// The text size of each message a forward walk reaches (-1 for one that
// does not read), bounded by `limit`.
inline std::vector<std::int32_t> text_sizes(MessageBase& base, std::size_t limit) {
  std::vector<std::int32_t> sizes;
  for (base.seek_from(1); base.has_current() && sizes.size() <= limit; base.seek_next()) {
    sizes.push_back(base.read_message() ? base.text_size() : -1);
    base.close_message();
  }
  return sizes;
}

// What the packed area's count must equal.
enum class PackedCount {
  walked,  // the messages a walk reaches (JAM: its numbers run without a gap)
  before,  // the area's count before (Squish: a damaged record whose number,
           // 0, no walk reaches is kept and counted)
};

template <typename Base, typename Result>
void check_pack(const std::uint8_t* data, std::size_t size, char kind,
                const std::vector<std::string>& file_names, PackedCount counted) {
  AreaImage image = unpack_fixed(data, size, file_names);
  lay_out(kind, image);
  const ShortString path(area_id(kind).substr(1));
  Base before;
  if (before.open_area(path)) {
    const std::vector<std::int32_t> sizes = text_sizes(before, size);
    const std::int32_t count = before.message_count();
    Result result;
    const bool packed = before.pack(result);
    if (!packed) before.close_area();
    Base after;
    require(after.open_area(path), "a packed area opens again");
    const std::vector<std::int32_t> now = text_sizes(after, size);
    if (packed) {
      // Every message that existed, in its order, readable as before.
      require(now == sizes, "the pack keeps every message");
      const std::int32_t want =
          counted == PackedCount::walked ? static_cast<std::int32_t>(now.size()) : count;
      require(after.message_count() == want, "the packed area counts its messages");
    } else {
      require(now == sizes, "a refused pack changes nothing");
    }
    walk_area(after, image.user, size);
    after.close_area();
  }
  memory_files().clear();
}

}  // namespace qv::fuzz
