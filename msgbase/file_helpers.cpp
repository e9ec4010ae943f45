/*
 * Puts the platform's file calls and directory search behind path strings, for finding, making,
 * renaming and deleting entries. path_matches and stored_name_of each run a search of their own
 * and close it before returning. make_directory_for looks up a spelling to follow and leaves the
 * creation to make_directory_path, whose result does not tell whether a directory was made.
 */
#include "msgbase/file_helpers.h"

#include "msgbase/stream.h"
#include "platform/platform.h"

namespace qv {

bool path_matches(const ShortString& pattern) {
  DirSearchPtr search = new_dir_search();
  bool found = search->find_first(pattern, 0x3F);
  search->find_close();
  return found;
}

bool directory_exists(const ShortString& path) {
  ShortString pattern = path;
  pattern += path.ends_with('\\') ? "*.*" : "\\*.*";
  return path_matches(pattern);
}

bool entry_exists(const ShortString& path) { return platform::entry_exists(path.view()); }

bool delete_file(const ShortString& path) {
  // An error pending from earlier work is set aside and put back, so the caller still finds it;
  // this call's own failure shows only in the return value.
  int saved = platform::take_io_result();
  bool ok = platform::delete_file(path.view());
  platform::set_io_result(saved);
  return ok;
}

bool rename_no_replace(const ShortString& from, const ShortString& to) {
  int saved = platform::take_io_result();
  bool ok = platform::rename_no_replace(from.view(), to.view());
  platform::set_io_result(saved);
  return ok;
}

void make_directory(const ShortString& path) {
  ShortString p = path;
  // Three characters is the length of a drive root such as "C:\", which without its backslash
  // would mean the drive's current directory.
  if (p.size() != 3 && p.ends_with('\\')) p.cut(p.size() - 1);
  if (!p.empty()) platform::make_directory(p.view());
}

bool make_directory_path(const ShortString& path, const ShortString& like) {
  ShortString full(platform::full_path(path.view()));
  if (full.size() == 3) return true;  // a drive root
  if (full.ends_with('\\')) full.cut(full.size() - 1);
  // Only the levels that are missing are made, each named as new names are.
  // A directory made is in its parent only once the parent is on the disk:
  // without it a crash of the system would lose it, and every file in it.
  const auto make_level = [](const ShortString& level, const ShortString& model) {
    if (platform::is_directory(level.view())) return;
    const ShortString made = new_name_path(level, model);
    if (platform::make_directory(made.view())) {
      const std::size_t cut = made.view().find_last_of("\\/");
      if (cut != std::string_view::npos) {
        // A parent cut at position 0 is the root, whose name would otherwise come out empty.
        platform::sync_directory(cut == 0 ? ShortString("\\").view() : made.substr(0, cut).view());
      }
    }
  };
  // Parents come before children: "C:\A\B" is tried as "C:", "C:\A" and then whole. Starting at 1
  // skips the empty prefix before a leading backslash. Only the last level follows the spelling of
  // `like`.
  for (std::size_t i = 1; i < full.size(); ++i) {
    if (full[i] == '\\') make_level(full.substr(0, i), {});
  }
  make_level(full, like);
  return true;
}

ShortString new_name_path(const ShortString& path, const ShortString& like) {
  return ShortString(platform::new_name_path(path.view(), like.view()));
}

ShortString stored_name_of(const ShortString& pattern) {
  DirSearchPtr search = new_dir_search();
  ShortString name;
  if (search->find_first(pattern, 0x3F)) name = search->name;
  search->find_close();
  return name;
}

ShortString as_stored(const ShortString& path) {
  const ShortString stored = stored_name_of(path);
  const std::size_t cut = path.view().find_last_of("\\/");
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  // A found name of another length is not this name in other letter case, as can happen when the
  // last component holds a wildcard, so the path is returned as given.
  if (stored.empty() || stored.size() != path.size() - start) return path;
  return path.substr(0, start) + stored;
}

void make_directory_for(const ShortString& file_name) {
  const std::size_t cut = file_name.view().find_last_of("\\/");
  // With no directory part, or only the root, there is nothing to make.
  if (cut == std::string_view::npos || cut == 0) return;
  const ShortString directory = file_name.substr(0, cut);
  if (platform::is_directory(directory.view())) return;
  make_directory_path(directory, stored_name_of(directory + ".*"));
}

ShortString directory_of(const ShortString& path) {
  ShortString full(platform::full_path(path.view()));
  std::size_t slash = full.view().rfind('\\');
  if (slash == std::string_view::npos) return {};
  // The backslash itself is dropped, so a file directly in a drive root gives "C:".
  return full.substr(0, slash);
}

}  // namespace qv
