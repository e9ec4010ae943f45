// DOS-form paths on POSIX file systems.
//
// Configuration values arrive upper-cased with '\' separators, while the
// files on disk may be named in any letter case. Every component of a path is
// looked up as given first; when that name does not exist, the directory is
// searched for an entry whose name differs only in letter case. Components
// that do not exist at all are kept as given, so that files and directories
// created under the resulting path get the names the program chose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/platform.h"
#include "platform/faults.h"
#include "platform/posix/checked_walk.h"
#include "platform/posix/native_paths.h"

namespace qv::platform {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Per directory (by device and inode, so that relative names and a changed
// working directory cannot mix two directories up), the names of its entries
// keyed by their upper-cased form.
//
// A listing stays usable while the directory keeps the time stamp it had
// when it was listed, but only when that stamp lies clearly before the
// listing was made: file systems stamp with a coarse clock (some in whole
// seconds or two), so an entry added within the same tick as the listing
// leaves the stamp unchanged. A recently changed directory is listed again
// on every miss. A hit is confirmed on disk and then used as it is.
struct DirTable {
  struct timespec mtime {};
  struct timespec listed {};
  bool valid = false;
  std::unordered_map<std::string, std::string> names;
};

constexpr time_t kStampMargin = 3;  // seconds

std::map<std::pair<dev_t, ino_t>, DirTable>& dir_tables() {
  static std::map<std::pair<dev_t, ino_t>, DirTable> tables;
  return tables;
}

bool trusted(const DirTable& table, const struct stat& st) {
  return table.valid && st.st_mtim.tv_sec == table.mtime.tv_sec &&
         st.st_mtim.tv_nsec == table.mtime.tv_nsec &&
         st.st_mtim.tv_sec + kStampMargin < table.listed.tv_sec;
}

bool rebuild(const std::string& dir, const struct stat& st, DirTable& table) {
  table.valid = false;
  table.names.clear();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  faults::listed();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string key = upper_ascii(name);
    // Several names may fold to one key; the first one listed is kept.
    table.names.emplace(std::move(key), std::move(name));
  }
  ::closedir(d);
  table.mtime = st.st_mtim;
  table.listed = now;
  table.valid = true;
  return true;
}

// Finds the entry of `dir` named like `component` without regard to case.
bool find_folded(const std::string& dir, const std::string& component, std::string& found) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  DirTable& table = dir_tables()[{st.st_dev, st.st_ino}];
  const std::string key = upper_ascii(component);
  bool fresh = false;
  if (!table.valid) {
    if (!rebuild(dir, st, table)) return false;
    fresh = true;
  }
  for (;;) {
    auto it = table.names.find(key);
    if (it != table.names.end()) {
      std::string candidate = (dir == "/" ? "/" : dir + "/") + it->second;
      if (exists(candidate)) {
        found = it->second;
        return true;
      }
    }
    // A miss in a trusted listing is final; otherwise (a recent change, or
    // a listed name that is gone) the directory is listed again.
    if (fresh || (it == table.names.end() && trusted(table, st))) return false;
    if (!rebuild(dir, st, table)) return false;
    fresh = true;
  }
}

// Directories found so far, by the DOS form of their path (with '/' for
// '\\' and a trailing '/'): the native path every component of which exists.
// A hit saves the look-up of each component; a directory that has gone
// since is noticed when an operation under it fails, which then looks the
// whole path up afresh (resolve_fresh).
std::unordered_map<std::string, std::string>& known_dirs() {
  static std::unordered_map<std::string, std::string> dirs;
  return dirs;
}

std::string with_slashes(std::string_view dos_path) {
  std::string path(dos_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Resolves `path` (already with '/') component by component: each as given
// when it exists, else under the name that differs only in case. The part
// from the first component that does not exist is kept as given. With
// `use_known`, the directory part may come from known_dirs(); *from_known
// tells whether it did. *whole tells whether every component was found.
std::string resolve(const std::string& path, bool use_known, bool* from_known = nullptr,
                    bool* whole = nullptr) {
  if (from_known) *from_known = false;
  if (whole) *whole = true;
  if (path.empty()) return path;
  const std::size_t last_slash = path.rfind('/');
  std::string result;
  std::size_t pos = 0;
  if (use_known && last_slash != std::string::npos && last_slash > 0) {
    auto it = known_dirs().find(path.substr(0, last_slash + 1));
    if (it != known_dirs().end()) {
      result = it->second;
      pos = last_slash + 1;
      if (from_known) *from_known = true;
    }
  }
  if (pos == 0 && path[0] == '/') {
    result.assign(1, '/');
    pos = 1;
  }
  bool searching = true;  // false once a component did not exist
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string::npos ? path.size() : slash;
    std::string component = path.substr(pos, end - pos);
    if (!component.empty()) {
      std::string dir = result.empty() ? "." : (result == "/" ? "/" : result.substr(0, result.size() - 1));
      std::string name = component;
      if (searching && component != "." && component != "..") {
        std::string candidate = result + component;
        if (!exists(candidate)) {
          std::string folded;
          if (find_folded(dir, component, folded)) {
            name = folded;
          } else {
            searching = false;
          }
        }
      }
      result += name;
    }
    if (slash == std::string::npos) break;
    if (!result.empty() && result.back() != '/') result += '/';
    pos = slash + 1;
    // Every directory found whole is remembered.
    if (searching && slash == last_slash) known_dirs()[path.substr(0, slash + 1)] = result;
  }
  if (whole) *whole = searching;
  return result;
}

}  // namespace

std::string native_path(std::string_view dos_path) {
  bool from_known = false, whole = true;
  std::string result = resolve(with_slashes(dos_path), true, &from_known, &whole);
  // A name that is not there at all may lie under a remembered directory
  // that has gone or changed: then the whole path is looked up again.
  if (from_known && !whole) result = resolve_fresh(dos_path);
  return result;
}

std::string sysop_config_path(std::string_view dos_path) {
  const std::string native = native_path(dos_path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string(dos_path);
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::string(dos_path);
  char* target = ::realpath(native.c_str(), nullptr);
  if (target == nullptr) {
    // A link that leads nowhere: the file it names, which is missing.
    char named[PATH_MAX];
    const ssize_t n = ::readlink(native.c_str(), named, sizeof named - 1);
    if (n <= 0) return std::string(dos_path);
    std::string result(named, static_cast<std::size_t>(n));
    const std::size_t slash = native.rfind('/');
    if (result[0] != '/' && slash != std::string::npos) result = native.substr(0, slash + 1) + result;
    return result;
  }
  std::string result(target);
  std::free(target);
  return result;
}

std::string native_path_as_given(std::string_view dos_path) {
  const std::string path = with_slashes(dos_path);
  const std::size_t last_slash = path.rfind('/');
  if (last_slash == std::string::npos) return path;
  const std::string dir = path.substr(0, last_slash + 1);
  auto it = known_dirs().find(dir);
  const std::string native_dir = it != known_dirs().end() ? it->second : resolve(dir, false);
  return native_dir + path.substr(last_slash + 1);
}

std::string resolve_fresh(std::string_view dos_path) {
  const std::string path = with_slashes(dos_path);
  const std::size_t last_slash = path.rfind('/');
  if (last_slash != std::string::npos) known_dirs().erase(path.substr(0, last_slash + 1));
  return resolve(path, false);
}

void forget_resolved_paths() { known_dirs().clear(); }

std::string full_path(std::string_view dos_path) {
  std::string path(dos_path);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path[0] == '\\') return path;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
  std::string cwd = buffer;
  for (char& c : cwd) {
    if (c == '/') c = '\\';
  }
  if (cwd.empty() || cwd.back() != '\\') cwd += '\\';
  return cwd + path;
}

namespace {

// The directory that holds the last component of a native path, reached by
// the rules of checked_walk.h, for the name operations below: they work on
// the name in that directory (unlinkat, mkdirat, renameat), so that no link
// planted on the way leads them elsewhere.
// The refusal of the last walk of a Parent that failed for one.
int g_parent_refused = 0;

struct Parent {
  explicit Parent(const std::string& native) {
    fd = open_parent(native, last);
    if (fd < 0) {
      error = errno;
      refused = take_refusal();
      if (refused != 0) g_parent_refused = refused;
    }
  }
  // The parent of `native`, which lies in the same directory as the one of
  // `sibling` when their paths say so: then that descriptor is used (a
  // rename within one directory walks once, and needs one descriptor).
  Parent(const std::string& native, const Parent& sibling, const std::string& sibling_native) {
    const std::string::size_type cut = native.rfind('/');
    const std::string::size_type sibling_cut = sibling_native.rfind('/');
    const std::string tail = cut == std::string::npos ? native : native.substr(cut + 1);
    if (sibling.ok() && cut == sibling_cut && tail != "." && tail != ".." && !tail.empty() &&
        native.compare(0, cut == std::string::npos ? 0 : cut, sibling_native, 0,
                       cut == std::string::npos ? 0 : cut) == 0) {
      fd = sibling.fd;
      borrowed = true;
      last = tail;
      return;
    }
    fd = open_parent(native, last);
    if (fd < 0) {
      error = errno;
      refused = take_refusal();
      if (refused != 0) g_parent_refused = refused;
    }
  }
  ~Parent() {
    if (fd >= 0 && !borrowed) ::close(fd);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  bool ok() const { return fd >= 0 && !last.empty(); }
  // The errno of a failed walk (ENOENT for a name without a last component).
  int failure() const { return fd < 0 ? error : ENOENT; }

  int fd = -1;
  std::string last;
  int error = 0;
  int refused = 0;
  bool borrowed = false;
};

// Notes why a name operation failed (the refusal, when a link on the way
// was refused) and gives its DOS-style number.
int name_failure(int err, int refused, bool writing) {
  note_system_error(refused != 0 ? refused : err);
  return dos_error_from_errno(err, writing);
}

bool stat_in_parent(const std::string& native, struct stat& st, int flags) {
  Parent parent(native);
  if (!parent.ok()) return false;
  return ::fstatat(parent.fd, parent.last.c_str(), &st, flags) == 0;
}

bool directory_there(const std::string& native) {
  const int fd = open_directory(native, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool posix_entry_exists(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  struct stat st;
  const std::string given = native_path_as_given(dos_path);
  if (stat_in_parent(given, st, 0) || directory_there(given)) return true;
  const std::string found = native_path(dos_path);
  return stat_in_parent(found, st, 0) || directory_there(found) ||
         stat_in_parent(given, st, AT_SYMLINK_NOFOLLOW);
}

bool posix_is_directory(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  return directory_there(native_path_as_given(dos_path)) ||
         directory_there(native_path(dos_path));
}

int posix_delete_file(std::string_view dos_path) {
  // The name as given first; a miss looks for it in another letter case.
  auto unlink_in = [](const std::string& native, int& refused) {
    Parent parent(native);
    refused = parent.refused;
    if (!parent.ok()) return parent.failure();
    return ::unlinkat(parent.fd, parent.last.c_str(), 0) == 0 ? 0 : errno;
  };
  const std::string native = native_path_as_given(dos_path);
  int refused = 0;
  int e = unlink_in(native, refused);
  if (e == ENOENT || e == ENOTDIR) {
    const std::string found = native_path(dos_path);
    if (found != native) e = unlink_in(found, refused);
  }
  // A directory is never deleted here: unlink refuses it (EISDIR, or
  // EPERM on some systems), which is "access denied" as well.
  return e == 0 ? 0 : name_failure(e, refused, false);
}

int posix_make_directory(std::string_view dos_path) {
  std::string native = native_path(dos_path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  Parent parent(native);
  if (!parent.ok()) return name_failure(parent.failure(), parent.refused, true);
  // 0755 whatever the umask lets through, never more; made by root in
  // another user's directory, it is that user's (checked_walk.h).
  if (::mkdirat(parent.fd, parent.last.c_str(), 0755) != 0) {
    return dos_error_from_errno(errno, true);
  }
  adopt_directory_owner(parent.fd, -1, parent.last);
  return 0;
}

int rename_by_link(const std::string& from, const std::string& to) {
  Parent source(from);
  if (!source.ok()) return source.failure();
  Parent target(to, source, from);
  if (!target.ok()) return target.failure();
  if (::linkat(source.fd, source.last.c_str(), target.fd, target.last.c_str(), 0) == 0) {
    // Both names lead to the file now; a run killed here leaves `from` as a
    // second name of it, which removing later does not touch `to`.
    ::unlinkat(source.fd, source.last.c_str(), 0);
    return 0;
  }
  const int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS) return e;
  // No hard links on this file system either: a plain rename behind a test
  // for `to`, the one way left (not one step, but nothing of ours comes in
  // between: `to` is a name no file had a moment ago).
  struct stat st;
  if (::fstatat(target.fd, target.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(source.fd, source.last.c_str(), target.fd, target.last.c_str()) == 0 ? 0
                                                                                        : errno;
}

int rename_native_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  {
    Parent source(from);
    if (!source.ok()) return source.failure();
    Parent target(to, source, from);
    if (!target.ok()) return target.failure();
    if (::renameat2(source.fd, source.last.c_str(), target.fd, target.last.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return 0;
    }
    const int e = errno;
    // File systems without the flag (some network and user-space ones)
    // refuse it as a whole; they are served by link and unlink.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP) return e;
  }
#endif
  return rename_by_link(from, to);
}

int posix_rename_no_replace(std::string_view from, std::string_view to) {
  const std::string native_from = native_path_as_given(from);
  const std::string native_to = native_path_as_given(to);
  g_parent_refused = 0;
  const int e = rename_native_no_replace(native_from, native_to);
  return e == 0 ? 0 : name_failure(e, g_parent_refused, true);
}

int posix_replace_file(std::string_view from, std::string_view to) {
  const std::string native_from = native_path_as_given(from);
  // An existing `to` in another letter case is the one replaced.
  const std::string native_to = native_path(to);
  Parent source(native_from);
  if (!source.ok()) return name_failure(source.failure(), source.refused, true);
  Parent target(native_to, source, native_from);
  if (!target.ok()) return name_failure(target.failure(), target.refused, true);
  if (::renameat(source.fd, source.last.c_str(), target.fd, target.last.c_str()) != 0) {
    return name_failure(errno, 0, true);
  }
  return 0;
}

}  // namespace qv::platform
