// The platform seam: everything the program needs from the operating system.
//
// Each platform folder (platform/posix, platform/win32) implements this header
// once, but for the file handles (File, TextFile, DirSearchState and the file
// and directory functions), which platform/files.cpp passes to the one file
// system seam, platform/env.h; each platform folder implements that too. The
// rest of the program never calls the operating system directly, so the
// formats, the log and the mover are the same on every build.
//
// Paths passed in are in DOS form as the configuration gives them: upper-case,
// with '\' as separator. The POSIX layer treats '\' as a separator and finds
// existing files and directories whatever the case of their names (an exact
// match first); names it creates are written as the program gives them, and
// the program gives them as new_name_path spells them.
//
// Error numbers follow the DOS table where a meaning matches: no such file 2,
// no such path 3, too many files 4, access denied or a directory 5, bad handle
// 6, read failure 100, write failure 101, read-only file system 150.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// ---------------------------------------------------------------- identity

// The long tag names the platform of the build: it opens the banner and tags
// the start entry of the log.
const char* long_tag();

// ---------------------------------------------------------------- console

// Prepares the console (terminal detection). Called once at start-up.
void console_setup();
// True when standard output is a terminal: only then are colours and cursor
// control sequences written.
bool console_is_terminal();
// Writes text to standard output. A failed write is a run-time error (101).
void console_write(std::string_view text);
// Writes text and a line end.
void console_write_line(std::string_view text);
// Sets the foreground text colour (0-15, PC palette), keeping the background.
// Does nothing when the console is not a terminal.
void console_set_color(int color);
// Remembers the cursor position / puts the cursor back there. Do nothing
// when the console is not a terminal.
void console_save_cursor();
void console_restore_cursor();

// ---------------------------------------------------------------- I/O result

// The pending I/O result: the error number of the last failed checked file
// operation (text files, file_exists), 0 when none failed since it was last
// taken. take_io_result reads and clears it.
int take_io_result();
void set_io_result(int code);

// Maps an errno value to the DOS-style number of the table above. `writing`
// selects 101 rather than 100 for generic I/O failures.
int dos_error_from_errno(int err, bool writing = false);

// ---------------------------------------------------------------- system errors

// Why the last failed file operation failed, in the operating system's own
// terms: the code of the system (errno on POSIX, the Windows error code on
// Win32) that File, TextFile and delete_file met when they last failed, 0
// when none failed since clear_system_error. A failure without a system
// code (a read that ends early at the end of a file) leaves it alone. It
// lets the program say what went wrong ("No space left on device") where
// a message base gives only its status.
int last_system_error();
void clear_system_error();
// Sets it, for failures the platform layer meets elsewhere.
void note_system_error(int code);
// The system's text for such a code, without a line end: "No space left on
// device". Empty for 0.
std::string system_error_text(int code);

// ---------------------------------------------------------------- paths

// Turns a DOS-form path into a native one: '\' becomes the native separator,
// and every component that exists under another letter case is replaced by
// the existing name (an exact match is preferred). Components that do not
// exist are kept as given, so a file created under the result gets the name
// the program gave.
std::string native_path(std::string_view dos_path);
// The configuration file named on the command line is the sysop's own,
// not a file in a spool: a symbolic link in its place that root or the
// running user made (nobody else can make one that belongs to them) leads
// to the file it names, which this gives; any other path as it is.
std::string sysop_config_path(std::string_view dos_path);
// Forgets the directories that path look-ups remember. A process that
// changes its working directory calls it, since relative paths then lead
// elsewhere.
void forget_resolved_paths();
// Expands a relative path to a full one, in DOS form (with '\' separators).
std::string full_path(std::string_view dos_path);
// The path under which the program creates a file or directory that does
// not exist yet: dos_path with its last component spelled the platform's
// way. `like` is the name, as stored, of an existing file the new one goes
// with (another file of the same area), or empty.
//   POSIX: as Linux FidoNet tools write and look for names, the last
//   component in lower case (letters A to Z); with `like`, in its case:
//   the part before the first '.' and the part behind it each take the
//   spelling of that part of `like` when they are the same word, otherwise
//   upper case when that part of `like` has capitals and no small letters,
//   lower case else.
//   Windows: dos_path as given.
std::string new_name_path(std::string_view dos_path, std::string_view like = {});

// ---------------------------------------------------------------- files

enum class Access { read, write, read_write };
enum class Sharing {
  none,        // no sharing bits: other processes are not restricted here
  deny_write,  // other processes may read the file but not write it
  // others may read and write it as well, in every build: a file that
  // several runs keep records in, whose updates a lock orders
  // (lock_updates); on Win32 "none" would keep it for one open alone
  full
};

class EnvFile;
class EnvDirSearch;

// A binary file with an error state, opened through the file system in use
// (platform/env.h). Every failing operation stores a DOS-style error number
// in error(); it stays until clear_error(). Operations on a file in the
// error state still run.
//
// Sharing requests are kept with advisory open-file-description locks on
// POSIX and with the sharing modes of the system on Windows: a file opened
// with deny_write cannot be opened for writing by another open, and a file
// open for writing cannot be opened with deny_write. Such a conflict fails
// the open with error 5.
class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file. False (and error()) on failure.
  bool open(std::string_view dos_path, Access access, Sharing sharing);
  // Creates the file, or empties an existing one, open for reading and
  // writing with full sharing.
  bool create(std::string_view dos_path);
  // Creates a file that does not exist yet, open for reading and writing
  // with full sharing (it may also be renamed while it is open), under the
  // name as given: the caller knows (from a listing of the directory) that
  // no file of that name exists in any letter case. An existing file of
  // exactly that name is left alone and the creation fails (error 5).
  bool create_new(std::string_view dos_path);
  bool is_open() const;
  void close();

  // Reads up to count bytes at the position; returns the bytes read. A read
  // that ends early at the end of the file sets error 100.
  std::size_t read(void* buffer, std::size_t count);
  // Writes count bytes at the position, extending the file. A short write
  // sets error 101 (or the mapped errno).
  std::size_t write(const void* buffer, std::size_t count);
  bool seek(std::int64_t position);
  std::int64_t tell();
  std::int64_t size();
  // Cuts the file at the current position.
  bool truncate();
  // Puts what was written on the disk (platform/env.h, EnvFile::sync).
  // Succeeds at once when syncing is switched off.
  bool sync();

  // Marks the file busy the way other mail programs on this platform do: a
  // write lock on its first byte, held until the file is closed. When another
  // program holds a conflicting lock, tries again for up to wait_seconds.
  // False (error 5) when the file stayed busy. The file must be open for
  // writing (else false with the mapped error, 6 on POSIX). On POSIX the
  // environment variable QUORVEL_BUSY_WAIT (whole seconds, 0 to 3600)
  // replaces wait_seconds when it is set to such a number.
  bool lock_first_byte(int wait_seconds);

  // The update lock of a file that several runs keep records in: an
  // exclusive lock on a byte far behind any content, which no other open of
  // the file (in this process or another) holds at the same time. Reading
  // and writing the file stay open to everybody; the lock only orders the
  // updates. Tries again for up to wait_seconds while another open holds
  // it; false (error 5) when it stayed taken. Released by unlock_updates,
  // by closing the file, or when the process ends, also when it is killed.
  bool lock_updates(int wait_seconds);
  void unlock_updates();

  int error() const { return error_; }
  void clear_error() { error_ = 0; }
  void set_error(int code) { error_ = code; }

 private:
  // Takes the result of an operation: false (and the error kept) unless 0.
  bool took(int code);
  std::unique_ptr<EnvFile> file_;
  int error_ = 0;
  std::int64_t position_ = 0;
};

// A text file read line by line, created or appended to. Failures set the
// pending I/O result (set_io_result) and give false; lines are bytes.
// Writes go to the file at once (nothing is held back in the program).
class TextFile {
 public:
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool open_read(std::string_view dos_path);
  bool create(std::string_view dos_path);  // an existing file is emptied
  // Opens for appending, creating the file when it is missing: every write
  // goes to the end of the file as it is at that moment, so that two
  // processes appending to one file keep each other's lines, also when the
  // file was created by one of them a moment ago.
  bool append(std::string_view dos_path);
  bool is_open() const;
  // Reads one line of at most max_length bytes; the rest of a longer line is
  // dropped. A line ends at LF, CR LF or CR, or at the end of the file.
  // False at the end of the file (nothing left) or on a read failure (then
  // the pending I/O result is set).
  bool read_line(std::string& line, std::size_t max_length = 255);
  bool write(std::string_view text);
  bool close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- directories

// DOS attribute bits.
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrVolume = 0x08;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;            // the entry's name as stored
  std::uint32_t attributes = 0;
  std::uint32_t dos_date_time = 0;  // packed: date in the low word, time high
  std::uint32_t size = 0;           // bytes, cut to 32 bits
};

// A directory search by DOS wildcard pattern ('*' and '?', matched without
// regard to letter case) and attribute mask, under the DOS rules: ordinary
// files always qualify, hidden, system and directory entries only when their
// bit is in the mask, the volume label never on this platform. Names that
// begin with '.' count as hidden, except the "." and ".." entries, which
// qualify as directories.
class DirSearchState {
 public:
  DirSearchState();
  ~DirSearchState();
  DirSearchState(const DirSearchState&) = delete;
  DirSearchState& operator=(const DirSearchState&) = delete;

  // pattern: a directory path followed by a name pattern ("C:\MAIL\*.MSG").
  bool find_first(std::string_view dos_pattern, std::uint32_t attributes, DirEntry& entry);
  bool find_next(DirEntry& entry);
  void find_close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when an entry (file or directory) of that name exists. Leaves the
// pending I/O result alone.
bool entry_exists(std::string_view dos_path);
// True when a directory of that name exists.
bool is_directory(std::string_view dos_path);
// Deletes a file; false (with errno mapped in *error when given) on failure.
bool delete_file(std::string_view dos_path, int* error = nullptr);
// Creates one directory; false when it fails (also when it exists).
bool make_directory(std::string_view dos_path);
// Gives the file `from` the name `to` in the same directory, in one step,
// unless an entry named `to` exists: an existing entry is never replaced.
// False on failure (with the DOS-style number in *error when given: 5 when
// `to` exists, 2 when `from` is missing), and then both names are as they
// were. Names are taken as given (the directory part found as native_path
// finds it).
bool rename_no_replace(std::string_view from, std::string_view to, int* error = nullptr);
// Gives the file `from` the name `to` in the same directory, in one step,
// over a file named `to` when there is one: whoever opens `to` finds the old
// file or the new one, whole. False on failure (with the DOS-style number in
// *error when given), and then both names are as they were.
bool replace_file(std::string_view from, std::string_view to, int* error = nullptr);
// Puts the names made, renamed and deleted in the directory on the disk
// (platform/env.h). True when syncing is off.
bool sync_directory(std::string_view dos_directory);
// Puts the bytes of the named files of the directory on the disk, as a sync
// of each would (platform/env.h). True when syncing is off.
bool sync_files(std::string_view dos_directory, const std::vector<std::string>& names);
// How long an area that another program (or another run) holds is waited
// for: default_seconds, or QUORVEL_BUSY_WAIT when it is set to a whole
// number of seconds from 0 to 3600 (0 tries once; any other value is
// ignored).
int busy_wait_seconds(int default_seconds);
// True when a system error code (last_system_error) says that an open was
// refused because another open holds the file: its sharing request.
bool sharing_conflict(int system_error);
// True when a system error code (last_system_error) says that a file was
// refused as one the spool's owner could have planted: a symbolic link (the
// file itself, or another user's on the way), no regular file (a FIFO, a
// device), a file with more than one link, or one that belongs to neither
// the owner of its directory nor the user the program runs as. The open
// gave error 5; system_error_text names the file and the reason. (POSIX;
// never on Windows.)
bool refused_file(int system_error);

// Syncing can be switched off for the whole process (SYNC NO): File::sync,
// sync_directory and sync_files then do nothing and succeed. On by default.
void set_syncing(bool on);
bool syncing();

// ---------------------------------------------------------------- owners

// True when the program runs with root's rights (POSIX: effective user id
// 0). Never on Windows.
bool running_as_root();
// The user that owns the entry at dos_path or, when it is not there, its
// nearest existing parent directory: the user's id and name (the id as
// text when the system knows no name for it), and the native path of the
// entry looked at. False when nothing is found (always on Windows).
bool owner_of(std::string_view dos_path, std::uint32_t& uid, std::string& name,
              std::string& native);

// ---------------------------------------------------------------- clock

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
LocalTime local_time();

// ---------------------------------------------------------------- process

void set_arguments(int argc, char** argv);
// Number of arguments after the program name.
int argument_count();
// Argument i (1-based); empty when missing.
std::string argument(int i);

// Another program, started directly (never through a command shell) with
// an argument vector: words[0] is the program (a path, or a name looked for
// along the system's search path when it has no separator), the others its
// arguments, each passed as one argument whatever it holds. Standard input
// is empty; standard output and error are the console's. It is waited for
// at most time_limit_ms; one that runs longer is ended (with the programs
// it started, where the system can tell them).
struct ProgramRun {
  enum class Status { exited, not_started, timed_out, not_supported };
  Status status = Status::not_started;
  int exit_code = -1;     // exited: its exit code (POSIX: 128 + the signal that ended it)
  int system_error = 0;   // not_started: the system's reason
};
ProgramRun run_child_program(const std::vector<std::string>& words, int time_limit_ms);
// True when run_child_program could start the program: it names (or the
// search path leads to) a regular file that may be run.
bool program_runnable(const std::string& program);
// The directory for short-lived files of this process (POSIX: $TMPDIR or
// /tmp; Windows: the user's temporary directory), and this process's number.
std::string temp_directory();
int process_id();

// Exit handlers, run by exit_process: the current handler is taken (the slot
// is emptied) and called, as long as the slot holds one; a handler that puts
// a saved handler back makes the chain go on.
using ExitHandler = void (*)();
ExitHandler exit_handler();
void set_exit_handler(ExitHandler handler);

// The error state of a run-time error, seen by the exit handlers. `active`
// is the error address: set while the process ends through a run-time error;
// a handler clears it when it has reported the error itself.
struct RuntimeErrorState {
  bool active = false;
  int number = 0;
  const char* file = nullptr;  // source position when known
  int line = 0;
  std::uint32_t address = 0;   // code address when no source position is known
};
RuntimeErrorState& runtime_error_state();

// Ends the process with the exit code after running the exit handlers. When
// a run-time error is still active after them, the platform's own message
// ("Runtime error N at FILE:LINE.") is written first.
[[noreturn]] void exit_process(int code);
// Ends the process through a run-time error with this number at this source
// position.
[[noreturn]] void runtime_error(int number, const char* file, int line);

}  // namespace qv::platform

// Raises a run-time error at the caller's source position.
#define QV_RUNTIME_ERROR(number) ::qv::platform::runtime_error((number), __FILE__, __LINE__)
