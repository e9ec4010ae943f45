// Runs the whole job on a JAM inbox made of the input's bytes, with the
// configuration byte 0 chooses, into new destinations of every format, and
// checks what it leaves (tests/fuzz/job_support.h). Everything lies in files
// in memory.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/job_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::run_job('J', data, size);
  return 0;
}
