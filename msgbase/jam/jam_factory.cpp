// Placeholder until the format is built: no object is made for its ids.
#include "msgbase/area_open.h"

namespace qv {

MessageBasePtr new_jam_base() { return nullptr; }

}  // namespace qv
