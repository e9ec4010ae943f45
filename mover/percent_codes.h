// %-codes: the values of a message that the texts of LOG, BOUNCE and EXEC's
// arguments name.
//
//   %f  sender's name          %t  recipient's name
//   %a  sender's address       %b  recipient's address
//   %s  subject                %d  date written, DD Mon YY HH:MM:SS
//   %e  the area the message is in, as configured
//   %n  the message's number in that area
//   %m  EXEC: the *.MSG file handed to the program
//   %r  EXEC: the same message as a text with RFC-822-style header lines
//   %%  one percent sign
//
// The letter may be written in either case. A code that is not one of these
// stays as written (the configuration check names it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

struct PercentValues {
  ShortString from_name;
  ShortString to_name;
  ShortString subject;
  FidoAddress orig_address;
  FidoAddress dest_address;
  MsgDateTime written;
  ShortString area_id;
  std::int32_t number = 0;
  // EXEC only; empty elsewhere.
  std::string msg_file;
  std::string rfc_file;
};

// The text with every code replaced by its value. A value is put in as one
// piece of text: nothing in it is read as a code again.
std::string expand_percent_codes(std::string_view text, const PercentValues& values);

// The first code in the text that is not known, with its '%' ("%x"; "%" for
// a percent sign at the very end), or an empty text when all are known.
// With exec_codes off, %m and %r count as unknown (they have no value
// outside EXEC).
std::string unknown_percent_code(std::string_view text, bool exec_codes);

// DD Mon YY HH:MM:SS
std::string percent_date_text(const MsgDateTime& date);

}  // namespace qv
