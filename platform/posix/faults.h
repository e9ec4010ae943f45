// Fault injection in the POSIX file layer, for tests.
//
// The environment variable QUORVEL_FAULTS, read once at the first file
// operation, names file operations of this process that are to fail, or a
// moment at which the process is to be killed. Without the variable (or
// with it empty) nothing changes and nothing is counted.
//
//   QUORVEL_FAULTS = item { "," item }
//   item           = "count" | "trace" | action [ "@" text ] ":" number [ "+" ]
//   action         = "open" | "create" | "read" | "write" | "truncate"
//                  | "delete" | "rename" | "kill"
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
//   rename    giving a file a new name (matched by the new
//             name): both names stay as they were            error 5  (EACCES)
//   kill      the process raises SIGKILL right before the
//             number-th mutation (create, write, truncate,
//             delete or rename) of a matching file, which then
//             does not happen; "+" is not allowed
//
// "count" writes the number of mutations (and of opens and reads) to
// standard error when the process ends through exit, also after a fatal
// message or a run-time error (not when it is killed):
//   quorvel faults: 1234 mutations (create 5, write 1100, truncate 60, delete 69, rename 0), 300 opens, 900 reads
// "trace" writes one line per mutation to standard error as it happens,
// numbered among all mutations of the run:
//   quorvel faults: #17 write INBOX.SQI
// Before a planned kill one line names the moment, numbered the same way:
//   quorvel faults: kill before #17 write INBOX.SQI
// So "kill:N" with N from 1 to the count of a fault-free run reaches every
// moment between two mutations of that run.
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

namespace qv::platform::faults {

enum class Op { open, create, read, write, truncate, remove, rename };

// True when a plan is in force. Reads the environment on the first call.
bool active();

// Called by the file layer right before it performs `op` on the file. Gives
// 0 when the operation is to go ahead, otherwise the errno value with which
// it fails. A planned kill ends the process inside this call.
int before(Op op, const std::string& native_path);
// The same for an open file, named by its descriptor (see opened).
int before(Op op, int fd);

// The file layer names its open descriptors, so that reads, writes and
// truncations can be matched by path.
void opened(int fd, const std::string& native_path);
// The file layer reads a directory: counted (with "count"), never failed.
void listed();
void closed(int fd);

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
  std::int64_t mutations() const { return creates + writes + truncates + deletes + renames; }
};
// The operations seen since the plan came into force.
Counts counts();

}  // namespace qv::platform::faults
