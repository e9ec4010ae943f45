// Opens a Squish area made of the input's bytes (data, index and last-read
// file, split as tests/fuzz/fuzz_support.h describes) and reads all of it.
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
  fuzz::AreaImage image = fuzz::unpack_fixed(data, size, fuzz::squish_file_names());
  fuzz::lay_out(dir, image);
  MessageBasePtr base;
  if (open_message_base(ShortString("S" + dir + "/" + fuzz::kAreaBaseName), base)) {
    fuzz::walk_area(*base, image.user, size);
    close_message_base(base);
  }
  return 0;
}
