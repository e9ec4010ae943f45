// The run's log: time-stamped entries appended to a file, with selected texts
// echoed to the console. Its `error` operation is the normal way a run ends
// on a fatal condition.
//
// Entry forms (each line ends with CR LF):
//   show/note  mark, ' ', stamp, ' ', tag, ' ', text
//   warning    "? ", stamp, ' ', tag, " Warning: ", text
//   error      "! ", stamp, ' ', tag, " Error: ", text
//   fatal      "! ", stamp, ' ', tag, text
//   write_plain  text
// The stamp is DD Mon YY HH:MM:SS in local time.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/short_string.h"
#include "support/version.h"

namespace qv {


// Console-only routines; they never write to the log file.
void console_warning(const ShortString& text);              // "Warning: " text
[[noreturn]] void console_fatal(const ShortString& text);    // "Error: " text, exit 255
[[noreturn]] void console_exit(const ShortString& text, int exit_code);

// ": " and the system's reason for the last failed file operation ("No
// space left on device"), for the end of a message; empty when none was
// noted since platform::clear_system_error.
ShortString system_reason();

// The time stamp of an entry written at `t`: DD Mon YY HH:MM:SS.
ShortString log_stamp(const platform::LocalTime& t);

// An entry is one line of at most 255 characters (ShortString::kMaxLength),
// its line end aside. These are the characters its text may take after
// what comes in front of it: the mark and a blank, the stamp, a blank, the
// tag (kShortTag unless another is given) and a blank; for an error entry
// "Error: " as well, for a warning "Warning: ".
constexpr std::size_t kStampLength = 18;
enum class EntryForm { note, warning, error };
std::size_t entry_text_room(EntryForm form = EntryForm::note,
                            std::string_view tag = kShortTag);
// The entry's text made to fit: head + middle + tail, with middle cut so
// that head and tail stay whole (middle is dropped when even they do not
// fit).
ShortString fit_entry(const ShortString& head, const ShortString& middle,
                      const ShortString& tail, EntryForm form = EntryForm::note);
// The same middle part alone, for a text of `around` more characters.
ShortString cut_to_fit(const ShortString& middle, std::size_t around,
                       EntryForm form = EntryForm::note);

class LogFile {
 public:
  // Builds the object and opens the file for appending, creating it when
  // it is missing. Each entry goes to the file as it is written.
  LogFile(const ShortString& file_name, bool file_enabled);
  virtual ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Virtual operations, in their fixed order.
  virtual void destroy();
  virtual void show(char mark, const ShortString& tag, const ShortString& text);
  virtual void write_plain(const ShortString& text);
  virtual void note(char mark, const ShortString& tag, const ShortString& text);
  virtual void warning(const ShortString& tag, const ShortString& text);
  [[noreturn]] virtual void error(const ShortString& tag, const ShortString& text);
  [[noreturn]] virtual void fatal(const ShortString& tag, const ShortString& text, int exit_code);

  const ShortString& file_name() const { return file_name_; }
  bool file_enabled() const { return file_enabled_; }

 private:
  // Writes one line (with CR LF) to the file; reports a failed write.
  void write_line(const ShortString& line);
  ShortString mark_entry(char mark, const ShortString& tag, const ShortString& text) const;

  ShortString file_name_;
  platform::TextFile file_;
  bool file_enabled_;
  // The file could not be opened, or a write failed: warned once, and
  // nothing more goes to it.
  bool write_failed_ = false;
};

// Called once by LogFile::error, right before it writes its entry and ends
// the run, and cleared before the call: what waits for the end of a batch
// is completed first (mover/move_batch.h). nullptr clears it.
using BeforeFatal = void (*)();
void set_before_fatal(BeforeFatal hook);

// The run's single log, absent until the configuration has been read.
LogFile* the_log();
void set_the_log(LogFile* log);

}  // namespace qv
