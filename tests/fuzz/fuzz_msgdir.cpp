// Opens a *.MSG area made of the input's bytes (numbered message files, a
// lastread file and a file that is not numbered, as tests/fuzz/fuzz_support.h
// describes) and reads all of it.
#include <cstddef>
#include <cstdint>

#include "msgbase/area_open.h"
#include "msgbase/stream.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  static const bool installed = (install_stream_factories(), true);
  (void)installed;
  const std::string& dir = fuzz::scratch_dir();
  fuzz::AreaImage image = fuzz::unpack_msgdir(data, size);
  fuzz::lay_out(dir, image);
  MessageBasePtr base;
  if (open_message_base(ShortString("M" + dir), base)) {
    // At most 16 files: a walk that visits more has lost its way.
    fuzz::walk_area(*base, image.user, image.files.size());
    close_message_base(base);
  }
  return 0;
}
