// Packing a JAM area: the space of its deleted messages reclaimed.
//
// JamBase::pack writes the area anew without the messages that are deleted
// (index record marked, or the deleted bit in the header) and without the
// headers and texts no record leads to: four new files beside the old ones
// (.QJH, .QJX, .QJT, .QJL for .JHR, .JDX, .JDT, .JLR), each put on the
// disk, then the pack mark (.QJP), then each new file's bytes copied over
// its area file in place (the header file last, since its lock guards the
// area) and put on the disk, then the mark and the new files removed. The
// area files keep their identity: a program that opened them before the
// pack, and waited for the busy mark, goes on with the packed area. The
// area stays locked throughout.
//
// Messages are renumbered from base_number on, in their order: each
// header's message_number, its reply links (reply_to, first_reply,
// next_reply; 0 where they named a message that went) and every
// last_read and high_read of the last-read file follow their messages (a
// number that named a message that went names the one in front of it).
//
// A run cut short before the mark is on the disk leaves the old area whole
// (the next open for writing removes the new files); one cut short after it
// leaves the copies to the next open for writing (JamBase::open_area makes
// them again, under the lock, before it reads anything), so that no moment
// loses a message. Until then a read-only open (a dry run) refuses
// the area (kJamPackUnfinished); other programs, which know nothing of the
// mark, may find some files old and some new.
#pragma once

#include <cstdint>
#include <string_view>

#include "msgbase/pack_commit.h"

namespace qv {

// The extensions of the new files and of the pack mark.
inline constexpr std::string_view kJamPackHeaderExt = "QJH";
inline constexpr std::string_view kJamPackIndexExt = "QJX";
inline constexpr std::string_view kJamPackTextExt = "QJT";
inline constexpr std::string_view kJamPackLastReadExt = "QJL";
inline constexpr std::string_view kJamPackMarkExt = "QJP";

// kept, removed (index records that went), the four files' bytes before
// and after, the number of a live message that cannot be read.
using JamPackResult = PackResult;

// Status codes of JamBase::pack.
constexpr std::int32_t kJamPackDamaged = 0x2013;     // a live message cannot be read
constexpr std::int32_t kJamPackWriteFailed = 0x2014;  // a new file cannot be made or written
// The new files are in place only in part (a copy failed, or a run was
// cut short after the mark): the next open for writing completes the pack;
// a read-only open fails with it meanwhile.
constexpr std::int32_t kJamPackUnfinished = 0x2015;

}  // namespace qv
