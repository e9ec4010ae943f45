// A strict reader's checks of a JAM area, made on its files as they lie on
// the disk (read raw, field by field, not through JamBase):
//
// - the header file begins with a whole file header with the "JAM\0"
//   signature; the index holds whole 8-byte records, the last-read file
//   whole 16-byte records;
// - active_count is the number of live index records (header_offset not
//   0xFFFFFFFF); a deleted record has both fields 0xFFFFFFFF;
// - every live record k names a whole message header inside the header
//   file, with the signature, revision 1, message_number base_number + k,
//   no deleted bit, its text inside the text file; no two live records
//   name one header (to_crc is not checked: tossers compute it their own
//   way);
// - the subfields of every live header fill subfield_length exactly, stay
//   within 12288 bytes, and no subfield is longer than the format allows
//   for its kind (100 for addresses, names, subject, MSGID and REPLY, 40
//   for the PID).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct JamCheck {
  std::vector<std::string> violations;  // empty: the area is sound
  std::uint32_t records = 0;            // index records
  std::uint32_t live = 0;               // of them not marked deleted
  std::int32_t active_count = 0;
  std::int32_t base_number = 0;
};

// `base` is the area's path without the dot and extension; each file is
// found as base + ".jhr" or base + ".JHR" (and so on).
JamCheck check_jam_area(const std::string& base);

// The violations joined one per line, for a test's message.
std::string jam_report(const JamCheck& check);

}  // namespace qv::test
