/*
 * Makes the copy that REMAP sends on: remap_target works out the recipient from the rule, and
 * remapped_message puts it over a capture of the open message.
 */
#include "mover/remap_message.h"

namespace qv {

Readdress remap_target(const Action& action, const ShortString& to_name, const FidoAddress& dest) {
  Readdress r;
  r.to_name = action.keep_name ? to_name : ShortString(action.name);
  // The limit holds for a kept name as well as for the rule's.
  r.to_name.cut(36);
  r.dest_address = action.keep_address ? dest : action.address;
  return r;
}

NewMessage remapped_message(MessageBase& message, const Readdress& target) {
  NewMessage m = capture_message(message);
  m.to_name = target.to_name;
  m.dest_address = target.dest_address;
  m.attributes &= ~static_cast<std::uint32_t>(kAttrSent);
  m.readdress = true;
  return m;
}

}  // namespace qv
