// Message selection: which configured rule, if any, picks the current
// message, and where it goes.
#pragma once

#include "mover/config.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

// The mover's copy of the current message's names, subject and addresses.
struct MessageSnapshot {
  ShortString from_name;  // cut to 36 characters
  ShortString to_name;    // cut to 36 characters
  ShortString subject;    // cut to 72 characters
  FidoAddress dest_address;
  FidoAddress orig_address;
};

struct RuleOutcome {
  bool picked = false;
  bool kill = false;
  ShortString destination;
  bool not_touched = false;
};

// Tries the rule kinds in PRIORITY order; the first match wins. A picking
// match writes its 0xF9 log entry. Resets the outcome first.
void apply_rules(const MoverConfig& config, const MessageSnapshot& message, RuleOutcome& outcome);

}  // namespace qv
