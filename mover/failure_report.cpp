/*
 * Words the log entries about failures, waits, mended areas and picked messages. Area identifiers
 * pass through shown_area, which finds the spelling on disk, and message fields through
 * without_control_bytes. Texts that might outgrow an entry go to fit_entry in three parts, with
 * the one that may be shortened in the middle. Some functions only build the text, others also
 * write it to the log.
 */
#include "mover/failure_report.h"

#include "msgbase/area_open.h"
#include "msgbase/area_notes.h"
#include "msgbase/busy_wait.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/paths_shown.h"
#include "support/strings.h"

namespace qv {

ShortString failure_detail(const ShortString& what, std::int32_t status) {
  ShortString text = what;
  if (status != kNoStatus) text = text + ", status " + int_to_text(status);
  // A code of 0 means no system error was noted, and the text then ends without a reason. The code
  // is read at this moment, so call this before other platform work can replace it.
  if (const int code = platform::last_system_error()) {
    text = text + ": " + ShortString(platform::system_error_text(code));
  }
  return text;
}

void report_failure(const ShortString& what, std::int32_t status) {
  // Without a log the failure is passed over in silence.
  if (LogFile* log = the_log()) log->show('?', kShortTag, failure_detail(what, status));
}

ShortString shown_area(const ShortString& id) {
  AreaKind kind;
  const ShortString path = parse_area_id(id, kind);
  if (kind == AreaKind::unknown || path.empty()) return id;
  const char* header = kind == AreaKind::jam ? ".JHR" : kind == AreaKind::squish ? ".SQD" : nullptr;
  if (header != nullptr && platform::entry_exists((path + header).view())) {
    const ShortString file = shown_path(path + header);
    // Takes off the four characters of ".JHR" or ".SQD" added above; a suffix of another length
    // would need another number here. If the disk has INBOX.JHR for J/srv/inbox, the result is
    // J/srv/INBOX.
    return id.substr(0, 1) + file.substr(0, file.size() - 4);
  }
  return id.substr(0, 1) + shown_path(path);
}

ShortString id_for_message(const ShortString& id) {
  if (id.empty()) return id;
  if (area_kind_of(id) != AreaKind::unknown) return shown_area(id);
  return id + " (an area identifier starts with " + area_letters_hint() + ")";
}

ShortString unreadable_message_text(const ShortString& area_id, std::int32_t number,
                                    std::int32_t status) {
  return fit_entry(ShortString("Cannot read message ") + int_to_text(number) + " of ", area_id,
                   ShortString(", status ") + int_to_text(status));
}

void report_unreadable_message(LogFile& log, const ShortString& area_id, std::int32_t number,
                               std::int32_t status) {
  log.show('?', kShortTag, unreadable_message_text(area_id, number, status));
}

void log_busy_wait(LogFile& log, const ShortString& area_id) {
  const std::int64_t ms = take_busy_wait_ms();
  if (ms > 0) {
    // Rounds to the nearest tenth: 1234 ms gives 12, shown as 1.2, and 1250 ms gives 13, shown as
    // 1.3. A wait under 50 ms is still logged, as 0.0.
    const std::int64_t tenths = (ms + 50) / 100;
    log.note('i', kShortTag,
             "Waited " + int_to_text(static_cast<std::int32_t>(tenths / 10)) + "." +
                 int_to_text(static_cast<std::int32_t>(tenths % 10)) + " s for " +
                 shown_area(area_id) + ", busy with another program or run");
  }
  // An area left out of order by a killed run or a full disk, put right by
  // its open.
  const ShortString mended = take_area_mended();
  if (!mended.empty()) {
    log.note('i', kShortTag, shown_area(area_id) + " did not agree with its index; mended: " + mended);
  }
}

namespace {

ShortString without_control_bytes(const ShortString& text) {
  ShortString out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each byte is replaced by one other, so the length stays and a line end inside a name cannot
    // break the entry in two.
    if (out.byte(i) < 32) out.set(i, '?');
  }
  return out;
}

}  // namespace

ShortString picked_message_text(const ShortString& area_shown, std::int32_t number,
                                const ShortString& from_name, const FidoAddress& orig,
                                const ShortString& to_name, const FidoAddress& dest,
                                const ShortString& subject, const ShortString& msgid) {
  const ShortString head = ShortString("Message ") + int_to_text(number) + " of " + area_shown +
                           ": from " + without_control_bytes(from_name) + " (" +
                           format_address(orig) + ") to " + without_control_bytes(to_name) + " (" +
                           format_address(dest) + "), subject \"";
  const ShortString tail = msgid.empty() ? ShortString("\", no MSGID")
                                         : "\", MSGID " + without_control_bytes(msgid);
  // Only the subject stands in the middle, so it is shortened before the names or the MSGID.
  ShortString text = fit_entry(head, without_control_bytes(subject), tail);
  // Holds the limit even when the names and the MSGID alone are longer than an entry.
  text.cut(entry_text_room());
  return text;
}

ShortString msgid_value(MessageBase& area) {
  ShortString line;
  if (!area.get_kludge(kMsgidPrefix, line)) return {};
  // The line comes with its prefix, which is cut off before the blanks around the value. A line
  // with nothing behind the prefix gives the same empty result as no line, and picked_message_text
  // then says "no MSGID".
  return trim(line.substr(std::string_view(kMsgidPrefix).size()));
}

}  // namespace qv
