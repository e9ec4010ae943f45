// Message selection: which configured rule, if any, picks the current
// message, and where it goes.
#pragma once

#include <vector>

#include "mover/config.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

class MessageBase;

// The mover's copy of the current message's names, subject and addresses.
struct MessageSnapshot {
  ShortString from_name;  // cut to 36 characters
  ShortString to_name;    // cut to 36 characters
  ShortString subject;    // cut to 72 characters
  FidoAddress dest_address;
  FidoAddress orig_address;
  // The open message, for FILTER rules that test its attributes and text;
  // none when there is no such message (then no attribute is set and the
  // text is empty).
  MessageBase* source = nullptr;
  // The NETMAIL area the message is in, as configured: what a failure names.
  ShortString area_id;
};

struct RuleOutcome {
  bool picked = false;
  bool kill = false;
  ShortString destination;
  bool not_touched = false;
  // The first picking rule: its keyword (TO, FILTER, ...) and its key (the
  // name, the address, the expression as read).
  const char* rule_kind = "";
  ShortString rule_key;
  // Every picking rule, in the order they were tried: the first, and
  // behind each one whose actions say CONTINUE the next one that picks.
  std::vector<RuleMatch> matches;
};

// The words PRIORITY may name, each the kind of rule apply_rules tries for
// it, in the order of the manual page.
const std::vector<const char*>& rule_kinds();

// Tries the rule kinds in PRIORITY order; the first match wins, unless its
// actions say CONTINUE: then the rules after it are tried too (the rest of
// its list, then the later kinds), up to a match without CONTINUE or a
// NOT_TOUCH name. Each picking match writes its 0xF9 log entry. Resets the
// outcome first.
void apply_rules(const MoverConfig& config, const MessageSnapshot& message, RuleOutcome& outcome);

}  // namespace qv
