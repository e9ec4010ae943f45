// A run with root's rights over areas that another user owns would make
// root's files in that user's spool and act for root on what that user may
// put there. Such a run is refused before anything is copied, unless the
// environment variable QUORVEL_ALLOW_ROOT is YES: the fix is to run the
// program as the areas' owner (quorvel.service: User=), or to give the
// areas to root.
#pragma once

#include "mover/config.h"

namespace qv {

// Ends the run with a fatal message (exit code 255) when it runs as root
// and a scanned area, a rule's destination, the log's or the duplicate
// history's directory belongs to another user (an area that is not there
// yet counts by its nearest existing directory). The message names the
// owner, the path and the fixes.
void refuse_root_over_others_areas(const MoverConfig& config);

}  // namespace qv
