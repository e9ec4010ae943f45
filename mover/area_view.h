// A read-only view of one area (quorvel --list, --show), in any format:
// what is in it now, which message is number 12, what its control lines
// are.
//
// The area is opened as the dry run opens it (MessageBase::set_read_only):
// no busy mark is taken, nothing of it is written, no log is kept. The
// view holds the same sharing request as any read, so a run that starts
// meanwhile waits for it as for another program.
//
//   --list AREAID [N...]  one line per message (or per number asked for):
//                         number, date written, sender and recipient with
//                         their addresses, subject, attributes, text size
//   --show AREAID N       the header fields, then the text line by line,
//                         control lines visible (SOH shown as ^A)
//   --json                either of them as one JSON object
//
// Exit code 0 when every message asked for was shown, 1 when one is not in
// the area or cannot be read, 255 when the area cannot be opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mover/command_line.h"
#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

// One message as the view shows it.
struct MessageView {
  std::int32_t number = 0;
  MsgDateTime written;
  MsgDateTime arrived;
  ShortString from_name;
  ShortString to_name;
  FidoAddress orig_address;
  FidoAddress dest_address;
  ShortString subject;
  std::uint32_t attributes = 0;
  std::int32_t size = 0;  // bytes of the text
  ShortString msgid;      // the MSGID line's value; empty without one
  std::string text;       // the whole text (for --show)
};

// Reads the current message of an open area into view (the text only when
// with_text). False when it cannot be read; the message is closed again.
bool read_message_view(MessageBase& area, MessageView& view, bool with_text);

// "2026-11-01 10:02:04".
std::string date_text(const MsgDateTime& date);
// The attribute words of the bits, blank-separated ("PRIVATE SENT").
std::string attribute_text(std::uint32_t attributes);
// The --list line of a message.
std::string list_line(const MessageView& view);
// The --show lines of a message: the header fields, an empty line, the
// text (each line ending at CR or LF; bytes below 32 shown as ^ and a
// letter, SOH as ^A).
std::vector<std::string> show_lines(const MessageView& view);
// The message as a JSON object (with its text when with_text). Bytes above
// 127 are written as \u0080 to \u00ff, one escape a byte, so that any text
// of any code page comes back byte for byte.
std::string json_message(const MessageView& view, bool with_text);
// A JSON string of the bytes, with the quotes.
std::string json_string(std::string_view bytes);

// Runs --list or --show and ends the process.
[[noreturn]] void run_area_view(const CommandLine& command_line);

}  // namespace qv
