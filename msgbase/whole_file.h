// A file written anew whole and put in place of the old one in one step, so
// that no moment, not even a crash of the system, leaves it half written:
// how an index that loses records is rewritten (a JAM or Squish area's
// compaction).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/short_string.h"

namespace qv {

// Writes `count` bytes to the file `temp` (made, or emptied when a crash
// left one), puts them on the disk, then gives `temp` the name `name` over
// the file there, and puts that name on the disk too. The old file itself is
// never written: whoever opens `name` finds its old bytes or the new ones,
// whole, before and after a crash (also when the last step, the sync of the
// directory, fails: true then, since the new file is in place). Nobody may hold `name` open meanwhile
// where the system refuses to replace an open file (Windows). False when a
// step failed: `name` is then as it was and `temp` is removed.
bool rewrite_whole(const ShortString& name, const ShortString& temp, const std::uint8_t* bytes,
                   std::size_t count);

}  // namespace qv
