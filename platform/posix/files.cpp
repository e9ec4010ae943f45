// Binary and text files on POSIX, with DOS-style error numbers and sharing
// requests kept by advisory open-file-description locks.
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

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/faults.h"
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

int open_native(const std::string& native, int flags, int* error) {
  int fd;
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    // A missing directory on the way is "path not found", not "file not found".
    if (e == ENOENT) {
      std::string::size_type slash = native.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        if (::stat(native.substr(0, slash).c_str(), &st) != 0) e = ENOTDIR;
      }
    }
    g_open_errno = errno;
    *error = dos_error_from_errno(e, (flags & O_ACCMODE) != O_RDONLY);
    return -1;
  }
  // A directory opens for reading only (for writing the open itself fails
  // with EISDIR), and is no file.
  struct stat st;
  if ((flags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    g_open_errno = EISDIR;
    *error = 5;
    return -1;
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
  const std::string::size_type slash = native.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoUnnamedFiles;
  if (!take_sharing(fd, true, true, false)) {
    ::close(fd);
    return kNoUnnamedFiles;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
  const int e = errno;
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

void clear_system_error() { g_system_error = 0; }

void note_system_error(int code) { g_system_error = code; }

std::string system_error_text(int code) {
  if (code == 0) return {};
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

// ---------------------------------------------------------------- File

File::File() = default;

File::~File() { close(); }

bool File::open(std::string_view dos_path, Access access, Sharing sharing) {
  close();
  std::string native = native_path_as_given(dos_path);
  bool writes = access != Access::read;
  bool deny = sharing == Sharing::deny_write;
  if (int injected = faults::before(faults::Op::open, native)) {
    error_ = failed(injected, writes);
    return false;
  }
  int e = 0;
  int fd = -1;
  bool reads = true;
  if (access == Access::read) {
    fd = open_dos(dos_path, native, O_RDONLY, &e, native);
  } else {
    // Write-only opens still read-open the file where the rights allow it,
    // so that the sharing locks (which need read access) can be held.
    fd = open_dos(dos_path, native, O_RDWR, &e, native);
    if (fd < 0 && access == Access::write && e == 5) {
      fd = open_native(native, O_WRONLY, &e);
      reads = false;
    }
  }
  if (fd < 0) {
    g_system_error = g_open_errno;
    error_ = e;
    return false;
  }
  if (!take_sharing(fd, writes, reads, deny)) {
    error_ = failed(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  position_ = 0;
  faults::opened(fd_, native);
  return true;
}

bool File::create(std::string_view dos_path) {
  close();
  std::string native = native_path(dos_path);
  if (int injected = faults::before(faults::Op::create, native)) {
    error_ = failed(injected, true);
    return false;
  }
  int e = 0;
  int fd = create_dos(dos_path, native, O_RDWR | O_CREAT, &e);
  if (fd < 0) {
    g_system_error = g_open_errno;
    error_ = e;
    return false;
  }
  // Emptying a file that another open protects against writing would
  // destroy what it relies on: test the sharing before cutting.
  if (!take_sharing(fd, true, true, false)) {
    error_ = failed(errno);
    ::close(fd);
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    error_ = failed(errno, true);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  position_ = 0;
  faults::opened(fd_, native);
  return true;
}

bool File::create_new(std::string_view dos_path) {
  close();
  std::string native = native_path_as_given(dos_path);
  if (int injected = faults::before(faults::Op::create, native)) {
    error_ = failed(injected, true);
    return false;
  }
  int e = 0;
  int fd = create_locked(native, &e);
  if (fd == kNoUnnamedFiles) {
    fd = create_dos(dos_path, native, O_RDWR | O_CREAT | O_EXCL, &e);
    if (fd >= 0 && !take_sharing(fd, true, true, false)) {
      error_ = failed(errno);
      ::close(fd);
      ::unlink(native.c_str());
      return false;
    }
  }
  if (fd < 0) {
    g_system_error = g_open_errno;
    error_ = e;
    return false;
  }
  fd_ = fd;
  position_ = 0;
  faults::opened(fd_, native);
  return true;
}

bool File::is_open() const { return fd_ >= 0; }

void File::close() {
  if (fd_ >= 0) {
    faults::closed(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

std::size_t File::read(void* buffer, std::size_t count) {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  // An injected short read delivers the first half and then reports the
  // end of the file.
  const bool cut_short = faults::before(faults::Op::read, fd_) != 0;
  const std::size_t wanted = cut_short ? count / 2 : count;
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < wanted) {
    ssize_t n = ::pread(fd_, p + done, wanted - done, static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = failed(errno);
      break;
    }
    if (n == 0) {
      error_ = 100;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  position_ += static_cast<std::int64_t>(done);
  if (cut_short && done < count) error_ = 100;
  return done;
}

std::size_t File::write(const void* buffer, std::size_t count) {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  if (int injected = faults::before(faults::Op::write, fd_)) {
    error_ = failed(injected, true);
    return 0;
  }
  auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = failed(errno, true);
      break;
    }
    if (n == 0) {
      error_ = 101;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  position_ += static_cast<std::int64_t>(done);
  return done;
}

// The position is kept here, not in the open file: reads and writes say
// where they go (pread, pwrite), so moving costs no system call.
bool File::seek(std::int64_t position) {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  if (position < 0) {
    error_ = 100;
    return false;
  }
  position_ = position;
  return true;
}

std::int64_t File::tell() {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  return position_;
}

std::int64_t File::size() {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    error_ = failed(errno);
    return 0;
  }
  return st.st_size;
}

bool File::truncate() {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  if (int injected = faults::before(faults::Op::truncate, fd_)) {
    error_ = failed(injected, true);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
    error_ = failed(errno, true);
    return false;
  }
  return true;
}

bool File::flush() {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  return true;  // writes are not buffered here
}

// ---------------------------------------------------------------- TextFile

struct TextFile::Impl {
  int fd = -1;
  bool reading = false;
  char buffer[4096];
  std::size_t fill = 0;
  std::size_t at = 0;
  bool eof = false;

  // Next byte, or -1 at the end of the file; -2 on a read failure.
  int next() {
    if (at == fill) {
      if (eof) return -1;
      if (int injected = faults::before(faults::Op::read, fd)) {
        set_io_result(failed(injected));
        return -2;
      }
      ssize_t n;
      do {
        n = ::read(fd, buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        set_io_result(failed(errno));
        return -2;
      }
      if (n == 0) {
        eof = true;
        return -1;
      }
      fill = static_cast<std::size_t>(n);
      at = 0;
    }
    return static_cast<unsigned char>(buffer[at++]);
  }
  int peek() {
    int c = next();
    if (c >= 0) --at;
    return c;
  }
};

TextFile::TextFile() : impl_(std::make_unique<Impl>()) {}

TextFile::~TextFile() { close(); }

bool TextFile::open_read(std::string_view dos_path) {
  close();
  std::string native = native_path_as_given(dos_path);
  if (int injected = faults::before(faults::Op::open, native)) {
    set_io_result(failed(injected));
    return false;
  }
  int e = 0;
  int fd = open_dos(dos_path, native, O_RDONLY, &e, native);
  if (fd < 0) {
    g_system_error = g_open_errno;
    set_io_result(e);
    return false;
  }
  faults::opened(fd, native);
  impl_->fd = fd;
  impl_->reading = true;
  impl_->fill = impl_->at = 0;
  impl_->eof = false;
  return true;
}

bool TextFile::create(std::string_view dos_path) {
  close();
  std::string native = native_path(dos_path);
  if (int injected = faults::before(faults::Op::create, native)) {
    set_io_result(failed(injected, true));
    return false;
  }
  int e = 0;
  int fd = open_native(native, O_WRONLY | O_CREAT | O_TRUNC, &e);
  if (fd < 0) {
    g_system_error = g_open_errno;
    set_io_result(e);
    return false;
  }
  faults::opened(fd, native);
  impl_->fd = fd;
  impl_->reading = false;
  return true;
}

bool TextFile::append(std::string_view dos_path) {
  close();
  std::string native = native_path_as_given(dos_path);
  if (int injected = faults::before(faults::Op::open, native)) {
    set_io_result(failed(injected, true));
    return false;
  }
  int e = 0;
  int fd = open_dos(dos_path, native, O_WRONLY | O_APPEND, &e, native);
  if (fd < 0 && e == 2) {
    // Missing in every letter case: made under the name as given, without
    // emptying it, so that a process that made it a moment earlier keeps
    // what it wrote (both append).
    native = native_path(dos_path);
    if (int injected = faults::before(faults::Op::create, native)) {
      set_io_result(failed(injected, true));
      return false;
    }
    fd = open_native(native, O_WRONLY | O_APPEND | O_CREAT, &e);
  }
  if (fd < 0) {
    g_system_error = g_open_errno;
    set_io_result(e);
    return false;
  }
  faults::opened(fd, native);
  impl_->fd = fd;
  impl_->reading = false;
  return true;
}

bool TextFile::is_open() const { return impl_->fd >= 0; }

bool TextFile::read_line(std::string& line, std::size_t max_length) {
  line.clear();
  if (impl_->fd < 0 || !impl_->reading) {
    set_io_result(impl_->fd < 0 ? 103 : 104);
    return false;
  }
  int c = impl_->next();
  if (c == -2) return false;
  if (c == -1) return false;
  while (c >= 0 && c != '\n' && c != '\r') {
    if (line.size() < max_length) line.push_back(static_cast<char>(c));
    c = impl_->next();
  }
  if (c == -2) return false;
  if (c == '\r' && impl_->peek() == '\n') impl_->next();
  return true;
}

bool TextFile::write(std::string_view text) {
  if (impl_->fd < 0 || impl_->reading) {
    set_io_result(impl_->fd < 0 ? 103 : 105);
    return false;
  }
  if (int injected = faults::before(faults::Op::write, impl_->fd)) {
    set_io_result(failed(injected, true));
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(impl_->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_io_result(n < 0 ? failed(errno, true) : 101);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TextFile::flush() {
  if (impl_->fd < 0) {
    set_io_result(103);
    return false;
  }
  return true;
}

bool TextFile::close() {
  if (impl_->fd < 0) return true;
  faults::closed(impl_->fd);
  int r = ::close(impl_->fd);
  impl_->fd = -1;
  if (r != 0) {
    set_io_result(failed(errno, !impl_->reading));
    return false;
  }
  return true;
}

}  // namespace qv::platform
