// Copying the scanned message into the destination area a rule named.
#pragma once

#include "mover/destinations.h"
#include "mover/rules.h"
#include "msgbase/message_base.h"

namespace qv {

// What copy_to_destination returns for a copy the destination would not
// store.
constexpr std::int32_t kCopyNotWritten = -1;

// Writes a copy of the open source message into `destination`, which the
// set opens (creating it when missing) unless it is open already. Returns
// the copy's number in the destination once it is stored. A copy the
// destination's format does not store (write_message false) is named in
// the log ('?': the message, the destination, the format's status); with
// leave_unwritable (SKIP_DAMAGED) the run goes on and the result is
// kCopyNotWritten: the source must then stay where it is, as an unreadable
// message does. Every other failure ends the run. The source message is not
// changed.
std::int32_t copy_to_destination(MessageBase& source, MessageSnapshot& message,
                         const ShortString& destination, bool mark_unsent,
                         Destinations& destinations, bool leave_unwritable = false);

}  // namespace qv
