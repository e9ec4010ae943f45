// Packs a JAM area made of the input's bytes (tests/fuzz/fuzz_pack.h).
#include "msgbase/jam/jam_base.h"
#include "tests/fuzz/fuzz_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::check_pack<qv::JamBase, qv::JamPackResult>(data, size, 'J', qv::fuzz::jam_file_names(),
      qv::fuzz::PackedCount::walked);
  return 0;
}
