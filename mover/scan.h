// The scan of one netmail area, from its stored position to its end.
#pragma once

#include <cstdint>

#include "mover/config.h"
#include "support/short_string.h"

namespace qv {

class MessageBase;

struct ScanResult {
  std::int32_t picked_count = 0;  // messages a rule picked (copied or killed)
  bool nothing_to_scan = false;   // the area had no new message
  bool left = false;              // its files were refused; SKIP_DAMAGED left it
};

class DupeGuard;

// Opens the area, walks it from the stored position, applies the rules,
// copies, moves and kills, then stores the new position. Every failure ends
// the run with a fatal message. With a guard (DUPEFILE), copies go through
// it.
ScanResult scan_area(const MoverConfig& config, const ShortString& area_id,
                     DupeGuard* guard = nullptr);

// The stored-MSGID file: at most its first 8 characters count. A missing
// file is created holding "00000000" first. A missing directory for it (a
// JAM or Squish area's, named like its base path) is made, as destinations
// are; one that cannot be made leaves the file's own failure to report.
ShortString read_stored_msgid(const ShortString& file_name);
void write_stored_msgid(const ShortString& file_name, const ShortString& value);

// The last 8 characters of a MSGID line (the whole line when shorter).
ShortString msgid_tail(const ShortString& line);

// What the stored position remembers of the current message besides its
// number: the tail of its MSGID line, or "~" and seven hex digits of its
// content checksum for a message without one. The message must be read.
ShortString position_mark(MessageBase& area);
// True when the stored mark names the current message (also the last-line
// tail an older build stored for a message without MSGID).
bool same_message(MessageBase& area, const ShortString& stored);

}  // namespace qv
