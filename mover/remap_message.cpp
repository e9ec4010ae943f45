#include "mover/remap_message.h"

namespace qv {

Readdress remap_target(const Action& action, const ShortString& to_name, const FidoAddress& dest) {
  Readdress r;
  r.to_name = action.keep_name ? to_name : ShortString(action.name);
  r.to_name.cut(36);
  r.dest_address = action.keep_address ? dest : action.address;
  return r;
}

void readdress_copy(MessageBase& copy, const Readdress& target) {
  copy.set_to_name(target.to_name);
  copy.set_dest_address(target.dest_address);
}

}  // namespace qv
