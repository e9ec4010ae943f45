// Who owns the areas, for the refusal of a root run over another user's
// spool (mover/root_guard.h).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace qv::platform {

// Checks for effective user id 0 and finds who owns a path, climbing to the nearest ancestor that
// stat can reach when the path itself fails.
bool running_as_root() { return ::geteuid() == 0; }

bool owner_of(std::string_view dos_path, std::uint32_t& uid, std::string& name,
              std::string& native) {
  std::string path = native_path(dos_path.empty() ? std::string_view(".") : dos_path);
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      uid = st.st_uid;
      native = path;
      // An id without a passwd entry is given as its decimal number.
      const struct passwd* user = ::getpwuid(st.st_uid);
      name = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
      return true;
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
      if (path == ".") return false;
      // A relative path ends at the working directory: "spool/new" is tried, then "spool", then
      // ".".
      path.assign(1, '.');
    } else {
      path = slash == 0 ? std::string("/") : path.substr(0, slash);
      // "/" is its own parent, so without this test a failing stat there would loop forever.
      if (slash == 0 && ::stat("/", &st) != 0) return false;
    }
  }
}

}  // namespace qv::platform
