// REMAP: a copy of the message with a new recipient.
//
// The copy is the message as it is (its text byte for byte, its MSGID
// kept: it is the same message, sent on) but for the recipient: the name
// and the address the rule gives ("*" keeps the message's own), and the
// attribute sent, which it loses. The address
// lines of the copy agree with its new address: INTL names the new
// destination and the sender, TOPT the new point (none for point 0), and a
// format that keeps the address in its header has it there too.
#pragma once

#include "mover/action_syntax.h"
#include "mover/new_message.h"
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

// The readdressed copy of the open message: the message as it is, with the
// new recipient, its address lines made to agree, and without the
// attribute sent (it is to be sent on).
NewMessage remapped_message(MessageBase& message, const Readdress& target);

}  // namespace qv
