// Copying the scanned message into the destination area a rule named.
#pragma once

#include "mover/rules.h"
#include "msgbase/message_base.h"

namespace qv {

// Writes a copy of the open source message into `destination`, opening the
// destination (creating it when missing) for this one copy. Returns only when
// the copy is stored and the destination closed; any failure ends the run.
// The source message is not changed.
void copy_to_destination(MessageBase& source, MessageSnapshot& message,
                         const ShortString& destination, bool mark_unsent);

}  // namespace qv
