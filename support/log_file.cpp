#include "support/log_file.h"
#include "support/paths_shown.h"

#include <string>

#include "support/strings.h"

namespace qv {

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

LogFile* g_the_log = nullptr;

}  // namespace

ShortString system_reason() {
  const int code = platform::last_system_error();
  if (code == 0) return {};
  return ": " + ShortString(platform::system_error_text(code));
}

void console_warning(const ShortString& text) {
  platform::console_write_line(("Warning: " + text).view());
}

void console_fatal(const ShortString& text) {
  platform::console_write_line(("Error: " + text).view());
  platform::exit_process(255);
}

void console_exit(const ShortString& text, int exit_code) {
  platform::console_write_line(text.view());
  platform::exit_process(exit_code);
}

ShortString log_stamp(const platform::LocalTime& t) {
  // Entries come many to a second: the stamp of the last second is kept.
  static platform::LocalTime last{};
  static ShortString last_stamp;
  if (!last_stamp.empty() && t.second == last.second && t.minute == last.minute &&
      t.hour == last.hour && t.day == last.day && t.month == last.month && t.year == last.year) {
    return last_stamp;
  }
  const char* month = (t.month >= 1 && t.month <= 12) ? kMonthNames[t.month - 1] : "???";
  last_stamp = two_digits(t.day) + ' ' + month + ' ' + two_digits(short_year(t.year)) + ' ' +
               two_digits(t.hour) + ':' + two_digits(t.minute) + ':' + two_digits(t.second);
  last = t;
  return last_stamp;
}

std::size_t entry_text_room(EntryForm form, std::string_view tag) {
  std::size_t in_front = 2 + kStampLength + 1 + tag.size() + 1;
  if (form == EntryForm::error) in_front += std::string_view("Error: ").size();
  if (form == EntryForm::warning) in_front += std::string_view("Warning: ").size();
  return in_front >= ShortString::kMaxLength ? 0 : ShortString::kMaxLength - in_front;
}

ShortString cut_to_fit(const ShortString& middle, std::size_t around, EntryForm form) {
  const std::size_t room = entry_text_room(form);
  ShortString cut = middle;
  cut.cut(around >= room ? 0 : room - around);
  return cut;
}

ShortString fit_entry(const ShortString& head, const ShortString& middle, const ShortString& tail,
                      EntryForm form) {
  return head + cut_to_fit(middle, head.size() + tail.size(), form) + tail;
}

LogFile::LogFile(const ShortString& file_name, bool file_enabled)
    : file_name_(file_name), file_enabled_(file_enabled) {
  if (file_name_.empty() && file_enabled_) console_warning("Log filename not defined");
  if (!file_enabled_) return;
  platform::take_io_result();
  // Opened for appending also when it is made now: two runs that start at
  // once on a new log both append, and neither writes over the other. A log
  // that is not there yet is made under the name new files get.
  const std::string name = platform::entry_exists(file_name_.view())
                               ? file_name_.str()
                               : platform::new_name_path(file_name_.view());
  platform::clear_system_error();
  if (!file_.append(name)) {
    // Said once, with the reason; the entries of the run then go to the
    // console alone.
    console_warning("Unable to create file \"" + shown_path(file_name_) + "\"" +
                    system_reason() + "; nothing is logged");
    write_failed_ = true;
    platform::take_io_result();
    return;
  }
  // The empty line separates this run's entries from the previous run's; a
  // failure here shows up with the first entry.
  file_.write("\r\n");
  platform::take_io_result();
}

LogFile::~LogFile() {
  if (file_.is_open()) file_.close();
}

// Releases what the log holds (the open file); the object itself goes with
// delete, so a log that is not on the heap may be destroyed too.
void LogFile::destroy() {
  if (file_enabled_ && file_.is_open()) file_.close();
  platform::take_io_result();
}

void LogFile::write_line(const ShortString& line) {
  // A log that could not be opened or written is warned about once.
  if (write_failed_) return;
  platform::take_io_result();
  std::string bytes = line.str();
  bytes += "\r\n";
  // The reason of a failure the entry is about stays for the entries and
  // the report after it.
  const int noted = platform::last_system_error();
  platform::clear_system_error();
  bool written = file_.write(bytes);
  if (platform::take_io_result() != 0) written = false;
  if (!written) {
    write_failed_ = true;
    console_warning("Unable to write to file " + shown_path(file_name_) + system_reason() +
                    "; nothing more is logged");
  }
  platform::clear_system_error();
  if (noted != 0) platform::note_system_error(noted);
}

ShortString LogFile::mark_entry(char mark, const ShortString& tag, const ShortString& text) const {
  return ShortString(1, mark) + ' ' + log_stamp(platform::local_time()) + ' ' + tag + ' ' + text;
}

void LogFile::show(char mark, const ShortString& tag, const ShortString& text) {
  LogFile::note(mark, tag, text);  // the file part is the same as note's
  platform::console_write_line(text.view());
}

void LogFile::write_plain(const ShortString& text) {
  if (file_enabled_) {
    write_line(text);
      platform::take_io_result();
  }
  platform::console_write_line(text.view());
}

void LogFile::note(char mark, const ShortString& tag, const ShortString& text) {
  if (!file_enabled_) return;
  write_line(mark_entry(mark, tag, text));
  platform::take_io_result();
}

void LogFile::warning(const ShortString& tag, const ShortString& text) {
  if (file_enabled_) {
    write_line("? " + log_stamp(platform::local_time()) + ' ' + tag + " Warning: " + text);
      platform::take_io_result();
  }
  console_warning(text);
}

namespace {
BeforeFatal g_before_fatal = nullptr;
}  // namespace

void set_before_fatal(BeforeFatal hook) { g_before_fatal = hook; }

void LogFile::error(const ShortString& tag, const ShortString& text) {
  if (BeforeFatal hook = g_before_fatal) {
    g_before_fatal = nullptr;
    hook();
  }
  if (file_enabled_) {
    write_line("! " + log_stamp(platform::local_time()) + ' ' + tag + " Error: " + text);
    if (file_.is_open()) file_.close();
    platform::take_io_result();
  }
  console_fatal(text);
}

void LogFile::fatal(const ShortString& tag, const ShortString& text, int exit_code) {
  if (file_enabled_) {
    write_line("! " + log_stamp(platform::local_time()) + ' ' + tag + text);
    if (file_.is_open()) file_.close();
    platform::take_io_result();
  }
  console_exit(text, exit_code);
}

LogFile* the_log() { return g_the_log; }

void set_the_log(LogFile* log) { g_the_log = log; }

}  // namespace qv
