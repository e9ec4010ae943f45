// The constructor entry through which area opening makes Squish areas.
#include "msgbase/area_open.h"
#include "msgbase/squish/squish_base.h"

namespace qv {

MessageBasePtr new_squish_base() { return MessageBasePtr(new SquishBase()); }

}  // namespace qv
