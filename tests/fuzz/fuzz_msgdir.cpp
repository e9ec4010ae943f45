// Opens a *.MSG area made of the input's bytes (numbered message files, a
// lastread file and a file that is not numbered, as tests/fuzz/fuzz_support.h
// describes) and reads all of it. The area lies in files in memory.
#include <cstddef>
#include <cstdint>

#include "msgbase/area_open.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::AreaImage image = fuzz::unpack_msgdir(data, size);
  fuzz::lay_out('M', image);
  MessageBasePtr base;
  if (open_message_base(ShortString(fuzz::area_id('M')), base)) {
    // At most 16 files: a walk that visits more has lost its way.
    fuzz::walk_area(*base, image.user, image.files.size());
    close_message_base(base);
  }
  // Nothing of the input stays allocated behind it.
  fuzz::memory_files().clear();
  return 0;
}
