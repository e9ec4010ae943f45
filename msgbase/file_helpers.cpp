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

bool entry_exists(const ShortString& path) { return entry_exists_entry(path); }

bool delete_file(const ShortString& path) {
  int saved = platform::take_io_result();
  bool ok = delete_file_entry(path);
  platform::set_io_result(saved);
  return ok;
}

bool rename_no_replace(const ShortString& from, const ShortString& to) {
  int saved = platform::take_io_result();
  bool ok = rename_no_replace_entry(from, to);
  platform::set_io_result(saved);
  return ok;
}

void make_directory(const ShortString& path) {
  ShortString p = path;
  if (p.size() != 3 && p.ends_with('\\')) p.cut(p.size() - 1);
  if (!p.empty()) make_directory_entry(p);
}

bool make_directory_path(const ShortString& path) {
  ShortString full(platform::full_path(path.view()));
  if (full.size() == 3) return true;  // a drive root
  if (full.ends_with('\\')) full.cut(full.size() - 1);
  for (std::size_t i = 1; i < full.size(); ++i) {
    if (full[i] == '\\') make_directory(full.substr(0, i));
  }
  make_directory(full);
  return true;
}

ShortString directory_of(const ShortString& path) {
  ShortString full(platform::full_path(path.view()));
  std::size_t slash = full.view().rfind('\\');
  if (slash == std::string_view::npos) return {};
  return full.substr(0, slash);
}

}  // namespace qv
