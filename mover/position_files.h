// The files that keep an area's stored position: the stored-MSGID file and
// the format's last-read file (a JAM area's .JLR, a Squish area's .SQL, the
// lastread file of a *.MSG directory). A run that stores the position
// (USELASTREAD or MOVE) looks at them before it copies anything, and so do
// the dry run and --check: a file that is there but cannot be written
// (left by a run as another user, say) would let the run copy its mail
// and then end without a position, copying the same mail on every run.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

// The stored-MSGID file of an area (see scan.h): "msgid" inside the area's
// directory (*.MSG) or inside the directory named like the base path (JAM,
// Squish).
ShortString stored_msgid_path(const ShortString& area_id);
// The last-read file of an area; empty for an identifier of no format.
ShortString lastread_path(const ShortString& area_id);

// Which of the two files cannot be written, and why.
struct PositionFileProblem {
  bool stored_msgid = false;  // the stored-MSGID file, else the last-read file
  ShortString what;           // "Cannot write the stored-MSGID file ..." or the like
  std::int32_t status = 0;    // the open's error number
};

// Opens each of the two files that is there for writing, changing nothing;
// a missing one is made when the position is stored. False, with `problem`
// set, when one cannot be written; the system's reason is the platform's
// last system error.
bool position_files_writable(const ShortString& area_id, PositionFileProblem& problem);

}  // namespace qv
