// The constructor entry through which area opening makes JAM areas.
#include "msgbase/area_open.h"
#include "msgbase/jam/jam_base.h"

namespace qv {

MessageBasePtr new_jam_base() { return MessageBasePtr(new JamBase()); }

}  // namespace qv
