/*
 * Compares a directory tree at two moments. A caller ages the files, takes one picture, lets
 * something run, takes another and gets the differences as text. Ageing must come before the first
 * picture, because the times it sets are part of the state compared.
 */
#include "tests/testutil/file_tree.h"

#include <chrono>

#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace fs = std::filesystem;

void age_files(const std::string& dir) {
  const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), then);
  }
}

FileTree file_tree(const std::string& dir) {
  FileTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    FileState state;
    state.directory = entry.is_directory();
    // A directory keeps the default time, so one touched only because an entry inside it came or
    // went does not itself count as changed.
    if (!state.directory) {
      state.bytes = read_file(entry.path().string());
      state.modified = fs::last_write_time(entry.path());
    }
    tree[fs::relative(entry.path(), dir).string()] = state;
  }
  return tree;
}

std::string tree_changes(const FileTree& before, const FileTree& after) {
  std::string changes;
  for (const auto& [name, state] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      changes += "removed " + name + "\n";
    } else if (it->second.bytes != state.bytes) {
      changes += "bytes changed " + name + "\n";
    } else if (!(it->second == state)) {
      // The bytes are equal here, so the time or the directory flag differs, as after a rewrite
      // with the same content.
      changes += "written " + name + "\n";
    }
  }
  for (const auto& [name, state] : after) {
    if (!before.count(name)) changes += "added " + name + "\n";
  }
  return changes;
}

}  // namespace qv::test
