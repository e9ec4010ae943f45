// DOS-form paths on Win32: the system takes them as they are, '\'
// separators, drive letters and any letter case included.
#include "platform/platform.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qv::platform {

std::string native_path(std::string_view dos_path) { return std::string(dos_path); }

std::string sysop_config_path(std::string_view dos_path) { return std::string(dos_path); }

// Windows finds names without regard to case itself: nothing is remembered.
void forget_resolved_paths() {}

std::string full_path(std::string_view dos_path) {
  std::string path(dos_path);
  if (path.empty()) return path;
  char buffer[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;  // kept as given when it cannot be expanded
  return std::string(buffer, n);
}

// Names are created as the program gives them: Windows finds them in any
// case, and so do the programs that share the areas there.
std::string new_name_path(std::string_view dos_path, std::string_view) {
  return std::string(dos_path);
}

}  // namespace qv::platform
