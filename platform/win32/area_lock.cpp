// The busy mark of an area on Win32. The main files of an open area are
// held with a sharing mode that already refuses every other writer, so the
// mark needs nothing more; a byte-range lock would also stop other programs
// from reading the file, which the sharing mode allows.
#include "platform/platform.h"

namespace qv::platform {

bool File::lock_first_byte(int) {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  return true;
}

}  // namespace qv::platform
