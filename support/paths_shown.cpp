#include "support/paths_shown.h"

#include "platform/platform.h"

namespace qv {

#ifdef _WIN32
bool config_keeps_path_case() { return false; }

ShortString shown_path(const ShortString& path) { return path; }

ShortString written_path(const ShortString& path) { return path; }
#else
ShortString written_path(const ShortString& path) {
  ShortString out = path;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\') out.set(i, '/');
  }
  return out;
}

bool config_keeps_path_case() { return true; }

ShortString shown_path(const ShortString& path) {
  if (path.empty()) return path;
  return ShortString(platform::native_path(path.view()));
}
#endif

}  // namespace qv
