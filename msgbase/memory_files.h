// Files and directories held in memory, a file system of its own
// (platform/env.h): once platform::set_env has installed it, every area the
// formats open, create, list, change, rename and delete lives in a
// MemoryFiles object instead of on a disk. For tests and the fuzz targets,
// which build whole areas, run the job on them and read them back, many
// thousand times a second.
//
// Paths are in DOS form ('\' separators, '/' taken as well); empty and "."
// components are dropped and ".." goes up, so a relative path names the same
// entry as the absolute one. Names are found without regard to ASCII letter
// case and keep the spelling they were made with. The root always exists.
//
// What a file does follows the platform's files: a read that ends
// early at the end of the file gives the bytes there were and status 100, a
// file opened for reading only refuses writes (status 6), an error stays in
// `status` until reset, a file deleted or renamed while it is open keeps its
// bytes for that stream. Opening a missing file gives 2, a file in a missing
// directory 3, a directory or an existing file for kModeCreateNew 5. A file
// may hold at most kMaxFileSize bytes: a write beyond that stores nothing
// and gives 101, as a full disk would. Sharing requests are not kept (one
// process), and neither is the busy mark nor the update lock; a sync has
// nothing to do. Directory searches list "." and ".." first in every directory,
// then the entries in the order of their upper-cased names, with the
// attribute rules of the platform for ordinary files (always) and
// directories (with 0x10), each file as an archive file with its size and
// date 0; no entry is hidden, read-only or a system file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace qv {

class MemoryFiles : public platform::Env {
 public:
  static constexpr std::size_t kMaxFileSize = 16u << 20;

  MemoryFiles();
  ~MemoryFiles() override;
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // Removes every entry but the root.
  void clear();
  // Makes the directory and every missing parent (false when a file is in
  // the way).
  bool make_directories(std::string_view dos_path);
  // Stores a file with these bytes, replacing one of that name; makes the
  // missing parents. False when a directory is in the way.
  bool put(std::string_view dos_path, std::string_view bytes);
  // The bytes of a file; false when there is no file of that name.
  bool get(std::string_view dos_path, std::string& bytes) const;
  bool exists(std::string_view dos_path) const;
  // The names in a directory as they were made, in listing order (no "."
  // and ".."); empty for a missing directory.
  std::vector<std::string> names(std::string_view dos_dir) const;

  // Called with the path right before a file is made that is not there
  // (create, create_new), once for each: a test plays
  // another program that makes the same file at that moment. Cleared
  // before the call, so that what it does itself is not seen again.
  std::function<void(std::string_view dos_path)> before_create;

  // Deletes a file (a DOS error number in *error on failure).
  bool remove_file(std::string_view dos_path, int* error = nullptr);

  // The file system (platform/env.h).
  int open(std::string_view dos_path, platform::Access access, platform::Sharing sharing,
           std::unique_ptr<platform::EnvFile>& file) override;
  int create(std::string_view dos_path, std::unique_ptr<platform::EnvFile>& file) override;
  int create_new(std::string_view dos_path, std::unique_ptr<platform::EnvFile>& file) override;
  int open_append(std::string_view dos_path, std::unique_ptr<platform::EnvFile>& file) override;
  std::unique_ptr<platform::EnvDirSearch> dir_search() override;
  bool entry_exists(std::string_view dos_path) override { return exists(dos_path); }
  bool is_directory(std::string_view dos_path) override;
  int delete_file(std::string_view dos_path) override;
  int make_directory(std::string_view dos_path) override;
  int rename_no_replace(std::string_view from, std::string_view to) override;
  int replace_file(std::string_view from, std::string_view to) override;
  int sync_directory(std::string_view) override { return 0; }
  int sync_files(std::string_view, const std::vector<std::string>&) override { return 0; }
  std::string native_name(std::string_view dos_path) override { return std::string(dos_path); }

 private:
  friend struct MemoryFilesAccess;  // the files and searches it makes

  struct Entry {
    std::string name;  // the last component as made
    bool directory = false;
    std::shared_ptr<std::vector<std::uint8_t>> bytes;  // files only
  };
  using Bytes = std::shared_ptr<std::vector<std::uint8_t>>;
  using Map = std::map<std::string, Entry, std::less<>>;
  const Entry* find(std::string_view dos_path) const;
  // Opens (and with `create` makes) a file whose parent is a directory; with
  // `empty` an existing file is emptied, with `exclusive` it is refused.
  // Gives 0 or the DOS error of the failure.
  int open_file(std::string_view dos_path, bool create, bool exclusive, bool empty,
                std::shared_ptr<std::vector<std::uint8_t>>& bytes);
  // open_file behind a file of the given rights.
  int make_file(std::string_view dos_path, bool create, bool exclusive, bool empty,
                bool can_read, bool can_write, std::unique_ptr<platform::EnvFile>& file);
  // Renames `from` to `to`, over a file there when `replace` is set.
  int rename_entry(std::string_view from, std::string_view to, bool replace);
  // The entries directly in a directory, in listing order; false when it is
  // no directory.
  bool list(std::string_view dos_dir, std::vector<const Entry*>& entries) const;

  // The key of a path: every component upper-cased, each behind a '\'; the
  // root is "". `last` is set to the last component as given. Written into
  // `key`, whose room is kept from one look-up to the next.
  static void parts_of(std::string_view dos_path, std::vector<std::string_view>& parts);
  static void key_of(std::string_view dos_path, std::string& key, std::string* last = nullptr);
  // Makes the directories of the first `count` parts where they are missing.
  bool make_parts(const std::vector<std::string_view>& parts, std::size_t count);
  static std::string_view parent_key(std::string_view key);
  // Adds an entry under a key that is not there yet, with an empty file
  // unless it is a directory. The map nodes and the file storage of
  // entries that clear or a removal let go are used again, so that laying
  // out areas one after the other allocates next to nothing.
  Entry& add(std::string_view key, std::string_view name, bool directory);
  void let_go(Map::iterator it);

  Map entries_;
  std::vector<Map::node_type> spare_nodes_;
  std::vector<Bytes> spare_bytes_;
  mutable std::string key_;  // the key of the current look-up
  std::string other_key_;    // a second one, where an operation needs two
  std::vector<std::string_view> parts_;  // the parts of the path being made
  std::vector<const Entry*> listing_;    // a directory search's entries
};

}  // namespace qv
