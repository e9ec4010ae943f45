// How a pack puts a packed area in place of the old one, the same for every
// format that packs (JAM, Squish).
//
// The packed area is first written as new files beside the area's own, each
// put on the disk. commit_pack then puts their names on the disk and makes
// the pack mark, an empty file, on the disk too: from that moment the new
// files count. complete_pack copies each new file's bytes over its area file
// in place (the area files keep their identity, so that a program that opened
// them before the pack and waited for the busy mark goes on with the packed
// area), puts each on the disk, and removes the mark and then the new files.
//
// A run cut short before the mark is on the disk leaves the old area whole
// (drop_pack_files removes the new files at the next open for writing); one
// cut short after it leaves the copies to the next open for writing, which
// calls complete_pack again, under the area's lock, before it reads anything.
#pragma once

#include <cstdint>
#include <vector>

#include "msgbase/stream.h"
#include "support/short_string.h"

namespace qv {

// What a pack did, the same for every format.
struct PackResult {
  std::int32_t kept = 0;     // messages in the packed area
  std::int32_t removed = 0;  // deleted messages (or their space) that went
  std::int64_t bytes_before = 0;  // of the area files together
  std::int64_t bytes_after = 0;
  // A live message that cannot be read: nothing was packed.
  std::int32_t damaged_number = 0;
};

struct PackedFile {
  ShortString temp;         // the new file (gone once copied and removed)
  ShortString target;       // the area file it takes the place of
  Stream* open = nullptr;   // the area file's stream when it is open, else opened here
};

// The new files' names, then the mark, on the disk. False when that cannot
// be done; the mark is then removed (the new files stay for the caller).
bool commit_pack(const ShortString& mark, const ShortString& directory);

// Copies every new file that is still there over its area file, in the
// order given, and puts each on the disk; then removes the mark and the new
// files. False when a copy failed: the mark stays, so the next call copies
// again.
bool complete_pack(const std::vector<PackedFile>& files, const ShortString& mark,
                   const ShortString& directory);

// Removes the new files of a pack whose mark is not there.
void drop_pack_files(const std::vector<PackedFile>& files);

// The directory an area's base path lies in ("." for none).
ShortString pack_directory(const ShortString& area_path);

}  // namespace qv
