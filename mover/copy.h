// Copying the scanned message into the destination area a rule named.
#pragma once

#include "mover/destinations.h"
#include "mover/rules.h"
#include "msgbase/message_base.h"

namespace qv {

// Writes a copy of the open source message into `destination`, which the
// set opens (creating it when missing) unless it is open already. Returns
// only when the copy is stored, with the copy's number in the destination;
// any failure ends the run. The source message is not changed.
std::int32_t copy_to_destination(MessageBase& source, MessageSnapshot& message,
                         const ShortString& destination, bool mark_unsent,
                         Destinations& destinations);

}  // namespace qv
