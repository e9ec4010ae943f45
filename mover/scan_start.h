// The first step of a scan (decide the start, then pick and execute
// message by message, mover/scan.h): where the walk over an open area
// begins.
//
// With USELASTREAD the area's last-read record names the last message an
// earlier run scanned, and the stored-MSGID file what that message was: the
// walk begins behind it when the mark still names the message at that
// number, and at the first message when it does not (another program
// renumbered or replaced it), when there is no record yet, or when the
// record names no message. Without USELASTREAD, and in a dry run with
// --all, the walk begins at the first message. Each decision is logged as
// an 'i' entry. A first record of 0 is stored at once (not in a dry run).
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

class MessageBase;
struct MoverConfig;

struct ScanStart {
  std::int32_t first = 1;  // the number the walk begins at
  bool nothing = false;    // no message there or behind it: nothing to scan
};

ScanStart decide_scan_start(const MoverConfig& config, MessageBase& area,
                            const ShortString& msgid_file);

}  // namespace qv
