// The file system seam: every file, directory search and name the program
// touches goes through one Env.
//
// The platform layers implement it (platform/posix, platform/win32), the
// files held in memory implement it (msgbase/memory_files.h), and the fault
// layer wraps whichever is in use (platform/faults.h). The program itself
// uses the handles of platform.h (File, TextFile, DirSearchState and the
// free functions beside them), which pass every operation to env(); nothing
// else opens, lists, renames or deletes a file.
//
// Paths are in DOS form as platform.h describes them. Every operation that
// can fail gives 0 or the DOS-style number of its failure; an Env that meets
// a failure of the system notes the system's own code with
// note_system_error, so that the program can say what went wrong.
//
// Durability. A write is in the file as soon as it returns, for every open
// of it in every process; it is on the disk, so that it survives a power
// cut or a crash of the system, only after a sync of the file. A new name,
// a rename and a delete are on the disk only after a sync of the directory
// they were made in. Until then any of them may be lost, in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

// An open file. Positions are given with each read and write (the File
// handle keeps its position), so that nothing depends on a shared offset.
class EnvFile {
 public:
  EnvFile() = default;
  virtual ~EnvFile() = default;
  EnvFile(const EnvFile&) = delete;
  EnvFile& operator=(const EnvFile&) = delete;

  // Reads up to count bytes at `at`; `done` is set to what was really
  // read, fewer than count at the end of the file (which is no failure).
  virtual int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) = 0;
  // Writes count bytes at `at`, extending the file; `done` is set to what
  // was really written.
  virtual int write_at(std::int64_t at, const void* buffer, std::size_t count,
                       std::size_t& done) = 0;
  // Writes at the end of the file as it is at that moment, in one step, so
  // that several processes appending to one file keep each other's bytes.
  virtual int append(const void* buffer, std::size_t count) = 0;
  virtual int size(std::int64_t& bytes) = 0;
  // Cuts (or extends) the file to `bytes`.
  virtual int truncate(std::int64_t bytes) = 0;
  // Puts what was written to the file on the disk, and its size with it:
  // fdatasync on POSIX (F_FULLFSYNC where the system has it, since its
  // fsync leaves the bytes in the drive's cache), FlushFileBuffers on
  // Windows. Does nothing for files in memory.
  virtual int sync() = 0;
  // The busy mark and the update lock of platform.h (File).
  virtual int lock_first_byte(int wait_seconds) = 0;
  virtual int lock_updates(int wait_seconds) = 0;
  virtual void unlock_updates() = 0;
  // The name the file was opened under, as the system spells it.
  virtual const std::string& native_name() const = 0;
};

// A directory search by DOS wildcard pattern (platform.h, DirSearchState).
class EnvDirSearch {
 public:
  EnvDirSearch() = default;
  virtual ~EnvDirSearch() = default;
  EnvDirSearch(const EnvDirSearch&) = delete;
  EnvDirSearch& operator=(const EnvDirSearch&) = delete;

  virtual bool find_first(std::string_view dos_pattern, std::uint32_t attributes,
                          DirEntry& entry) = 0;
  virtual bool find_next(DirEntry& entry) = 0;
  virtual void find_close() = 0;
};

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Opens an existing file with the access and the sharing request of
  // platform.h (File::open).
  virtual int open(std::string_view dos_path, Access access, Sharing sharing,
                   std::unique_ptr<EnvFile>& file) = 0;
  // Creates the file, or empties an existing one (unless another open
  // denies writing it), open for reading and writing with full sharing.
  virtual int create(std::string_view dos_path, std::unique_ptr<EnvFile>& file) = 0;
  // Creates a file that is not there, under the name as given; an existing
  // file of exactly that name is left alone and the creation fails (5).
  virtual int create_new(std::string_view dos_path, std::unique_ptr<EnvFile>& file) = 0;
  // Opens the file for appending, writing only; a file that is missing in
  // every letter case is made, without emptying one that another process
  // made a moment ago.
  virtual int open_append(std::string_view dos_path, std::unique_ptr<EnvFile>& file) = 0;
  virtual std::unique_ptr<EnvDirSearch> dir_search() = 0;

  virtual bool entry_exists(std::string_view dos_path) = 0;
  virtual bool is_directory(std::string_view dos_path) = 0;
  virtual int delete_file(std::string_view dos_path) = 0;
  // One directory; fails when it exists.
  virtual int make_directory(std::string_view dos_path) = 0;
  // Renames within one directory, in one step, never over an existing
  // entry (5 when `to` exists, 2 when `from` is missing).
  virtual int rename_no_replace(std::string_view from, std::string_view to) = 0;
  // Renames within one directory, in one step, over the file `to` when it
  // exists: whoever opens `to` finds the old file or the new one, whole.
  virtual int replace_file(std::string_view from, std::string_view to) = 0;
  // Puts the names made, renamed and deleted in the directory on the disk
  // (POSIX: fsync of the directory; Windows: nothing, the file system
  // writes its directories through).
  virtual int sync_directory(std::string_view dos_directory) = 0;
  // Puts the named files of one directory on the disk, as a sync of each
  // would; where the system can do it for a whole file system in one call
  // (syncfs on Linux) it does so, which costs one call for any number of
  // files.
  virtual int sync_files(std::string_view dos_directory,
                         const std::vector<std::string>& names) = 0;

  // The path as the system would spell the entry (the existing name found
  // whatever its letter case, on POSIX): how the fault layer names files.
  virtual std::string native_name(std::string_view dos_path) = 0;
};

// The file system in use: the one set_env installed, or else this
// platform's own; with a fault plan in force (platform/faults.h), the fault
// layer over it.
Env& env();
// Makes `files` the file system in use (nullptr: the platform's own again).
// The caller keeps it alive while it is installed.
void set_env(Env* files);
// What set_env installed (nullptr: the platform's own).
Env* installed_env();
// This platform's own file system.
Env& system_env();

}  // namespace qv::platform
