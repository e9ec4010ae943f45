// High-water marks in *.MSG areas.
//
// A tosser that exports mail from a *.MSG area may keep the number of the
// last message it exported in the area's 1.MSG (crashmail with
// MSG_HIGHWATER): a message without text whose subject says so
// ("HighWater mark"), the number in its reply_to field. Such a tosser
// never exports message 1, also while 1.MSG is missing (crashmail numbers
// its own messages from 2 whether or not it keeps the mark), so a netmail
// stored there as 1.MSG would never be sent.
//
// So 1.MSG is never written where it is (or may become) a high-water mark:
// an area whose 1.MSG is one takes it for no message (it is not sorted,
// counted, moved or killed) and numbers new messages from 2; with the
// configuration's MSG_HIGHWATER YES every *.MSG area numbers its new
// messages from 2, also an empty or new one, and with MSG_HIGHWATER naming
// areas those areas do.
#pragma once

#include <cstdint>
#include <functional>

#include "support/short_string.h"

#include "msgbase/msgdir/msgdir_header.h"

namespace qv {

// MSG_HIGHWATER: new messages are numbered from 2 in every *.MSG area.
void set_msg_high_water(bool on);
bool msg_high_water();
// MSG_HIGHWATER naming areas: the test of an area's path (as the area was
// opened, with its trailing separator) that says whether the area is one
// of them; none (an empty function) when no area is named.
void set_msg_high_water_areas(std::function<bool(const ShortString& path)> named);
// True when new messages of the area at `path` are numbered from 2 by the
// configuration (MSG_HIGHWATER YES, or the area named).
bool msg_high_water_at(const ShortString& path);

// True when a message file of `file_size` bytes with this header is a
// high-water mark: no text (the header, at most its closing zero byte)
// and a subject that reads "high water mark" in any case, with or without
// blanks or hyphens between the words.
bool is_high_water_mark(const MsgFileHeader& header, std::int64_t file_size);

}  // namespace qv
