// The fault layer: a file system (platform/env.h) over the one in use that
// fails chosen operations, kills the process at a chosen moment, counts
// what it sees and records every change it passes on. For tests.
//
// The environment variable QUORVEL_FAULTS, read once at the first file
// operation, names file operations of this process that are to fail, or a
// moment at which the process is to be killed. Without the variable (or
// with it empty) nothing changes and nothing is counted.
//
//   QUORVEL_FAULTS = item { "," item }
//   item           = "count" | "trace" | action [ "@" text ] ":" number [ "+" ]
//   action         = "open" | "create" | "read" | "write" | "truncate"
//                  | "delete" | "rename" | "sync" | "kill"
//
// An action item counts the operations of its kind on files whose native
// path (as the file layer opens it, after the DOS path has been turned into
// a native one) contains `text`, letters A to Z compared without regard to
// case (new names are made in lower case here, while the program and the
// plans name them in capitals), every file when "@text" is left out. The
// count starts at 1 and covers the whole run. The operation with that
// number fails; with "+" it and every later matching operation fails, as on
// a disk that stays full. Each item keeps its own count.
//
//   open      opening an existing file (binary or text)       error 5  (EACCES)
//   create    creating or emptying a file                     error 5  (EACCES)
//   read      one read: a binary read returns only the first
//             half of the bytes asked for and then reports the
//             end of the file; a text file read fails        error 100
//   write     one write: nothing is written (full disk)       error 101 (ENOSPC)
//   truncate  cutting a file at its position: the size stays  error 101 (EIO)
//   delete    deleting a file: the file stays                 error 5  (EACCES)
//   rename    giving a file a new name, also over another file
//             (matched by the new name): both names stay as
//             they were                                       error 5  (EACCES)
//   sync      putting a file's bytes or a directory's names
//             on the disk (matched by the file's or the
//             directory's path): nothing is synced           error 100 (EIO)
//   kill      the process raises SIGKILL right before the
//             number-th mutation (create, write, truncate,
//             delete or rename) of a matching file, which then
//             does not happen; "+" is not allowed
//
// "count" writes the number of mutations (and of opens and reads) to
// standard error when the process ends through exit, also after a fatal
// message or a run-time error (not when it is killed):
//   quorvel faults: 1234 mutations (create 5, write 1100, truncate 60, delete 69, rename 0), 300 opens, 900 reads, 12 listings, 3 syncs
// "trace" writes one line per mutation to standard error as it happens,
// numbered among all mutations of the run:
//   quorvel faults: #17 write INBOX.SQI
// Before a planned kill one line names the moment, numbered the same way:
//   quorvel faults: kill before #17 write INBOX.SQI
// So "kill:N" with N from 1 to the count of a fault-free run reaches every
// moment between two mutations of that run.
//
// "syncs" counts the syncs of files and of directories (a sync of several
// files at once counts once, as it is one call on Linux).
//
// Recording. When QUORVEL_RECORD names a file, every file-system change that
// succeeds is appended to it as it happens, with the syncs and the opens
// that say which file a change goes to, so that a test can build every state
// a crash of the system may leave (tests/testutil/crash_states.h). Each
// record is a line of words ended by LF, then the native paths it names,
// each on a line of its own, and for a write its bytes and an LF:
//   cwd                    PATH (the working directory, first)
//   open H / create H / new H / append H    PATH (H: a number per open)
//   write H OFFSET LEN     then LEN bytes (an append at the offset it took)
//   truncate H SIZE,  sync H,  close H
//   delete  PATH;  rename / replace  FROM TO;  mkdir  PATH;  syncdir  PATH
//   syncfiles N            DIR and the N files' paths
// "create" is a file made or emptied, "new" a file that was not there.
// Each record is handed to the system as soon as it is written, so that a
// killed run leaves every record before its last.
//
// Console output does not go through the file layer and is never counted.
// Directory searches, existence tests and the making of directories are not
// counted either. A text that cannot be read ends the process at once
// (SIGABRT) with a line on standard error, so that a mistyped plan never
// passes for a clean run.
//
// Example: QUORVEL_FAULTS="write@OUT.SQI:2,delete:1+" makes the second write
// to any file whose path contains OUT.SQI fail, and every file deletion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {
class Env;
}

namespace qv::platform::faults {

// True when a plan is in force or a record is kept. Reads the environment
// on the first call.
bool active();

// The fault layer over `base`, the file system in use (platform/env.h,
// env() puts it there while active() holds).
Env& layer_over(Env& base);

// A file system reads a directory on its own (to find a name whatever its
// letter case, say): counted (with "count"), never failed.
void listed();

// Replaces the plan by the one the text describes, as if it had been given
// in QUORVEL_FAULTS, and resets every count; "" removes it. False, with no
// plan in force, when the text cannot be read. For tests inside one process.
bool configure(std::string_view text);

struct Counts {
  std::int64_t opens = 0;
  std::int64_t reads = 0;
  std::int64_t creates = 0;
  std::int64_t writes = 0;
  std::int64_t truncates = 0;
  std::int64_t deletes = 0;
  std::int64_t renames = 0;
  std::int64_t listings = 0;  // directories read (listed or searched for a name)
  std::int64_t syncs = 0;     // files and directories put on the disk
  std::int64_t mutations() const { return creates + writes + truncates + deletes + renames; }
};
// The operations seen since the plan came into force.
Counts counts();

}  // namespace qv::platform::faults
