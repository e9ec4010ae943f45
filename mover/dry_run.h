// The dry run (--dry-run): the scan reads the areas as a run would and
// shows each message a rule picks, but writes nothing at all. These are the
// steps that take the place of the writing ones.
#pragma once

#include <cstdint>

#include "mover/config.h"
#include "mover/rules.h"
#include "support/short_string.h"

namespace qv {

// The stored value as a run would read it, without making a missing file:
// a missing file reads as "00000000" (a run would create it so, and its
// directory when that is missing too); any other failure to open it is the
// fatal message a run would give.
ShortString peek_stored_msgid(const ShortString& file_name);

// Ends the run with the fatal message a run would give when it stored the
// position: the stored-MSGID file is missing and its directory cannot be
// made, since something that is no directory is in its way. (A directory
// that a run could not make for want of rights is not found out.)
void check_stored_msgid_place(const ShortString& file_name);

}  // namespace qv
