// Entries that name what failed, before the run ends on it or goes on
// without it. Each is written to the log with the mark '?' and shown on the
// console as the same line.
#pragma once

#include <cstdint>

#include "support/log_file.h"
#include "support/short_string.h"

namespace qv {

// "Cannot read message N of AREA, status S": message N of the scanned area
// AREA (its identifier) could not be read; S is the format's status code.
// The identifier is cut where the log entry would pass 255 characters, so
// that the entry keeps its status.
ShortString unreadable_message_text(const ShortString& area_id, std::int32_t number,
                                    std::int32_t status);
void report_unreadable_message(LogFile& log, const ShortString& area_id, std::int32_t number,
                               std::int32_t status);

}  // namespace qv
