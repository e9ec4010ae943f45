// What failed, said before the fatal message that ends a run.
//
// The fatal texts of the run are short ("unable to open messagebase -
// AREA"); in front of each the log gets one '?' entry, and the
// console the same line, that names what failed: the area, the message
// where there is one, the message base's status code, and the operating
// system's reason when a system call failed:
//
//   Cannot write message 5 of /srv/ftn/inbox to J/srv/ftn/sysop, status 8195: No space left on device
//
// The reason is the one the platform layer noted since the operation began
// (platform::clear_system_error before the operation; last_system_error
// after it), so a failure with no system call behind it gives none.
//
// A message that cannot be read is named the same way, also when
// SKIP_DAMAGED lets the run go on without it.
#pragma once

#include <cstdint>

#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "support/log_file.h"
#include "support/short_string.h"

namespace qv {

constexpr std::int32_t kNoStatus = -1;

// The text of the entry: what, then ", status S" unless status is
// kNoStatus, then ": " and the system's reason when one was noted.
ShortString failure_detail(const ShortString& what, std::int32_t status);
// Writes failure_detail as the '?' entry and its console line.
void report_failure(const ShortString& what, std::int32_t status);

// The area identifier as the console and the log show it: its kind letter
// as written and its path as it is on disk (support/paths_shown.h); a JAM
// or Squish base path takes the spelling of its .JHR or .SQD file when
// that is there. An identifier of no known kind is shown as it is.
ShortString shown_area(const ShortString& id);

// The area identifier as a fatal message names it: with the hint
// " (an area identifier starts with J, S or M)" when its first character is
// no kind letter, since such an id is almost always a path written without
// its letter. An empty id stays empty.
// The path is shown as shown_area shows it.
ShortString id_for_message(const ShortString& id);

// "Cannot read message N of AREA, status S": message N of the scanned area
// AREA (its identifier) could not be read; S is the format's status code.
// The identifier is cut where the log entry would pass 255 characters, so
// that the entry keeps its status. No system reason is added: the status
// says what the format found.
ShortString unreadable_message_text(const ShortString& area_id, std::int32_t number,
                                    std::int32_t status);
void report_unreadable_message(LogFile& log, const ShortString& area_id, std::int32_t number,
                               std::int32_t status);

// After an area was opened (or could not be): when opening it waited for
// another program or run that held it (msgbase/busy_wait.h), an 'i' entry
// "Waited S.s s for AREA, busy with another program or run"; when the open
// mended an area that disagreed with its own index (msgbase/area_notes.h),
// an 'i' entry "AREA did not agree with its index; mended: WHAT".
void log_busy_wait(LogFile& log, const ShortString& area_id);

// The text of the '#' entry that names a message a rule picked, so that
// the log says where each message went:
//   Message 3 of MINBOX: from John Doe (2:5020/100) to Sysop (2:5020/1),
//   subject "Hello", MSGID 2:5020/100 6a0b1c01
// (one line; "no MSGID" for a message without one). The subject is cut so
// that the entry keeps its MSGID; control bytes in it are shown as '?'.
ShortString picked_message_text(const ShortString& area_shown, std::int32_t number,
                                const ShortString& from_name, const FidoAddress& orig,
                                const ShortString& to_name, const FidoAddress& dest,
                                const ShortString& subject, const ShortString& msgid);

// The MSGID line's value of the open message (without "MSGID: "); empty
// when it has none.
ShortString msgid_value(MessageBase& area);

}  // namespace qv
