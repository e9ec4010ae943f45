// The busy mark of an area on Win32. The main files of an open area are
// held with a sharing mode that already refuses every other writer, so the
// mark needs nothing more; a byte-range lock would also stop other programs
// from reading the file, which the sharing mode allows.
#include "platform/win32/win32_files.h"

namespace qv::platform {

int win32_lock_first_byte(HANDLE, int) { return 0; }

}  // namespace qv::platform
