// The file system of the Win32 layer (platform/env.h): files opened with
// CreateFile and the sharing modes of the DOS open: deny-write lets other
// opens read but not write, no sharing bits keeps the file for this open
// alone, and a created file is shared in full. Windows itself refuses a
// conflicting open with a sharing violation, which is reported as "access
// denied" (5) like on DOS.
#include "platform/env.h"
#include "platform/platform.h"
#include "platform/win32/win32_files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qv::platform {

namespace {

int g_io_result = 0;
int g_system_error = 0;

// Records why an operation failed and gives its DOS-style number.
int failed(DWORD code, bool writing) {
  g_system_error = static_cast<int>(code);
  return dos_error_from_win32(code, writing);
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

bool sharing_conflict(int system_error) {
  return system_error == ERROR_SHARING_VIOLATION || system_error == ERROR_LOCK_VIOLATION;
}

// The Windows layer makes none of the POSIX layer's checks for planted
// links (junctions and symbolic links are followed as the system follows
// them): nothing is refused.
bool refused_file(int) { return false; }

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

// ---------------------------------------------------------------- files

namespace {

class Win32File : public EnvFile {
 public:
  Win32File(HANDLE handle, std::string native) : handle_(handle), native_(std::move(native)) {}
  ~Win32File() override { ::CloseHandle(handle_); }

  int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (!seek_to(at)) return failed(::GetLastError(), false);
    DWORD code = 0;
    done = read_handle(handle_, buffer, count, &code);
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) code = 0;
    return code != 0 ? failed(code, false) : 0;
  }

  int write_at(std::int64_t at, const void* buffer, std::size_t count,
               std::size_t& done) override {
    done = 0;
    if (!seek_to(at)) return failed(::GetLastError(), true);
    DWORD code = 0;
    done = write_handle(handle_, buffer, count, &code);
    if (code != 0) return failed(code, true);
    return done < count ? 101 : 0;
  }

  // A handle opened with append access alone writes at the end, whatever
  // other programs have appended meanwhile.
  int append(const void* buffer, std::size_t count) override {
    DWORD code = 0;
    const std::size_t done = write_handle(handle_, buffer, count, &code);
    if (code != 0) return failed(code, true);
    return done < count ? 101 : 0;
  }

  int size(std::int64_t& bytes) override {
    LARGE_INTEGER n;
    if (!::GetFileSizeEx(handle_, &n)) return failed(::GetLastError(), false);
    bytes = n.QuadPart;
    return 0;
  }

  int truncate(std::int64_t bytes) override {
    if (!seek_to(bytes) || !::SetEndOfFile(handle_)) return failed(::GetLastError(), true);
    return 0;
  }

  int sync() override {
    if (!::FlushFileBuffers(handle_)) return failed(::GetLastError(), true);
    return 0;
  }

  int lock_first_byte(int wait_seconds) override {
    return win32_lock_first_byte(handle_, wait_seconds);
  }
  int lock_updates(int wait_seconds) override { return win32_lock_updates(handle_, wait_seconds); }
  void unlock_updates() override { win32_unlock_updates(handle_); }
  const std::string& native_name() const override { return native_; }

 private:
  bool seek_to(std::int64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = at;
    return ::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
  }

  HANDLE handle_;
  std::string native_;
};

class Win32Env : public Env {
 public:
  int open(std::string_view dos_path, Access access, Sharing sharing,
           std::unique_ptr<EnvFile>& file) override {
    file.reset();
    DWORD rights = 0;
    if (access != Access::write) rights |= GENERIC_READ;
    if (access != Access::read) rights |= GENERIC_WRITE;
    DWORD share = sharing == Sharing::deny_write ? FILE_SHARE_READ
                  : sharing == Sharing::full     ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                 : 0;
    return made(dos_path, rights, share, OPEN_EXISTING, file);
  }

  int create(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    return made(dos_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                CREATE_ALWAYS, file);
  }

  // A new file is shared for renaming as well: it may be given its final
  // name while it is open (rename_no_replace).
  int create_new(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    return made(dos_path, GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW, file);
  }

  // Append access alone: every write goes to the end of the file, also when
  // another program has appended in the meantime; a missing file is made.
  int open_append(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    return made(dos_path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                OPEN_ALWAYS, file);
  }

  std::unique_ptr<EnvDirSearch> dir_search() override { return win32_dir_search(); }
  bool entry_exists(std::string_view dos_path) override { return win32_entry_exists(dos_path); }
  bool is_directory(std::string_view dos_path) override { return win32_is_directory(dos_path); }
  int delete_file(std::string_view dos_path) override { return win32_delete_file(dos_path); }
  int make_directory(std::string_view dos_path) override {
    return win32_make_directory(dos_path);
  }
  int rename_no_replace(std::string_view from, std::string_view to) override {
    return win32_rename(from, to, 0);
  }
  int replace_file(std::string_view from, std::string_view to) override {
    return win32_rename(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  // NTFS writes the changes of its directories to its journal itself; a
  // directory cannot be opened for a flush as a file can.
  int sync_directory(std::string_view) override { return 0; }

  int sync_files(std::string_view, const std::vector<std::string>& names) override {
    for (const std::string& name : names) {
      std::unique_ptr<EnvFile> file;
      if (int code = made(name, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                          file)) {
        return code;
      }
      if (int code = file->sync()) return code;
    }
    return 0;
  }

  std::string native_name(std::string_view dos_path) override { return native_path(dos_path); }

 private:
  int made(std::string_view dos_path, DWORD access, DWORD share, DWORD disposition,
           std::unique_ptr<EnvFile>& file) {
    int e = 0;
    HANDLE h = create_file(dos_path, access, share, disposition, &e);
    if (h == INVALID_HANDLE_VALUE) return e;
    file = std::make_unique<Win32File>(h, native_path(dos_path));
    return 0;
  }
};

}  // namespace

Env& system_env() {
  static Win32Env files;
  return files;
}

}  // namespace qv::platform
