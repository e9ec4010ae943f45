// Directory search with FindFirstFile/FindNextFile and the DOS attribute
// mask, and the file and directory helpers around it, on Win32. The
// attribute bits the system reports are the DOS bits (read-only 0x01,
// hidden 0x02, system 0x04, directory 0x10, archive 0x20).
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

int dos_error_from_win32(DWORD code, bool writing);  // files.cpp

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

}  // namespace

struct DirSearchState::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint32_t mask = 0;

  // Takes the entry in data when the mask admits it (DOS rules: ordinary
  // files always, hidden, system and directory entries only with their bit,
  // the volume label never).
  bool take(const WIN32_FIND_DATAA& data, DirEntry& entry) const {
    std::uint32_t attrs = static_cast<std::uint32_t>(data.dwFileAttributes) & kDosBits;
    if ((attrs & kAttrVolume) != 0) return false;
    std::uint32_t special = attrs & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~mask) != 0) return false;
    entry.name = data.cFileName;
    entry.attributes = attrs;
    entry.dos_date_time = pack_write_time(data.ftLastWriteTime);
    entry.size = static_cast<std::uint32_t>(data.nFileSizeLow);
    return true;
  }

  bool next(DirEntry& entry) {
    if (handle == INVALID_HANDLE_VALUE) return false;
    WIN32_FIND_DATAA data;
    while (::FindNextFileA(handle, &data)) {
      if (take(data, entry)) return true;
    }
    return false;
  }

  void close() {
    if (handle != INVALID_HANDLE_VALUE) {
      ::FindClose(handle);
      handle = INVALID_HANDLE_VALUE;
    }
  }
};

DirSearchState::DirSearchState() : impl_(std::make_unique<Impl>()) {}

DirSearchState::~DirSearchState() { impl_->close(); }

bool DirSearchState::find_first(std::string_view dos_pattern, std::uint32_t attributes,
                                DirEntry& entry) {
  impl_->close();
  impl_->mask = attributes;
  std::string pattern(native_path(dos_pattern));
  // A pattern that ends in a separator names no entry.
  if (pattern.empty() || pattern.back() == '\\' || pattern.back() == '/') return false;
  WIN32_FIND_DATAA data;
  impl_->handle = ::FindFirstFileA(pattern.c_str(), &data);
  if (impl_->handle == INVALID_HANDLE_VALUE) {
    // Nothing that matches is no failure; a missing directory is.
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES) {
      note_system_error(static_cast<int>(code));
    }
    return false;
  }
  if (impl_->take(data, entry)) return true;
  return impl_->next(entry);
}

bool DirSearchState::find_next(DirEntry& entry) { return impl_->next(entry); }

void DirSearchState::find_close() { impl_->close(); }

bool entry_exists(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  return ::GetFileAttributesA(without_trailing_backslash(dos_path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::string_view dos_path) {
  if (dos_path.empty()) return false;
  DWORD attrs = ::GetFileAttributesA(without_trailing_backslash(dos_path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool delete_file(std::string_view dos_path, int* error) {
  std::string path(native_path(dos_path));
  if (!::DeleteFileA(path.c_str())) {
    const DWORD code = ::GetLastError();
    note_system_error(static_cast<int>(code));
    if (error) *error = dos_error_from_win32(code, true);
    return false;
  }
  return true;
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING refuses an existing target
// (ERROR_ALREADY_EXISTS, reported as 5) and moves within the volume only.
bool rename_no_replace(std::string_view from, std::string_view to, int* error) {
  const std::string native_from(native_path(from));
  const std::string native_to(native_path(to));
  if (!::MoveFileExA(native_from.c_str(), native_to.c_str(), 0)) {
    if (error) *error = dos_error_from_win32(::GetLastError(), true);
    return false;
  }
  return true;
}

bool make_directory(std::string_view dos_path) {
  return ::CreateDirectoryA(without_trailing_backslash(dos_path).c_str(), nullptr) != 0;
}

}  // namespace qv::platform
