// The parts of the Win32 file system (platform/env.h) that live in the units
// beside files.cpp: error numbers, the locks of an open file, the directory
// search and the name operations. The int ones give 0 or a DOS-style error
// number and note the system's code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/env.h"

namespace qv::platform {

// The DOS-style number of a Win32 error code (files.cpp).
int dos_error_from_win32(DWORD code, bool writing);

// area_lock.cpp, update_lock.cpp
int win32_lock_first_byte(HANDLE file, int wait_seconds);
int win32_lock_updates(HANDLE file, int wait_seconds);
void win32_unlock_updates(HANDLE file);

// dir_search.cpp
std::unique_ptr<EnvDirSearch> win32_dir_search();
bool win32_entry_exists(std::string_view dos_path);
bool win32_is_directory(std::string_view dos_path);
int win32_delete_file(std::string_view dos_path);
int win32_make_directory(std::string_view dos_path);
// MoveFileEx with these flags (0: never over an existing file).
int win32_rename(std::string_view from, std::string_view to, DWORD flags);

}  // namespace qv::platform
