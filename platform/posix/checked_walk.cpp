// Reaching files without following planted links (checked_walk.h).
#include "platform/posix/checked_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define QV_HAVE_OPENAT2 1
#endif
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>

namespace qv::platform {
namespace {

#ifdef O_PATH
// A path descriptor needs no right to read the directory (a directory the
// program may only pass through is enough), and opens a link itself.
constexpr int kWalkFlags = O_PATH | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_CLOEXEC;
#endif

constexpr int kMaxLinks = 40;  // as the kernel allows on one path
constexpr int kRefusedBase = 0x51E0000;  // far above every errno value
constexpr mode_t kFileMode = 0644;

struct LastRefusal {
  Refusal why = Refusal::none;
  std::string name;
  uid_t owner = 0;
  uid_t directory_owner = 0;
  nlink_t links = 0;
  mode_t mode = 0;
};

LastRefusal g_refusal;
int g_pending = 0;

int retry_openat(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) {
  const int e = errno;
  ::close(fd);
  errno = e;
}

int refuse(Refusal why, const std::string& name, const struct stat* st = nullptr,
           uid_t directory_owner = 0) {
  note_refusal(why, name, st, directory_owner);
  errno = EACCES;
  return -1;
}

bool trusted_link(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

std::string joined(const std::string& shown, const std::string& component) {
  if (shown.empty()) return component;
  return shown.back() == '/' ? shown + component : shown + "/" + component;
}

void split_into(const std::string& path, std::deque<std::string>& parts, bool in_front) {
  std::deque<std::string> found;
  std::string::size_type at = 0;
  while (at <= path.size()) {
    std::string::size_type slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) found.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (in_front) {
    parts.insert(parts.begin(), found.begin(), found.end());
  } else {
    parts.insert(parts.end(), found.begin(), found.end());
  }
}

// The target of the link open as `link` (a path descriptor), or else the
// link `name` in `dir`.
bool read_link(int link, int dir, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
#ifdef O_PATH
  (void)dir;
  (void)name;
  const ssize_t n = ::readlinkat(link, "", buffer, sizeof buffer);
#else
  (void)link;
  const ssize_t n = ::readlinkat(dir, name.c_str(), buffer, sizeof buffer);
#endif
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// Opens the whole path in one call when there is no link on it at all
// (openat2 with RESOLVE_NO_SYMLINKS), with one descriptor and one system
// call whatever its length. -1 with errno set; ELOOP when there is a link
// on the way, and also where the system cannot do it: the walk below then
// looks at each component.
bool g_no_openat2 = false;

int open_without_links(const std::string& path, int flags, mode_t mode = 0) {
#ifdef QV_HAVE_OPENAT2
  bool& unavailable = g_no_openat2;
  if (!unavailable) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // Not there (an older kernel), or kept from the program by a system
    // call filter: from now on the walk alone.
    if (errno == ENOSYS || errno == EPERM) {
      unavailable = true;
    } else if (errno != EAGAIN) {
      return -1;
    }
  }
#else
  (void)path;
  (void)flags;
  (void)mode;
#endif
  errno = ELOOP;
  return -1;
}

// Walks the components from the root (absolute) or the working directory:
// a descriptor of the directory they lead to, or -1 with errno set.
int walk(bool absolute, std::deque<std::string> parts, const std::string& start_shown) {
  int fd = retry_openat(AT_FDCWD, absolute ? "/" : ".", kWalkFlags | O_DIRECTORY);
  if (fd < 0) return -1;
  std::string shown = start_shown;
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    const std::string here = joined(shown, part);
    struct stat st;
    int next = retry_openat(fd, part.c_str(), kWalkFlags | O_NOFOLLOW);
    if (next >= 0) {
      if (::fstat(next, &st) != 0) {
        close_keeping_errno(next);
        close_keeping_errno(fd);
        return -1;
      }
    } else {
      // Without path descriptors a link does not open at all: it is
      // looked at by name.
      if (errno != ELOOP && errno != EMLINK) {
        close_keeping_errno(fd);
        return -1;
      }
      if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        close_keeping_errno(fd);
        return -1;
      }
    }
    if (S_ISDIR(st.st_mode) && next >= 0) {
      ::close(fd);
      fd = next;
      shown = here;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (next >= 0) ::close(next);
      ::close(fd);
      errno = ENOTDIR;
      return -1;
    }
    if (!trusted_link(st) || ++links > kMaxLinks) {
      if (next >= 0) ::close(next);
      ::close(fd);
      if (links > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      return refuse(Refusal::link_on_way, here, &st);
    }
    std::string target;
    const bool read = read_link(next, fd, part, target);
    if (next >= 0) close_keeping_errno(next);
    if (!read) {
      close_keeping_errno(fd);
      return -1;
    }
    split_into(target, parts, true);
    if (!target.empty() && target[0] == '/') {
      ::close(fd);
      fd = retry_openat(AT_FDCWD, "/", kWalkFlags | O_DIRECTORY);
      if (fd < 0) return -1;
      shown.assign(1, '/');
    }
  }
  return fd;
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "of an unknown kind";
}

}  // namespace

int refused_code() {
  return g_refusal.why == Refusal::none ? 0 : kRefusedBase + static_cast<int>(g_refusal.why);
}

int take_refusal() {
  const int code = g_pending;
  g_pending = 0;
  return code;
}

int note_refusal(Refusal why, const std::string& name, const struct stat* st,
                 uid_t directory_owner) {
  g_refusal = LastRefusal{};
  g_refusal.why = why;
  g_refusal.name = name;
  if (st != nullptr) {
    g_refusal.owner = st->st_uid;
    g_refusal.links = st->st_nlink;
    g_refusal.mode = st->st_mode;
  }
  g_refusal.directory_owner = directory_owner;
  g_pending = refused_code();
  return g_pending;
}

bool is_refused_code(int code) {
  return code > kRefusedBase && code <= kRefusedBase + static_cast<int>(Refusal::owner);
}

std::string refusal_text(int code) {
  if (!is_refused_code(code)) return {};
  const std::string& name = g_refusal.name;
  switch (static_cast<Refusal>(code - kRefusedBase)) {
    case Refusal::link:
      return name + " is a symbolic link, not followed";
    case Refusal::link_on_way:
      return name + " is a symbolic link of uid " + std::to_string(g_refusal.owner) +
             ", not followed (only root's and the running user's are)";
    case Refusal::not_regular:
      return name + " is not a regular file but " + kind_of(g_refusal.mode) + ", refused";
    case Refusal::hard_link:
      return name + " has " + std::to_string(g_refusal.links) + " links, refused (a hard link)";
    case Refusal::owner:
      return name + " belongs to uid " + std::to_string(g_refusal.owner) +
             ", its directory to uid " + std::to_string(g_refusal.directory_owner) + ", refused";
    case Refusal::none: break;
  }
  return {};
}

int open_parent(const std::string& native, std::string& last) {
  g_pending = 0;
  std::deque<std::string> parts;
  split_into(native, parts, false);
  last.clear();
  if (!native.empty() && native.back() != '/' && !parts.empty() && parts.back() != "." &&
      parts.back() != "..") {
    last = std::move(parts.back());
    parts.pop_back();
  }
  const bool absolute = !native.empty() && native[0] == '/';
  std::string directory = absolute ? "/" : "";
  for (const std::string& part : parts) directory = joined(directory, part);
  const int fd = open_without_links(directory.empty() ? "." : directory, kWalkFlags | O_DIRECTORY);
  if (fd >= 0 || errno != ELOOP) return fd;
  return walk(absolute, std::move(parts), absolute ? "/" : "");
}

int open_directory(const std::string& native, bool readable) {
  g_pending = 0;
  const int direct = open_without_links(
      native.empty() ? "." : native, (readable ? O_RDONLY | O_CLOEXEC : kWalkFlags) | O_DIRECTORY);
  if (direct >= 0 || errno != ELOOP) return direct;
  std::deque<std::string> parts;
  split_into(native, parts, false);
  const bool absolute = !native.empty() && native[0] == '/';
  const int fd = walk(absolute, std::move(parts), absolute ? "/" : "");
  if (fd < 0 || !readable) return fd;
  const int listed = retry_openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close_keeping_errno(fd);
  return listed;
}

void adopt_directory_owner(int dir, int fd, const std::string& last) {
  if (::geteuid() != 0) return;
  struct stat st;
  if (::fstat(dir, &st) != 0 || st.st_uid == 0) return;
  // Best effort: a file system without owners (or one that refuses the
  // change) keeps root's.
  int r;
  if (fd >= 0) {
    r = ::fchown(fd, st.st_uid, st.st_gid);
  } else {
    r = ::fchownat(dir, last.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  }
  (void)r;
}

namespace {

// The checks after an open (checked_walk.h): a regular file with one link,
// of the directory's owner or the running user; a file made now is given
// the directory's owner where root made it. `dir` is the directory's
// descriptor, or -1 when the file was opened by its path alone: then the
// directory is reached from `shown` where a check needs it. fd, or -1 (fd
// closed) with errno set.
int check_opened(int fd, bool fresh, int dir, const std::string& last, const std::string& shown,
                 int flags, bool* made) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(Refusal::not_regular, shown, &st);
  }
  if (st.st_nlink > 1) {
    ::close(fd);
    return refuse(Refusal::hard_link, shown, &st);
  }
  if (fresh && ::geteuid() == 0) {
    std::string name = last;
    const int parent = dir >= 0 ? dir : open_parent(shown, name);
    if (parent >= 0) {
      adopt_directory_owner(parent, fd, name);
      if (parent != dir) ::close(parent);
    } else {
      // No descriptor left for the directory (the new file took the last
      // one): the file stays, and is given the owner of the directory its
      // path names.
      const std::string::size_type slash = shown.rfind('/');
      const std::string path = slash == std::string::npos ? std::string(1, '.')
                                                          : shown.substr(0, slash == 0 ? 1 : slash);
      struct stat directory;
      if (::stat(path.c_str(), &directory) == 0 && directory.st_uid != 0) {
        const int r = ::fchown(fd, directory.st_uid, directory.st_gid);
        (void)r;
      }
    }
  } else if (!fresh && st.st_uid != ::geteuid()) {
    std::string name = last;
    const int parent = dir >= 0 ? dir : open_parent(shown, name);
    struct stat directory;
    const bool known = parent >= 0 && ::fstat(parent, &directory) == 0;
    const int e = errno;
    if (parent >= 0 && parent != dir) ::close(parent);
    if (!known) {
      ::close(fd);
      errno = e;
      return -1;
    }
    if (st.st_uid != directory.st_uid) {
      ::close(fd);
      return refuse(Refusal::owner, shown, &st, directory.st_uid);
    }
  }
  // O_NONBLOCK off again; of the flags F_SETFL sets, the open asked for
  // O_APPEND alone.
  if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  if (made != nullptr) *made = fresh;
  return fd;
}

}  // namespace

int open_checked_at(int dir, const std::string& last, int flags, const std::string& shown,
                    bool* made) {
  if (made != nullptr) *made = false;
  const bool create = (flags & O_CREAT) != 0;
  const bool exclusive = (flags & O_EXCL) != 0;
  const int always = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool fresh = false;
  int fd = -1;
  int e = 0;
  // Made where it is missing, opened where it is there: never emptied or
  // written through a name that someone put in place meanwhile.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (create) {
      fd = retry_openat(dir, last.c_str(), flags | O_EXCL | always, kFileMode);
      if (fd >= 0) {
        fresh = true;
        break;
      }
      e = errno;
      if (e != EEXIST || exclusive) break;
    }
    fd = retry_openat(dir, last.c_str(), (flags & ~(O_CREAT | O_EXCL)) | always);
    if (fd >= 0) break;
    e = errno;
    if (!create || e != ENOENT) break;  // gone in between: made again
  }
  if (fd < 0) {
    // A link opened with O_NOFOLLOW fails (ELOOP; EMLINK on some systems),
    // and so does a FIFO without a reader opened for writing (ENXIO).
    struct stat st;
    if ((e == ELOOP || e == EMLINK || e == ENXIO || e == EOPNOTSUPP || e == EEXIST) &&
        ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode) && !(e == EEXIST && exclusive)) {
        return refuse(Refusal::link, shown, &st);
      }
      if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return refuse(Refusal::not_regular, shown, &st);
      }
    }
    errno = e;
    return -1;
  }
  return check_opened(fd, fresh, dir, last, shown, flags, made);
}

int open_checked_fast(const std::string& native, int flags, bool* made) {
  if (made != nullptr) *made = false;
#ifdef QV_HAVE_OPENAT2
  if (g_no_openat2) return kUndecided;
  g_pending = 0;
  const bool create = (flags & O_CREAT) != 0;
  const bool exclusive = (flags & O_EXCL) != 0;
  const int always = O_NOFOLLOW | O_NONBLOCK;
  bool fresh = false;
  int fd;
  if (create) {
    fd = open_without_links(native, flags | O_EXCL | always, kFileMode);
    fresh = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      if (exclusive) return -1;
      fd = open_without_links(native, (flags & ~(O_CREAT | O_EXCL)) | always);
    }
  } else {
    fd = open_without_links(native, flags | always);
  }
  if (fd < 0) return kUndecided;
  return check_opened(fd, fresh, -1, {}, native, flags, made);
#else
  (void)native;
  (void)flags;
  return kUndecided;
#endif
}

int open_checked(const std::string& native, int flags, bool* made) {
  const int fast = open_checked_fast(native, flags, made);
  if (fast != kUndecided) return fast;
  std::string last;
  const int dir = open_parent(native, last);
  if (dir < 0) return -1;
  const int fd = open_checked_at(dir, last.empty() ? std::string(".") : last, flags, native, made);
  close_keeping_errno(dir);
  return fd;
}

}  // namespace qv::platform
