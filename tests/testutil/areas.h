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

namespace qv {
class MessageBase;
}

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

// Letter n (1 to 9) from John Doe at 2:5020/100 to `to` at 2:5020/1,
// written and arrived on 2005-06-n, with the attributes of `codes`: subject
// "letter N", a MSGID with the serial 5e00000N, an INTL line and the body
// "letter number N".
AreaMessage numbered_letter(const std::string& to, int n, std::uint32_t codes);

// How write_messages gives a message its addresses.
enum class Addressing {
  // Set with a new MSGID (which the text given then replaces): the message
  // waits for the clock to give a new serial.
  new_msgid,
  // Set once the text is in place, keeping the serial of its MSGID.
  keep_msgid,
  // Not set: the addresses are those of the text's own control lines.
  none,
};

// Opens the area (creating it when it is missing) as a netmail area and
// appends the messages in order: names, subject, addresses (as `addressing`
// says), both dates and the attributes are set, then the text is replaced by
// m.text as given. Fails the current test when the area cannot be opened or
// a message cannot be stored.
void write_messages(const std::string& dir, const std::string& area_id,
                    const std::vector<AreaMessage>& messages,
                    Addressing addressing = Addressing::new_msgid);

// Every message of an existing area in number order, read as a netmail area
// (the way the program scans and copies). Fails the current test and returns
// nothing when the area cannot be opened.
std::vector<AreaMessage> read_all(const std::string& dir, const std::string& area_id);
// The subjects of the messages, in their order.
std::vector<std::string> subjects(const std::vector<AreaMessage>& messages);

// The fields of the message the base read last (read_message): names,
// subject, addresses, both dates, the attributes and the whole text.
AreaMessage current_message(MessageBase& base);

// One message of an area as list_area found it: its number, whether it
// read, and when it did, what it holds and the serial of its MSGID.
struct ListedMessage {
  std::int32_t number = 0;
  bool readable = false;
  AreaMessage message;
  std::string serial;
};

struct ListedArea {
  bool exists = false;  // all the files of the area are there
  bool opened = false;
  std::int32_t status = 0;  // why it did not open
  std::vector<ListedMessage> messages;
};

// Every message of the area in number order, read as a netmail area, for
// tests that look at what a broken run left: an area that is missing or does
// not open, and a message that does not read, are told, not failed.
ListedArea list_area(const std::string& dir, const std::string& area_id);

// Eight lower-case hexadecimal digits, the form of a MSGID's serial.
std::string hex_serial(std::uint32_t v);

// The serial of a MSGID from 2:5020/100, as netmail() writes it ("" when the
// text has none).
std::string serial_of(const std::string& text);

// The last-read number the area stores for the user, -2 when the area cannot
// be opened.
std::int32_t stored_lastread(const std::string& dir, const std::string& area_id,
                             std::int32_t user);

}  // namespace qv::test
