// Everything below a directory, for tests that must show that a run wrote
// nothing: every file's bytes and modification time, and every directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace qv::test {

struct FileState {
  bool directory = false;
  std::string bytes;
  std::filesystem::file_time_type modified;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Relative path -> state, for every entry below dir.
using FileTree = std::map<std::string, FileState>;

// Sets the modification time of every file below dir a day back, so that
// any later write shows in the time even on a coarse clock.
void age_files(const std::string& dir);
FileTree file_tree(const std::string& dir);
// One line per entry that was added, removed or changed; "" when none.
std::string tree_changes(const FileTree& before, const FileTree& after);

}  // namespace qv::test
