// Opens a JAM area made of the input's bytes (header, index, text and
// last-read files, split as tests/fuzz/fuzz_support.h describes) and reads
// all of it. The area lies in files in memory.
#include <cstddef>
#include <cstdint>

#include "msgbase/area_open.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::AreaImage image = fuzz::unpack_fixed(data, size, fuzz::jam_file_names());
  fuzz::lay_out('J', image);
  MessageBasePtr base;
  if (open_message_base(ShortString(fuzz::area_id('J')), base)) {
    fuzz::walk_area(*base, image.user, size);
    close_message_base(base);
  }
  // Nothing of the input stays allocated behind it.
  fuzz::memory_files().clear();
  return 0;
}
