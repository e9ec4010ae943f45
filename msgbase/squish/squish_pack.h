// Packing a Squish area: the space of its deleted messages reclaimed.
//
// A Squish delete takes the message out of the index and gives its frame
// to the free chain, where later messages may use it; what no message uses
// again stays in the data file. SquishBase::pack writes the area anew with
// its messages alone: a new data file (.QPD) holding the base header and
// every live message's frame, one after the other in index order, each
// frame as long as its message (no free frames, no slack), and a new index
// (.QPI) naming the frames there; both put on the disk, then the pack mark
// (.QPM), then each new file copied over its area file in place (the data
// file last, since its lock guards the area) and put on the disk, then the
// mark and the new files removed (msgbase/pack_commit.h). The area stays
// locked throughout.
//
// A Squish message's number is its unique id, which the pack keeps, so
// nothing is renumbered: the base header's counts and next unique id, the
// reply links of the message headers and the last-read file (.SQL, which
// holds unique ids) stay as they are, and so do the records' to-name hashes.
//
// A run cut short before the mark is on the disk leaves the old area whole
// (the next open for writing removes the new files); one cut short after
// it leaves the copies to the next open for writing (SquishBase::open_area
// and create_area make them again, under the lock, before anything is
// read). Until then a read-only open (a dry run) refuses the area
// (kSquishPackUnfinished).
#pragma once

#include <cstdint>
#include <string_view>

#include "msgbase/pack_commit.h"

namespace qv {

inline constexpr std::string_view kSquishPackDataExt = "QPD";
inline constexpr std::string_view kSquishPackIndexExt = "QPI";
inline constexpr std::string_view kSquishPackMarkExt = "QPM";

// kept, removed (frames that went: of deleted messages, or left by grown
// ones), the data and index files' bytes before and after, the number of a
// live message whose frame cannot be read.
using SquishPackResult = PackResult;

// Status codes of SquishBase::pack.
constexpr std::int32_t kSquishPackDamaged = 12300;      // a live message cannot be read
constexpr std::int32_t kSquishPackWriteFailed = 12301;  // a new file cannot be made or written
// The new files are in place only in part (a copy failed, or a run was cut
// short after the mark): the next open for writing completes the pack; a
// read-only open fails with it meanwhile.
constexpr std::int32_t kSquishPackUnfinished = 12302;

}  // namespace qv
