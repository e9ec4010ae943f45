// Waiting for an area that another program, or another run, holds: the
// sharing request of its open files (another run has the area open) and the
// busy mark on the first byte of a JAM or Squish area's main file (a tosser
// or an editor writes it). Both are waited for up to 5 seconds
// (platform::busy_wait_seconds: QUORVEL_BUSY_WAIT changes that), trying
// again every 100 ms; the time waited is kept, so that the run can log it.
#pragma once

#include <cstdint>

#include "msgbase/stream.h"
#include "support/short_string.h"

namespace qv {

// The wait of an area that stays busy, unless QUORVEL_BUSY_WAIT says
// otherwise.
constexpr int kBusyWaitSeconds = 5;

// Opens the file as new_file_stream does; while the open is refused because
// another open holds the file (platform::sharing_conflict), tries again.
StreamPtr open_waiting(const ShortString& path, std::int32_t mode);
// Marks the area busy on its open main file (File::lock_first_byte), the
// way other mail programs do, waiting while one of them has it; true for a
// stream that is no file (files in memory). False when it stayed busy.
bool mark_busy(Stream& main_file);
// The milliseconds spent waiting since the last call, and 0 from then on.
std::int64_t take_busy_wait_ms();

}  // namespace qv
