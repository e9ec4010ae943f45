#include "mover/failure_report.h"

#include "msgbase/area_open.h"
#include "msgbase/area_notes.h"
#include "msgbase/busy_wait.h"
#include "msgbase/message_limits.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

ShortString failure_detail(const ShortString& what, std::int32_t status) {
  ShortString text = what;
  if (status != kNoStatus) text = text + ", status " + int_to_text(status);
  if (const int code = platform::last_system_error()) {
    text = text + ": " + ShortString(platform::system_error_text(code));
  }
  return text;
}

void report_failure(const ShortString& what, std::int32_t status) {
  if (LogFile* log = the_log()) log->show('?', kShortTag, failure_detail(what, status));
}

ShortString id_for_message(const ShortString& id) {
  if (id.empty() || area_kind_of(id) != AreaKind::unknown) return id;
  return id + " (an area identifier starts with J, S or M)";
}

namespace {

// A log entry is one line of at most 255 characters: the mark, a blank, the
// time stamp (18 characters), a blank, the tag and a blank come first.
constexpr std::size_t kStampLength = 18;

std::size_t entry_room() {
  const std::size_t in_front = 2 + kStampLength + 1 + std::string_view(kShortTag).size() + 1;
  return ShortString::kMaxLength - in_front;
}

}  // namespace

ShortString unreadable_message_text(const ShortString& area_id, std::int32_t number,
                                    std::int32_t status) {
  const ShortString head = ShortString("Cannot read message ") + int_to_text(number) + " of ";
  ShortString tail = ShortString(", status ") + int_to_text(status);
  if (status == kStatusMessageTooLarge) tail = tail + ": " + message_too_large_reason();
  ShortString area = area_id;
  const std::size_t room = entry_room();
  if (head.size() + area.size() + tail.size() > room) area.cut(room - head.size() - tail.size());
  return head + area + tail;
}

void report_unreadable_message(LogFile& log, const ShortString& area_id, std::int32_t number,
                               std::int32_t status) {
  ShortString text = unreadable_message_text(area_id, number, status);
  // A message file refused as one the spool's owner planted (a link, a
  // hard link, another owner's) says which and why.
  if (const int code = platform::last_system_error(); platform::refused_file(code)) {
    text = text + ": " + ShortString(platform::system_error_text(code));
    platform::clear_system_error();
  }
  log.show('?', kShortTag, text);
}

void log_busy_wait(LogFile& log, const ShortString& area_id) {
  const std::int64_t ms = take_busy_wait_ms();
  if (ms > 0) {
    const std::int64_t tenths = (ms + 50) / 100;
    log.note('i', kShortTag,
             "Waited " + int_to_text(static_cast<std::int32_t>(tenths / 10)) + "." +
                 int_to_text(static_cast<std::int32_t>(tenths % 10)) + " s for " + area_id +
                 ", busy with another program or run");
  }
  // An area left out of order by a killed run or a full disk, put right by
  // its open.
  const ShortString mended = take_area_mended();
  if (!mended.empty()) {
    log.note('i', kShortTag, area_id + " did not agree with its index; mended: " + mended);
  }
}

}  // namespace qv
