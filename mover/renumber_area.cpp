/*
 * Checks an area identifier, has the *.MSG area it names renumbered and ends the process with the
 * result on the console. An identifier that cannot be used is refused before the configuration is
 * read, and the configuration is applied before the question whether number 1 stays free. The work
 * itself is renumber_msg_area's: its status chooses the failure text, and its report supplies the
 * file to name and the counts.
 */
#include "mover/renumber_area.h"

#include "mover/config.h"
#include "mover/failure_report.h"
#include "msgbase/area_open.h"
#include "msgbase/msgdir/msgdir_high_water.h"
#include "msgbase/msgdir/msgdir_renumber.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/paths_shown.h"
#include "support/strings.h"

namespace qv {

namespace {

// An empty area has no first or last number to show. Three messages with number 1 kept free read
// "3 message(s), numbered 2 to 4".
ShortString numbers_text(const MsgRenumberReport& report) {
  if (report.messages == 0) return "no messages";
  return int_to_text(report.messages) + " message(s), numbered " + int_to_text(report.first) +
         " to " + int_to_text(report.last);
}

}  // namespace

void run_renumber(const ShortString& given_id, const ShortString& config_name) {
  // As a configuration value: upper-cased, in DOS form.
  const ShortString area_id = upper_case(given_id);
  AreaKind kind = AreaKind::unknown;
  const ShortString path = parse_area_id(area_id, kind);
  // Named on the console as it is on the disk (the command to type again
  // as it was given).
  const ShortString shown = shown_area(area_id);
  if (kind == AreaKind::jam || kind == AreaKind::squish) {
    console_fatal("Cannot renumber " + shown +
                  ": only *.MSG areas are renumbered; JAM and Squish areas keep their numbers");
  }
  if (kind != AreaKind::msg || path.empty()) {
    console_fatal("Cannot renumber " + shown + ": not an area identifier");
  }
  if (!config_name.empty()) {
    static MoverConfig config;
    read_config_file(config_name, config, nullptr);
    apply_msg_high_water(config);
  }
  // Asked after apply_msg_high_water, so that the configuration's word on high-water marks counts
  // in the answer.
  const bool keep_one_free = msg_high_water_at(add_backslash(path));

  platform::console_write_line("Renumbering " + shown);
  MsgRenumberReport report;
  const std::int32_t status = renumber_msg_area(path, keep_one_free, report);
  // Only status 0 gets past this switch. The failing cases need no break because console_fatal
  // does not return.
  switch (status) {
    case 0: break;
    case kRenumberNoDirectory:
      console_fatal("Cannot renumber " + shown + ": no such directory");
    case kRenumberTwoFiles:
      console_fatal("Cannot renumber " + shown + ": two files hold message " +
                    shown_path(report.file) + "; nothing was changed");
    case kRenumberLastReadTooLarge:
      console_fatal("Cannot renumber " + shown + ": its last-read file " + shown_path(report.file) +
                    " is larger than 128 KiB; nothing was changed");
    case kRenumberPlanDamaged:
      console_fatal("Cannot renumber " + shown + ": " + shown_path(report.file) +
                    " is no renumbering plan; nothing was changed");
    case kRenumberNotStarted:
      console_fatal("Cannot renumber " + shown + ": " + shown_path(report.file) +
                    " cannot be read or written; nothing was changed");
    case kRenumberBusy:
      console_fatal("Cannot renumber " + shown + ": another run is renumbering it");
    default:
      // A status without a case of its own is told as work begun and not finished, so a new status
      // that leaves the area unchanged needs its own case above.
      console_fatal("Renumbering " + shown + " is not finished (" + shown_path(report.file) +
                    "): quorvel --renumber " + area_id + " finishes it");
  }
  // All three counts have to be zero: an area whose files keep their names is still reported as
  // changed when reply links or last-read numbers were altered.
  if (report.renamed == 0 && report.links == 0 && report.last_reads == 0) {
    console_exit("Nothing to renumber in " + shown + ": " + numbers_text(report), 0);
  }
  console_exit(numbers_text(report) + ": " + int_to_text(report.renamed) + " renamed, " +
                   int_to_text(report.links) + " header(s) with reply links changed, " +
                   int_to_text(report.last_reads) + " last-read number(s) changed" +
                   (report.gone > 0 ? ", " + int_to_text(report.gone) + " gone meanwhile" : ""),
               0);
}

}  // namespace qv
