// REMAP: a copy of the message with a new recipient.
//
// The copy is the message as it is (its text byte for byte, its MSGID
// kept: it is the same message, sent on) but for the recipient: the name
// and the address the rule gives ("*" keeps the message's own). The address
// lines of the copy agree with its new address: INTL names the new
// destination and the sender, TOPT the new point (none for point 0), and a
// format that keeps the address in its header has it there too.
#pragma once

#include "mover/action_syntax.h"
#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

struct Readdress {
  ShortString to_name;
  FidoAddress dest_address;
};

// The recipient of the copy, for a message sent to `to_name` at `dest`.
Readdress remap_target(const Action& action, const ShortString& to_name, const FidoAddress& dest);

// Called on the copy once its text is the source's: puts the new address
// into its address lines and header (the name is set as a copy sets it).
void readdress_copy(MessageBase& copy, const Readdress& target);

}  // namespace qv
