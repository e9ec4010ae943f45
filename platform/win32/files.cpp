// Binary and text files on Win32, opened with CreateFile and the sharing
// modes of the DOS open: deny-write lets other opens read but not write,
// no sharing bits keeps the file for this open alone, and a created file is
// shared in full. Windows itself refuses a conflicting open with a sharing
// violation, which is reported as "access denied" (5) like on DOS.
//
// A File keeps its handle as a run-time library descriptor
// (_open_osfhandle), so that the descriptor field of the class holds it.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qv::platform {

int dos_error_from_win32(DWORD code, bool writing);  // below, also used by the other units

namespace {

int g_io_result = 0;
int g_system_error = 0;

// Records why an operation failed and gives its DOS-style number.
int failed(DWORD code, bool writing) {
  g_system_error = static_cast<int>(code);
  return dos_error_from_win32(code, writing);
}

HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Opens with CreateFile; INVALID_HANDLE_VALUE and the DOS-style number in
// *error on failure.
HANDLE create_file(std::string_view dos_path, DWORD access, DWORD share, DWORD disposition,
                   int* error) {
  std::string path(native_path(dos_path));
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    *error = failed(code, (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0);
  }
  return h;
}

// Wraps the handle in a descriptor; -1 (handle closed, error 4) when the
// run-time library has no descriptor left.
int wrap(HANDLE h, int* error) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    *error = 4;
  }
  return fd;
}

// Reads or writes the whole count unless the system stops early; returns the
// bytes moved and the failing error code (0 when none) in *code.
std::size_t read_handle(HANDLE h, void* buffer, std::size_t count, DWORD* code) {
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  *code = 0;
  while (done < count) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h, p + done, piece, &got, nullptr)) {
      *code = ::GetLastError();
      return done;
    }
    if (got == 0) return done;  // end of the file
    done += got;
  }
  return done;
}

std::size_t write_handle(HANDLE h, const void* buffer, std::size_t count, DWORD* code) {
  auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  *code = 0;
  while (done < count) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(h, p + done, piece, &put, nullptr)) {
      *code = ::GetLastError();
      return done;
    }
    if (put == 0) return done;
    done += put;
  }
  return done;
}

}  // namespace

// Win32 error codes are the DOS error numbers: those of the error table
// pass through. The critical errors (19 to 31) become the run-time numbers
// 150 to 162, as in the DOS run-time library; a sharing or lock violation
// is "access denied". Anything else is a read or write failure.
int dos_error_from_win32(DWORD code, bool writing) {
  if (code == 0) return 0;
  if (code <= 18) return static_cast<int>(code);
  if (code <= 31) return static_cast<int>(code) + 131;
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_BUSY:
      return 5;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
      return 3;
    case ERROR_TOO_MANY_OPEN_FILES:
      return 4;
    case ERROR_INVALID_HANDLE:
      return 6;
    default:
      return writing ? 101 : 100;
  }
}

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
  char buffer[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             buffer, sizeof buffer, nullptr);
  if (n == 0) {
    n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  }
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

int dos_error_from_errno(int err, bool writing) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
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
  DWORD rights = 0;
  if (access != Access::write) rights |= GENERIC_READ;
  if (access != Access::read) rights |= GENERIC_WRITE;
  DWORD share = sharing == Sharing::deny_write ? FILE_SHARE_READ
                 : sharing == Sharing::full     ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                : 0;
  int e = 0;
  HANDLE h = create_file(dos_path, rights, share, OPEN_EXISTING, &e);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = e;
    return false;
  }
  int fd = wrap(h, &e);
  if (fd < 0) {
    error_ = e;
    return false;
  }
  fd_ = fd;
  return true;
}

namespace {

// Creates the file shared for reading and writing (and what `more_sharing`
// adds); -1 and the error number on failure.
int create_with(std::string_view dos_path, DWORD disposition, DWORD more_sharing, int* error) {
  HANDLE h = create_file(dos_path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | more_sharing, disposition, error);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return wrap(h, error);
}

}  // namespace

bool File::create(std::string_view dos_path) {
  close();
  int e = 0;
  int fd = create_with(dos_path, CREATE_ALWAYS, 0, &e);
  if (fd < 0) {
    error_ = e;
    return false;
  }
  fd_ = fd;
  return true;
}

// A new file is shared for renaming as well: it may be given its final name
// while it is open (rename_no_replace).
bool File::create_new(std::string_view dos_path) {
  close();
  int e = 0;
  int fd = create_with(dos_path, CREATE_NEW, FILE_SHARE_DELETE, &e);
  if (fd < 0) {
    error_ = e;
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::is_open() const { return fd_ >= 0; }

void File::close() {
  if (fd_ >= 0) {
    ::_close(fd_);  // closes the handle too
    fd_ = -1;
  }
}

std::size_t File::read(void* buffer, std::size_t count) {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  DWORD code = 0;
  std::size_t done = read_handle(handle_of(fd_), buffer, count, &code);
  if (code != 0) {
    error_ = failed(code, false);
  } else if (done < count) {
    error_ = 100;
  }
  return done;
}

std::size_t File::write(const void* buffer, std::size_t count) {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  DWORD code = 0;
  std::size_t done = write_handle(handle_of(fd_), buffer, count, &code);
  if (code != 0) {
    error_ = failed(code, true);
  } else if (done < count) {
    error_ = 101;
  }
  return done;
}

bool File::seek(std::int64_t position) {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = position;
  if (position < 0 || !::SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) {
    error_ = 100;
    return false;
  }
  return true;
}

std::int64_t File::tell() {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(handle_of(fd_), zero, &at, FILE_CURRENT)) {
    error_ = 100;
    return 0;
  }
  return at.QuadPart;
}

std::int64_t File::size() {
  if (fd_ < 0) {
    error_ = 6;
    return 0;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_of(fd_), &size)) {
    error_ = failed(::GetLastError(), false);
    return 0;
  }
  return size.QuadPart;
}

bool File::truncate() {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  if (!::SetEndOfFile(handle_of(fd_))) {
    error_ = failed(::GetLastError(), true);
    return false;
  }
  return true;
}

bool File::flush() {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  return true;  // WriteFile hands every write to the system at once
}

// ---------------------------------------------------------------- TextFile

struct TextFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool reading = false;
  char buffer[4096];
  std::size_t fill = 0;
  std::size_t at = 0;
  bool eof = false;

  bool open(std::string_view dos_path, DWORD access, DWORD disposition, bool for_reading) {
    int e = 0;
    HANDLE h = create_file(dos_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, &e);
    if (h == INVALID_HANDLE_VALUE) {
      set_io_result(e);
      return false;
    }
    handle = h;
    reading = for_reading;
    fill = at = 0;
    eof = false;
    return true;
  }

  // Next byte, or -1 at the end of the file; -2 on a read failure.
  int next() {
    if (at == fill) {
      if (eof) return -1;
      DWORD got = 0;
      if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
        DWORD code = ::GetLastError();
        if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) {
          set_io_result(failed(code, false));
          return -2;
        }
        got = 0;
      }
      if (got == 0) {
        eof = true;
        return -1;
      }
      fill = got;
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
  return impl_->open(dos_path, GENERIC_READ, OPEN_EXISTING, true);
}

bool TextFile::create(std::string_view dos_path) {
  close();
  return impl_->open(dos_path, GENERIC_WRITE, CREATE_ALWAYS, false);
}

bool TextFile::append(std::string_view dos_path) {
  close();
  // Append access alone: every write goes to the end of the file, also when
  // another program has appended in the meantime; a missing file is made.
  return impl_->open(dos_path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, false);
}

bool TextFile::is_open() const { return impl_->handle != INVALID_HANDLE_VALUE; }

bool TextFile::read_line(std::string& line, std::size_t max_length) {
  line.clear();
  if (!is_open() || !impl_->reading) {
    set_io_result(!is_open() ? 103 : 104);
    return false;
  }
  int c = impl_->next();
  if (c < 0) return false;
  while (c >= 0 && c != '\n' && c != '\r') {
    if (line.size() < max_length) line.push_back(static_cast<char>(c));
    c = impl_->next();
  }
  if (c == -2) return false;
  if (c == '\r' && impl_->peek() == '\n') impl_->next();
  return true;
}

bool TextFile::write(std::string_view text) {
  if (!is_open() || impl_->reading) {
    set_io_result(!is_open() ? 103 : 105);
    return false;
  }
  DWORD code = 0;
  std::size_t done = write_handle(impl_->handle, text.data(), text.size(), &code);
  if (done < text.size()) {
    set_io_result(code != 0 ? failed(code, true) : 101);
    return false;
  }
  return true;
}

bool TextFile::flush() {
  if (!is_open()) {
    set_io_result(103);
    return false;
  }
  return true;
}

bool TextFile::close() {
  if (!is_open()) return true;
  BOOL ok = ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
  if (!ok) {
    set_io_result(failed(::GetLastError(), !impl_->reading));
    return false;
  }
  return true;
}

}  // namespace qv::platform
