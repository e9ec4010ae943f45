// A message the rules make (a bounce, a readdressed copy), held whole in
// memory until it is stored: the header fields and the text.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

struct NewMessage {
  ShortString from_name;
  ShortString to_name;
  ShortString subject;
  FidoAddress orig_address;
  FidoAddress dest_address;
  MsgDateTime written;
  MsgDateTime arrived;
  std::uint32_t attributes = 0;
  // The whole text: control lines first, lines ended by CR.
  std::string text;
  // The text's address lines (INTL, TOPT) are made to name dest_address
  // once the text is in place: for a copy whose text names another.
  bool readdress = false;
};

// The open message as it is: its fields, its attributes and its whole text.
NewMessage capture_message(MessageBase& message);

// Stores the message as a new message in the open area (as a netmail
// area). False (the area's status set) when it cannot be created or
// written.
bool write_new_message(MessageBase& area, const NewMessage& message);

}  // namespace qv
