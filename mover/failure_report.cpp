#include "mover/failure_report.h"

#include "msgbase/area_open.h"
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

}  // namespace qv
