// What the open of an area found and mended, for the run's log: an area
// that did not agree with its own index (a run killed or a disk full while
// it wrote) is put right at its next open for writing, and the run says so
// once, beside the area's name.
#pragma once

#include "support/short_string.h"

namespace qv {

// Keeps what the last open mended ("the counts and the message chain"),
// in place of what an earlier open left untaken.
void note_area_mended(const ShortString& what);
// What the last open mended, or empty; empty from then on.
ShortString take_area_mended();

}  // namespace qv
