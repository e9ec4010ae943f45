// quorvel --pack AREAID: reclaims the space of the deleted messages of one
// area, named as in the configuration (kind letter and path), while holding
// its lock. Reads no configuration and writes no log; the console says
// what was done.
//
//   JAM     the area is written anew without its deleted messages
//           (msgbase/jam/jam_pack.h), renumbered from its base number with
//           every header's number and every last-read record following
//           its message.
//   Squish  the area is written anew with its messages alone, frame after
//           frame, without free frames (msgbase/squish/squish_pack.h);
//           numbers (unique ids) and last-read records stay as they are.
//   *.MSG   a deleted message leaves no trace there: nothing to do.
//
// Exit code 0 when the area was packed or had nothing to reclaim, 255 when
// it could not be opened or packed (it is then as it was, or completed by
// the next open for writing when the console says so).
#pragma once

#include "support/short_string.h"

namespace qv {

[[noreturn]] void run_pack(const ShortString& area_id);

}  // namespace qv
