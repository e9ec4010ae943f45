// The file system of the POSIX layer (platform/env.h): files with DOS-style
// error numbers and sharing requests kept by advisory open-file-description
// locks, directory searches and name operations on DOS paths.
//
// Sharing. Two marker bytes far beyond any real file content stand for the
// sharing state of a file:
//   kWriterByte  every open with write access holds a read lock on it;
//   kDenyByte    every open that lets others only read holds a read lock on it.
// An open for writing fails when someone else holds kDenyByte, and an open
// that denies writing fails when someone else holds kWriterByte. Our own
// locks are taken first and the others' are tested afterwards, so two opens
// that race both fail rather than both succeed. Locks belong to the open file
// description, so they are released when the file is closed, also when the
// process dies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/platform.h"
#include "platform/posix/checked_walk.h"
#include "platform/posix/locks.h"
#include "platform/posix/native_paths.h"

namespace qv::platform {
namespace {

constexpr off_t kWriterByte = 0x7FFFFFFFFFFFFF00LL;
constexpr off_t kDenyByte = kWriterByte + 1;

int g_io_result = 0;
int g_system_error = 0;
// The errno of the last failed open_native, for the caller that gives up.
int g_open_errno = 0;

// Records why an operation failed and gives its DOS-style number.
int failed(int err, bool writing = false) {
  g_system_error = err;
  return dos_error_from_errno(err, writing);
}

bool set_lock(int fd, short type, off_t at, off_t length = 1) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when another open file description holds a lock on a byte of the
// range.
bool locked_by_other(int fd, off_t at, off_t length = 1) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes the sharing locks for an open file; false (errno EBUSY) when the
// request conflicts with another open of the same file.
bool take_sharing(int fd, bool writes, bool reads, bool deny_write) {
  // Two opens that race both see the other's locks. Each then steps back,
  // releases its own, and tries again after a short random pause, so that
  // one of them gets the file; a lasting conflict fails after a few tries.
  constexpr int kTries = 6;
  static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u;
  const bool hold_writer = writes && reads;
  const bool hold_deny = deny_write && reads;
  for (int attempt = 1;; ++attempt) {
    // The two marker bytes lie side by side: an open that both writes and
    // denies writing takes and tests them in one call each, since any
    // other lock on either of them is a conflict for it.
    bool conflict;
    if (writes && deny_write) {
      if (hold_writer && !set_lock(fd, F_RDLCK, kWriterByte, 2)) return false;
      conflict = locked_by_other(fd, kWriterByte, 2);
    } else {
      if (hold_writer && !set_lock(fd, F_RDLCK, kWriterByte)) return false;
      if (hold_deny && !set_lock(fd, F_RDLCK, kDenyByte)) return false;
      conflict = (writes && locked_by_other(fd, kDenyByte)) ||
                 (deny_write && locked_by_other(fd, kWriterByte));
    }
    if (!conflict) return true;
    set_lock(fd, F_UNLCK, kWriterByte, 2);
    if (attempt == kTries) {
      errno = EBUSY;  // held by another open: "access denied" in DOS terms
      return false;
    }
    seed = seed * 1103515245u + 12345u;
    unsigned pause_us = 1000 + (seed >> 8) % (4000u * static_cast<unsigned>(attempt));
    ::usleep(pause_us);
  }
}

// Opens the native path by the rules of checked_walk.h: no link planted on
// the way or in place of the file is followed, and only a regular file
// opens (a directory gives error 5, EISDIR). A refused file gives error 5,
// with the refusal as the system's reason.
int open_native(const std::string& native, int flags, int* error) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const int fast = open_checked_fast(native, flags);
  if (fast >= 0) return fast;
  if (fast == -1) {
    const int e = errno;
    const int refused = take_refusal();
    g_open_errno = refused != 0 ? refused : e;
    *error = refused != 0 ? 5 : dos_error_from_errno(e, writing);
    return -1;
  }
  std::string last;
  const int dir = open_parent(native, last);
  if (dir < 0) {
    const int e = errno;
    const int refused = take_refusal();
    g_open_errno = refused != 0 ? refused : e;
    // A missing directory on the way is "path not found", not "file not found".
    *error = refused != 0 ? 5 : dos_error_from_errno(e == ENOENT ? ENOTDIR : e, writing);
    return -1;
  }
  const int fd = open_checked_at(dir, last.empty() ? std::string(".") : last, flags, native);
  const int e = errno;
  ::close(dir);
  if (fd < 0) {
    const int refused = take_refusal();
    g_open_errno = refused != 0 ? refused : e;
    *error = refused != 0 ? 5 : dos_error_from_errno(e, writing);
  }
  return fd;
}

// True for the results of open_native that say the name is not there: the
// name may exist in another letter case, or a remembered directory may
// have gone.
bool not_found(int error) { return error == 2 || error == 3; }

// Opens the DOS path: the name as given first, then as native_path finds
// it. `native` is set to the name that was opened (or tried last).
int open_dos(std::string_view dos_path, const std::string& first, int flags, int* error,
             std::string& native) {
  native = first;
  int fd = open_native(native, flags, error);
  if (fd < 0 && not_found(*error)) {
    std::string found = native_path(dos_path);
    if (found != native) {
      native = std::move(found);
      fd = open_native(native, flags, error);
    }
  }
  return fd;
}

// Creates the file (flags hold O_CREAT): when that fails because a
// remembered directory on the way has gone, the path is looked up afresh
// and the creation tried once more. `native` is set to the name used.
int create_dos(std::string_view dos_path, std::string& native, int flags, int* error) {
  int fd = open_native(native, flags, error);
  if (fd < 0 && not_found(*error)) {
    std::string fresh = resolve_fresh(dos_path);
    if (fresh != native) {
      native = std::move(fresh);
      fd = open_native(native, flags, error);
    }
  }
  return fd;
}

// create_locked cannot make the file in this directory (no unnamed files
// on its file system, or no /proc): it is made the usual way.
constexpr int kNoUnnamedFiles = -2;

// Makes `native` exclusively, holding its sharing locks from the moment it
// has its name: the file is made unnamed in its directory, locked, and then
// linked under the name, which fails when the name is taken. No other
// process can find it unlocked in between and take it for a file that
// nobody holds (a *.MSG area's leftover temporary file, say). The
// descriptor, or -1 with the error when the name is taken, or
// kNoUnnamedFiles.
int create_locked(const std::string& native, int* error) {
#ifdef O_TMPFILE
  std::string last;
  const int dir = open_parent(native, last);
  if (dir < 0) return kNoUnnamedFiles;  // the usual way tells what is wrong
  int fd;
  do {
    fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || last.empty()) {
    if (fd >= 0) ::close(fd);
    ::close(dir);
    return kNoUnnamedFiles;
  }
  adopt_directory_owner(dir, fd, last);
  if (!take_sharing(fd, true, true, false)) {
    ::close(fd);
    ::close(dir);
    return kNoUnnamedFiles;
  }
  // The new name never follows a link: an entry of that name, a link as
  // well, makes the link fail.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int r = ::linkat(AT_FDCWD, self.c_str(), dir, last.c_str(), AT_SYMLINK_FOLLOW);
  const int e = errno;
  ::close(dir);
  if (r == 0) return fd;
  ::close(fd);
  if (e != EEXIST) return kNoUnnamedFiles;
  g_open_errno = e;
  *error = dos_error_from_errno(e, true);
  return -1;
#else
  (void)native;
  (void)error;
  return kNoUnnamedFiles;
#endif
}

}  // namespace

int take_io_result() {
  int r = g_io_result;
  g_io_result = 0;
  return r;
}

void set_io_result(int code) { g_io_result = code; }

int last_system_error() { return g_system_error; }

bool sharing_conflict(int system_error) { return system_error == EBUSY; }

bool refused_file(int system_error) { return is_refused_code(system_error); }

void clear_system_error() { g_system_error = 0; }

void note_system_error(int code) { g_system_error = code; }

std::string system_error_text(int code) {
  if (code == 0) return {};
  if (is_refused_code(code)) return refusal_text(code);
  return std::strerror(code);
}

int dos_error_from_errno(int err, bool writing) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
    case EAGAIN: return 5;
    case EBADF: return 6;
    case EROFS: return 150;
    default: return writing ? 101 : 100;
  }
}

// ---------------------------------------------------------------- files

namespace {

// Puts the file's bytes and size on the disk. Where fsync leaves them in the
// drive's cache (macOS), F_FULLFSYNC asks the drive to write them.
int sync_fd(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  int r;
  do {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    r = ::fdatasync(fd);
#else
    r = ::fsync(fd);
#endif
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : failed(errno, true);
}

class PosixFile : public EnvFile {
 public:
  PosixFile(int fd, std::string native) : fd_(fd), native_(std::move(native)) {}
  ~PosixFile() override { ::close(fd_); }

  int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) override {
    auto* p = static_cast<unsigned char*>(buffer);
    done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (n == 0) break;  // the end of the file
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int write_at(std::int64_t at, const void* buffer, std::size_t count,
               std::size_t& done) override {
    auto* p = static_cast<const unsigned char*>(buffer);
    done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno, true);
      }
      if (n == 0) return 101;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int append(const void* buffer, std::size_t count) override {
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = count;
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? failed(errno, true) : 101;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int size(std::int64_t& bytes) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed(errno);
    bytes = st.st_size;
    return 0;
  }

  int truncate(std::int64_t bytes) override {
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return failed(errno, true);
    return 0;
  }

  int sync() override { return sync_fd(fd_); }

  int lock_first_byte(int wait_seconds) override {
    return platform::lock_first_byte(fd_, wait_seconds);
  }
  int lock_updates(int wait_seconds) override { return platform::lock_updates(fd_, wait_seconds); }
  void unlock_updates() override { platform::unlock_updates(fd_); }
  const std::string& native_name() const override { return native_; }

 private:
  int fd_;
  std::string native_;
};

// The native path of a directory, without a trailing separator ("." for
// the working directory).
std::string directory_path(std::string_view dos_directory) {
  std::string native = native_path(dos_directory);
  std::size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  native.resize(end);
  return native.empty() ? std::string(1, '.') : native;
}

class PosixEnv : public Env {
 public:
  int open(std::string_view dos_path, Access access, Sharing sharing,
           std::unique_ptr<EnvFile>& file) override {
    file.reset();
    std::string native = native_path_as_given(dos_path);
    const bool writes = access != Access::read;
    const bool deny = sharing == Sharing::deny_write;
    int e = 0;
    int fd = -1;
    bool reads = true;
    if (access == Access::read) {
      fd = open_dos(dos_path, native, O_RDONLY, &e, native);
    } else {
      // Write-only opens still read-open the file where the rights allow
      // it, so that the sharing locks (which need read access) can be held.
      fd = open_dos(dos_path, native, O_RDWR, &e, native);
      if (fd < 0 && access == Access::write && e == 5) {
        fd = open_native(native, O_WRONLY, &e);
        reads = false;
      }
    }
    if (fd < 0) {
      g_system_error = g_open_errno;
      return e;
    }
    if (!take_sharing(fd, writes, reads, deny)) {
      const int code = failed(errno);
      ::close(fd);
      return code;
    }
    file = std::make_unique<PosixFile>(fd, std::move(native));
    return 0;
  }

  int create(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    std::string native = native_path(dos_path);
    int e = 0;
    int fd = create_dos(dos_path, native, O_RDWR | O_CREAT, &e);
    if (fd < 0) {
      g_system_error = g_open_errno;
      return e;
    }
    // Emptying a file that another open protects against writing would
    // destroy what it relies on: test the sharing before cutting.
    if (!take_sharing(fd, true, true, false)) {
      const int code = failed(errno);
      ::close(fd);
      return code;
    }
    if (::ftruncate(fd, 0) != 0) {
      const int code = failed(errno, true);
      ::close(fd);
      return code;
    }
    file = std::make_unique<PosixFile>(fd, std::move(native));
    return 0;
  }

  int create_new(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    std::string native = native_path_as_given(dos_path);
    int e = 0;
    int fd = create_locked(native, &e);
    if (fd == kNoUnnamedFiles) {
      fd = create_dos(dos_path, native, O_RDWR | O_CREAT | O_EXCL, &e);
      if (fd >= 0 && !take_sharing(fd, true, true, false)) {
        const int code = failed(errno);
        ::close(fd);
        ::unlink(native.c_str());
        return code;
      }
    }
    if (fd < 0) {
      g_system_error = g_open_errno;
      return e;
    }
    file = std::make_unique<PosixFile>(fd, std::move(native));
    return 0;
  }

  int open_append(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    std::string native = native_path_as_given(dos_path);
    int e = 0;
    int fd = open_dos(dos_path, native, O_WRONLY | O_APPEND, &e, native);
    if (fd < 0 && e == 2) {
      // Missing in every letter case: made under the name as given, without
      // emptying it, so that a process that made it a moment earlier keeps
      // what it wrote (both append).
      native = native_path(dos_path);
      fd = open_native(native, O_WRONLY | O_APPEND | O_CREAT, &e);
    }
    if (fd < 0) {
      g_system_error = g_open_errno;
      return e;
    }
    file = std::make_unique<PosixFile>(fd, std::move(native));
    return 0;
  }

  std::unique_ptr<EnvDirSearch> dir_search() override { return posix_dir_search(); }
  bool entry_exists(std::string_view dos_path) override { return posix_entry_exists(dos_path); }
  bool is_directory(std::string_view dos_path) override { return posix_is_directory(dos_path); }
  int delete_file(std::string_view dos_path) override { return posix_delete_file(dos_path); }
  int make_directory(std::string_view dos_path) override {
    return posix_make_directory(dos_path);
  }
  int rename_no_replace(std::string_view from, std::string_view to) override {
    return posix_rename_no_replace(from, to);
  }
  int replace_file(std::string_view from, std::string_view to) override {
    return posix_replace_file(from, to);
  }

  // A new name, a rename or a delete is on the disk only when the directory
  // that holds it is: fsync on the directory itself.
  int sync_directory(std::string_view dos_directory) override {
    const std::string native = directory_path(dos_directory);
    const int fd = open_directory(native, true);
    if (fd < 0) {
      const int refused = take_refusal();
      return refused != 0 ? (g_system_error = refused, 5) : failed(errno);
    }
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    const int code = r == 0 ? 0 : failed(errno, true);
    ::close(fd);
    return code;
  }

  // On Linux one syncfs puts every file of the file system on the disk, in
  // one call however many files there are; elsewhere each file is synced.
  int sync_files(std::string_view dos_directory, const std::vector<std::string>& names) override {
#ifdef SYS_syncfs
    const std::string native = directory_path(dos_directory);
    const int fd = open_directory(native, true);
    if (fd >= 0) {
      const long r = ::syscall(SYS_syncfs, fd);
      const int err = errno;
      ::close(fd);
      if (r == 0) return 0;
      if (err != ENOSYS) return failed(err, true);
    }
#else
    (void)dos_directory;
#endif
    for (const std::string& name : names) {
      std::unique_ptr<EnvFile> file;
      if (int code = open(name, Access::read, Sharing::none, file)) return code;
      if (int code = file->sync()) return code;
    }
    return 0;
  }

  std::string native_name(std::string_view dos_path) override {
    return native_path_as_given(dos_path);
  }
};

}  // namespace

Env& system_env() {
  static PosixEnv files;
  return files;
}

}  // namespace qv::platform
