// Opens a *.MSG area made of the input's bytes (numbered message files, a
// lastread file and a file that is not numbered, as tests/fuzz/fuzz_support.h
// describes) and reads all of it. The area lies in files in memory.
//
// Name codes from 65000 to 65534 stand for names a listing of "*.MSG" may
// give that are no message's, or are at the edges of the numbers (the code
// taken modulo the table below): so the target also reaches the names that
// are passed over and named in the log, the last message number, and a
// 1.msg that may be a high-water mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/area_open.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::uint16_t kOddNamesFrom = 65000;
const char* const kOddNames[] = {"$10.MSG", " 7.MSG",    "9.MSG.MSG", "07.MSG", "0.MSG",
                                 "65535.MSG", "65536.MSG", "99999999999.MSG", "1.msg", "-3.MSG"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::AreaImage image = fuzz::unpack_msgdir(data, size);
  for (fuzz::AreaFile& f : image.files) {
    const std::size_t dot = f.name.find('.');
    const std::string stem = f.name.substr(0, dot);
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long code = std::stoul(stem);
    if (code >= kOddNamesFrom && code < 65535) {
      f.name = kOddNames[(code - kOddNamesFrom) % (sizeof kOddNames / sizeof kOddNames[0])];
    }
  }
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
