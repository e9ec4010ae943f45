// How the POSIX layer turns DOS paths into native ones (paths.cpp), for the
// files and directory searches of this layer.
//
// native_path (platform.h) looks every component up, as given first and then
// without regard to letter case. The directories it finds whole are
// remembered, so that the next path under one of them costs no look-up of
// its directory part. Operations that open, create or delete a name try it
// as given first (native_path_as_given: the directory part looked up or
// remembered, the last component untouched), since the system call itself
// tells whether that name exists, and look further only when it does not.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace qv::platform {

// The directory part as native_path finds it (remembered where it can be),
// the last component exactly as given.
std::string native_path_as_given(std::string_view dos_path);
// native_path without the remembered directories, which it renews: for a
// retry after an operation under a remembered directory failed.
std::string resolve_fresh(std::string_view dos_path);

// The renames behind rename_no_replace, on native paths; 0 or the errno of
// the failure (EEXIST when `to` exists). The first uses the system's
// rename that refuses to replace and falls back on the second where the
// file system does not offer it: a hard link under the new name, then the
// old name removed.
int rename_native_no_replace(const std::string& from, const std::string& to);
int rename_by_link(const std::string& from, const std::string& to);

// The name operations of this layer's file system (files.cpp), on DOS
// paths; the int ones give 0 or a DOS-style error number and note the
// system's code.
bool posix_entry_exists(std::string_view dos_path);
bool posix_is_directory(std::string_view dos_path);
int posix_delete_file(std::string_view dos_path);
int posix_make_directory(std::string_view dos_path);
int posix_rename_no_replace(std::string_view from, std::string_view to);
int posix_replace_file(std::string_view from, std::string_view to);
// A directory search of this layer (dir_search.cpp).
std::unique_ptr<EnvDirSearch> posix_dir_search();

}  // namespace qv::platform
