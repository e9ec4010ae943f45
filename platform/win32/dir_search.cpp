// Directory search with FindFirstFile/FindNextFile and the DOS attribute
// mask, and the file and directory helpers around it, on Win32. The
// attribute bits the system reports are the DOS bits (read-only 0x01,
// hidden 0x02, system 0x04, directory 0x10, archive 0x20).
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_files.h"

namespace qv::platform {

namespace {

constexpr std::uint32_t kDosBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory | kAttrArchive;

// The last-write time as a packed DOS date and time in local time: the date
// in the low word, the time in the high word.
std::uint32_t pack_write_time(const FILETIME& written) {
  FILETIME local;
  WORD date = 0, time = 0;
  if (!::FileTimeToLocalFileTime(&written, &local) ||
      !::FileTimeToDosDateTime(&local, &date, &time)) {
    SYSTEMTIME st;
    // Outside the DOS range: the earliest or the latest DOS time.
    if (::FileTimeToSystemTime(&written, &st) && st.wYear > 2107) {
      return (31 + 32 * 12 + 512 * 127) | ((29 + 32 * 59 + 2048 * 23) << 16);
    }
    return (1 << 5) | 1;
  }
  return static_cast<std::uint32_t>(date) | (static_cast<std::uint32_t>(time) << 16);
}

std::string without_trailing_backslash(std::string_view dos_path) {
  std::string path(native_path(dos_path));
  // "C:\" and "\" name roots and keep their backslash.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

class Win32Search : public EnvDirSearch {
 public:
  ~Win32Search() override { find_close(); }

  bool find_first(std::string_view dos_pattern, std::uint32_t attributes,
                  DirEntry& entry) override {
    find_close();
    mask_ = attributes;
    std::string pattern(native_path(dos_pattern));
    // A pattern that ends in a separator names no entry.
    if (pattern.empty() || pattern.back() == '\\' || pattern.back() == '/') return false;
    WIN32_FIND_DATAA data;
    handle_ = ::FindFirstFileA(pattern.c_str(), &data);
    if (handle_ == INVALID_HANDLE_VALUE) {
      // Nothing that matches is no failure; a missing directory is.
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES) {
        note_system_error(static_cast<int>(code));
      }
      return false;
    }
    if (take(data, entry)) return true;
    return next(entry);
  }

  bool find_next(DirEntry& entry) override { return next(entry); }

  void find_close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::FindClose(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  // Takes the entry in data when the mask admits it (DOS rules: ordinary
  // files always, hidden, system and directory entries only with their bit,
  // the volume label never).
  bool take(const WIN32_FIND_DATAA& data, DirEntry& entry) const {
    std::uint32_t attrs = static_cast<std::uint32_t>(data.dwFileAttributes) & kDosBits;
    if ((attrs & kAttrVolume) != 0) return false;
    std::uint32_t special = attrs & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~mask_) != 0) return false;
    entry.name = data.cFileName;
    entry.attributes = attrs;
    entry.dos_date_time = pack_write_time(data.ftLastWriteTime);
    entry.size = static_cast<std::uint32_t>(data.nFileSizeLow);
    return true;
  }

  bool next(DirEntry& entry) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    WIN32_FIND_DATAA data;
    while (::FindNextFileA(handle_, &data)) {
      if (take(data, entry)) return true;
    }
    return false;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::uint32_t mask_ = 0;
};

}  // namespace

std::unique_ptr<EnvDirSearch> win32_dir_search() { return std::make_unique<Win32Search>(); }

bool win32_entry_exists(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  return ::GetFileAttributesA(without_trailing_backslash(dos_path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

bool win32_is_directory(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  DWORD attrs = ::GetFileAttributesA(without_trailing_backslash(dos_path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int win32_delete_file(std::string_view dos_path) {
  std::string path(native_path(dos_path));
  if (!::DeleteFileA(path.c_str())) {
    const DWORD code = ::GetLastError();
    note_system_error(static_cast<int>(code));
    return dos_error_from_win32(code, true);
  }
  return 0;
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING refuses an existing target
// (ERROR_ALREADY_EXISTS, reported as 5) and moves within the volume only.
int win32_rename(std::string_view from, std::string_view to, DWORD flags) {
  const std::string native_from(native_path(from));
  const std::string native_to(native_path(to));
  if (!::MoveFileExA(native_from.c_str(), native_to.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    note_system_error(static_cast<int>(code));
    return dos_error_from_win32(code, true);
  }
  return 0;
}

int win32_make_directory(std::string_view dos_path) {
  if (::CreateDirectoryA(without_trailing_backslash(dos_path).c_str(), nullptr)) return 0;
  return dos_error_from_win32(::GetLastError(), true);
}

}  // namespace qv::platform
