// Whole messages of any size in JAM, Squish and *.MSG areas, and a look at
// what the JAM and Squish files store for one message.
//
// store_messages and load_messages do what write_messages and read_all of
// tests/testutil/areas.h do, but move the text in pieces that one text call
// can carry, so that texts of several megabytes go in and come out whole.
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

// Opens the area (creating it when missing) as a netmail area and appends
// the messages: names, subject, addresses, dates and attributes are set, and
// the text is replaced by m.text, whatever its length. Fails the current
// test when the area cannot be opened or a message cannot be stored.
void store_messages(const std::string& dir, const std::string& area_id,
                    const std::vector<AreaMessage>& messages);

// Every message of an existing area in number order, read as a netmail
// area, with whole texts. Fails the current test and returns nothing when
// the area cannot be opened.
std::vector<AreaMessage> load_messages(const std::string& dir, const std::string& area_id);

// "" when the texts are equal; otherwise a short description of where they
// first differ (sizes, offset, a few bytes around it), so that a mismatch of
// two multi-megabyte texts does not flood the output.
std::string text_difference(const std::string& expected, const std::string& actual);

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
