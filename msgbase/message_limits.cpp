/*
 * Builds the size-refusal text from kMaxMessageText itself.
 */
#include "msgbase/message_limits.h"

#include "support/strings.h"

namespace qv {

ShortString message_too_large_reason() {
  // Integer division drops any fraction: 67108864 / 1048576 gives 64.
  return ShortString("larger than ") + int_to_text(kMaxMessageText / (1024 * 1024)) +
         " MiB, the limit for one message";
}

}  // namespace qv
