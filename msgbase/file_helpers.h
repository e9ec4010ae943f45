// File and directory helpers the formats use to find, create, rename and
// delete their files, all through the file system in use (platform/env.h).
// They never fail loudly.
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
// Creates the directory and every missing parent, each spelled by
// new_name_path (the last one like `like`); always true.
bool make_directory_path(const ShortString& path, const ShortString& like = {});
// The full path's part before its last '\'; empty when it has none.
ShortString directory_of(const ShortString& path);

// The path under which a file or directory that is not there yet is made:
// the last component spelled as the platform spells new names (on POSIX
// lower case, or in the case of `like`, the stored name of an existing file
// it goes with). See platform::new_name_path.
ShortString new_name_path(const ShortString& path, const ShortString& like = {});
// The name, as stored, of the first entry that the pattern finds
// (attributes 0x3F); empty when there is none.
ShortString stored_name_of(const ShortString& pattern);
// The path with its last component spelled as the existing entry of that
// name is stored (as given when there is none).
ShortString as_stored(const ShortString& path);
// Creates the directory that file_name lies in, with every missing parent,
// when it is not there. Named like files beside it when there are such (a
// JAM or Squish area's base path, as its files are spelled). Failures are
// ignored: the file's own creation reports them.
void make_directory_for(const ShortString& file_name);

}  // namespace qv
