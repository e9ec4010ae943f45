#include "mover/scan_start.h"

#include "mover/config.h"
#include "mover/dry_run.h"
#include "mover/scan.h"
#include "msgbase/message_base.h"
#include "support/log_file.h"
#include "support/version.h"

namespace qv {

ScanStart decide_scan_start(const MoverConfig& config, MessageBase& area,
                            const ShortString& msgid_file) {
  LogFile& log = *the_log();
  std::int32_t start = 1;
  bool scan_all = false;
  bool found_next = false;

  // The dry run with --all looks at every message, wherever the stored
  // position stands.
  if (config.use_last_read && !config.from_start) {
    start = area.get_lastread(config.user_number);
    if (start == 0 && !config.dry_run) area.set_lastread(config.user_number, 0);
    if (start == -1 || start == 0) {
      scan_all = true;
      log.note('i', kShortTag, "store lastread msgnumber = 0, then scan all messages");
    } else {
      area.seek_from(start);
      // With no message at or after the stored number there is nothing to
      // read; that counts as a failed read, whatever the format.
      if (!area.has_current() || !area.read_message()) {
        start = 1;
        log.note('i', kShortTag, "OpenMessage(LastRead) failed => scanning from 1st msg");
      } else {
        ShortString stored = config.dry_run ? peek_stored_msgid(msgid_file)
                                            : read_stored_msgid(msgid_file);
        const bool same = same_message(area, stored);
        area.close_message();
        if (!same) {
          scan_all = true;
          log.note('i', kShortTag, "store MSGiD <> new MSGiD => scan all messages");
        } else {
          area.seek_next();
          start += 1;
          if (area.has_current()) {
            found_next = true;
            log.note('i', kShortTag, "store MSGiD = new MSGiD, but found next msg, then Lastread+1");
          }
        }
      }
    }
  }

  ScanStart begin;
  begin.nothing = area.highest_number() < start && !found_next && !scan_all;
  begin.first = (start <= 0 || scan_all) ? 1 : start;
  return begin;
}

}  // namespace qv
