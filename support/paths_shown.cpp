/*
 * Settles path treatment at compile time: Windows returns paths untouched, other systems pass each
 * non-empty path through platform::native_path.
 */
#include "support/paths_shown.h"

#include "platform/platform.h"

namespace qv {

#ifdef _WIN32
bool config_keeps_path_case() { return false; }

ShortString shown_path(const ShortString& path) { return path; }
#else
bool config_keeps_path_case() { return true; }

ShortString shown_path(const ShortString& path) {
  if (path.empty()) return path;
  return ShortString(platform::native_path(path.view()));
}
#endif

}  // namespace qv
