// The busy mark of an area, as other mail programs on this platform set it.
#include "platform/platform.h"

namespace qv::platform {

bool File::lock_first_byte(int) { return true; }  // filled in with the lock convention

}  // namespace qv::platform
