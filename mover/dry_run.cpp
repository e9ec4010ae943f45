#include "mover/dry_run.h"
#include "mover/failure_report.h"

#include <string>

#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// Whether a run could make the directory the file lies in when it is
// missing: the nearest level of it that exists is a directory, not
// something else in the way.
bool directory_could_be_made(const ShortString& file_name) {
  std::string_view level = file_name.view();
  for (;;) {
    const std::size_t cut = level.find_last_of("\\/");
    if (cut == std::string_view::npos || cut == 0) return true;
    level = level.substr(0, cut);
    if (platform::entry_exists(level)) return platform::is_directory(level);
  }
}

void cannot_open() {
  the_log()->error(kShortTag, ShortString("Unable to open file with last msgid, rc=") +
                                  hex32(static_cast<std::uint32_t>(platform::take_io_result())));
}

}  // namespace

ShortString peek_stored_msgid(const ShortString& file_name) {
  // A run would make a missing file, and its directory with it.
  if (!file_exists(file_name) && directory_could_be_made(file_name)) return "00000000";
  platform::TextFile file;
  if (!file.open_read(file_name.view())) cannot_open();
  platform::take_io_result();
  std::string line;
  if (!file.read_line(line, ShortString::kMaxLength)) {
    if (int rc = platform::take_io_result()) QV_RUNTIME_ERROR(rc);
    line.clear();
  }
  if (!file.close()) QV_RUNTIME_ERROR(platform::take_io_result());
  return ShortString(line).substr(0, 8);
}

void check_stored_msgid_place(const ShortString& file_name) {
  if (file_exists(file_name) || directory_could_be_made(file_name)) return;
  // Opening the missing file gives the result code that creating it would.
  platform::TextFile file;
  if (!file.open_read(file_name.view())) cannot_open();
  file.close();
}

}  // namespace qv
