// File and directory helpers the formats use to find, create, rename and
// delete their files, all through the entries of msgbase/stream.h. They never
// fail loudly.
#pragma once

#include "support/short_string.h"

namespace qv {

// True when path (a directory) lists any entry ("\*.*", every attribute).
bool directory_exists(const ShortString& path);
// True when find_first(pattern, 0x3F) finds an entry.
bool path_matches(const ShortString& pattern);
// True when a file or directory of that name exists (any letter case).
bool entry_exists(const ShortString& path);
// Deletes the file; true on success. Leaves the pending I/O result as it was.
bool delete_file(const ShortString& path);
// Gives the file `from` the name `to` (same directory) in one step, never
// over an existing entry; true on success. Leaves the pending I/O result as
// it was.
bool rename_no_replace(const ShortString& from, const ShortString& to);
// Creates one directory (a trailing '\' removed unless the path is three
// characters long). Failures are ignored.
void make_directory(const ShortString& path);
// Creates the directory and every missing parent; always true.
bool make_directory_path(const ShortString& path);
// The full path's part before its last '\'; empty when it has none.
ShortString directory_of(const ShortString& path);

}  // namespace qv
