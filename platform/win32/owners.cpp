// The Windows build runs over whatever areas the user may write: no run is
// refused for their owner (mover/root_guard.h).
#include <string>

#include "platform/platform.h"

namespace qv::platform {

bool running_as_root() { return false; }

bool owner_of(std::string_view, std::uint32_t&, std::string&, std::string&) { return false; }

}  // namespace qv::platform
