#include "mover/failure_report.h"

#include "support/strings.h"

namespace qv {

namespace {

// A log entry is one line of at most 255 characters: the mark, a blank, the
// time stamp (18 characters), a blank, the tag and a blank come first.
constexpr std::size_t kStampLength = 18;

std::size_t entry_room() {
  const std::size_t in_front = 2 + kStampLength + 1 + std::string_view(kShortTag).size() + 1;
  return ShortString::kMaxLength - in_front;
}

}  // namespace

ShortString unreadable_message_text(const ShortString& area_id, std::int32_t number,
                                    std::int32_t status) {
  const ShortString head = ShortString("Cannot read message ") + int_to_text(number) + " of ";
  const ShortString tail = ShortString(", status ") + int_to_text(status);
  ShortString area = area_id;
  const std::size_t room = entry_room();
  if (head.size() + area.size() + tail.size() > room) area.cut(room - head.size() - tail.size());
  return head + area + tail;
}

void report_unreadable_message(LogFile& log, const ShortString& area_id, std::int32_t number,
                               std::int32_t status) {
  log.show('?', kShortTag, unreadable_message_text(area_id, number, status));
}

}  // namespace qv
