// BOUNCE: the netmail a rule sends back to the sender of a message.
//
// It comes from the node's own address that is in the sender's zone (the
// first ADDRESS when none is), under the name "Quorvel", and goes to the
// sender's name and address. Its subject is "Undeliverable: " and the
// original subject (cut to 72 characters). Its control lines are a new
// MSGID of the node's address, a REPLY line naming the original's MSGID
// (when it has one), and INTL, FMPT and TOPT for the two addresses. Its
// text is the rule's text with its %-codes, an empty line, and the
// original header quoted, one "> " line for each of its sender, recipient,
// subject, date and MSGID. It is private and local, dated now.
#pragma once

#include <string>
#include <vector>

#include "mover/new_message.h"
#include "mover/percent_codes.h"
#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

inline constexpr const char* kBounceSender = "Quorvel";
inline constexpr const char* kBounceSubjectPrefix = "Undeliverable: ";


// The node's address a reply to `sender` comes from: the first of
// `own_addresses` in the sender's zone, else the first. Empty list: 0:0/0.
FidoAddress reply_address(const std::vector<FidoAddress>& own_addresses, const FidoAddress& sender);

// The bounce for the message `values` describes. original_msgid is the
// original's MSGID line without its SOH ("MSGID: 2:5020/100 1a2b3c4d"),
// empty when it has none; serial the new MSGID's serial; now the date.
NewMessage build_bounce(const std::string& text, const PercentValues& values,
                           const std::string& original_msgid,
                           const std::vector<FidoAddress>& own_addresses,
                           const ShortString& serial, const MsgDateTime& now);


}  // namespace qv
