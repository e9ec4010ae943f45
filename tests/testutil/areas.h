// Writes and reads whole messages of JAM, Squish and *.MSG areas through the
// program's own message-base API, so that end-to-end tests can lay out inbox
// areas of any format and look at what a run left in its destinations.
//
// Area ids are the program's own ("SINBOX", "JOUT", "MNET\SUB"): a kind
// letter and a path, resolved against the directory given to each call.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"

namespace qv::test {

// The 15 attribute codes 0x0001 ... 0x4000; entry i stands for code 1 << i.
using AttributeSet = std::array<bool, 15>;

AttributeSet attributes_of(std::uint32_t codes);
std::uint32_t codes_of(const AttributeSet& set);

struct AreaMessage {
  std::string from;
  std::string to;
  std::string subject;
  FidoAddress orig;
  FidoAddress dest;
  MsgDateTime written;
  MsgDateTime arrived;
  AttributeSet attributes{};
  std::string text;  // the whole text, control lines included, lines ended by CR

  friend bool operator==(const AreaMessage&, const AreaMessage&) = default;
};

std::ostream& operator<<(std::ostream& os, const AreaMessage& m);

// A date with hundredths 0.
MsgDateTime msg_date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A plain netmail from John Doe at 2:5020/100 to `to` at 2:5020/1, sent:
// subject "about SERIAL", a MSGID ending in `serial`, an INTL line and a
// one-line body naming the serial.
AreaMessage netmail(const std::string& to, const std::string& serial);

// Opens the area (creating it when it is missing) as a netmail area and
// appends the messages in order: names, subject, addresses, both dates and
// the attributes are set, then the text is replaced by m.text as given.
// Fails the current test when the area cannot be opened or a message cannot
// be stored.
void write_messages(const std::string& dir, const std::string& area_id,
                    const std::vector<AreaMessage>& messages);

// Every message of an existing area in number order, read as a netmail area
// (the way the program scans and copies). Fails the current test and returns
// nothing when the area cannot be opened.
std::vector<AreaMessage> read_all(const std::string& dir, const std::string& area_id);

// The last-read number the area stores for the user, -2 when the area cannot
// be opened.
std::int32_t stored_lastread(const std::string& dir, const std::string& area_id,
                             std::int32_t user);

}  // namespace qv::test
