// Makes the object for *.MSG area ids.
#include "msgbase/area_open.h"
#include "msgbase/msgdir/msgdir_base.h"

namespace qv {

MessageBasePtr new_msgdir_base() { return MessageBasePtr(new MsgDirBase()); }

}  // namespace qv
