// A look at what the JAM and Squish files store for one message, and a
// compact comparison of long texts (messages of any size are written and
// read with tests/testutil/areas.h).
//
// The stored_* readers take the bytes straight from the files (layouts of
// the Squish and JAM files), without the program's reading code, so that a
// test can tell what a format really stored from what reading rebuilds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"

namespace qv::test {

// "" when the texts are equal; otherwise a short description of where they
// first differ (sizes, offset, a few bytes around it), so that a mismatch of
// two multi-megabyte texts does not flood the output.
std::string text_difference(const std::string& expected, const std::string& actual);

// The file of an area with this extension (".SQD"): base is the area's
// path without extension as it is on disk, and an area whose name is in
// lower case has its extensions in lower case too.
std::string area_file(const std::string& base, std::string ext);

// What the Squish data file stores for the message of index record k
// (counting from 0) of the area files base + ".SQD" / ".SQI".
struct SquishStored {
  std::uint32_t control_size = 0;  // packed control lines with their closing zero
  std::string control;             // those control_size bytes
  std::string body;                // the body, without its closing zero byte
};
std::optional<SquishStored> stored_squish(const std::string& base, std::size_t k);

// What the JAM files store for the message of index record k of the area
// files base + ".JHR" / ".JDX" / ".JDT".
struct JamStored {
  std::uint32_t subfield_length = 0;
  std::string text;  // the text_length bytes at text_offset of the text file
};
std::optional<JamStored> stored_jam(const std::string& base, std::size_t k);

}  // namespace qv::test
