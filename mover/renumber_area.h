// quorvel --renumber AREAID [CONFIGFILE]: gives the messages of one *.MSG
// area, named as in the configuration (kind letter and path), the numbers
// 1 to n in their order (msgbase/msgdir/msgdir_renumber.h). Writes no log;
// the console says what was done.
//
// Number 1 is left free where 1.MSG is a tosser's high-water mark (the mark
// stays 1.MSG), and where the configuration, when one is named, has
// MSG_HIGHWATER YES or names the area with MSG_HIGHWATER: then the messages
// are numbered from 2. Nothing else of the configuration is used, and
// without one only the mark keeps 1 free.
//
// JAM and Squish areas are refused: their numbers are kept by their own
// formats (quorvel --pack renumbers a JAM area).
//
// Exit code 0 when the area was renumbered or was numbered so already, 255
// when it could not be (the console says whether a second run finishes the
// work).
#pragma once

#include "support/short_string.h"

namespace qv {

// config_name empty: no configuration.
[[noreturn]] void run_renumber(const ShortString& area_id, const ShortString& config_name);

}  // namespace qv
