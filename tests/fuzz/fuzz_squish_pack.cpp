// Packs a Squish area made of the input's bytes (tests/fuzz/fuzz_pack.h).
#include "msgbase/squish/squish_base.h"
#include "tests/fuzz/fuzz_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::check_pack<qv::SquishBase, qv::SquishPackResult>(data, size, 'S',
                                                              qv::fuzz::squish_file_names(),
      qv::fuzz::PackedCount::before);
  return 0;
}
