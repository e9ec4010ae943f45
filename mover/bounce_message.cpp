/*
 * Composes the netmail that answers a message which a rule bounces. build_bounce swaps the roles
 * of the original: its sender becomes the recipient, and reply_address picks which of the node's
 * own addresses it comes from. The text is put together in order, control lines first, then the
 * rule's text and the quoted header, each ended by a CR; one_line keeps inserted values from
 * breaking that line structure.
 */
#include "mover/bounce_message.h"

#include "support/strings.h"

namespace qv {

namespace {

constexpr std::size_t kSubjectLength = 72;

// A text put into a line of the message: a CR or a zero byte in it would
// end the line early (and a SOH behind it make a control line).
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0' || c == kSoh) c = ' ';
  }
  return out;
}

}  // namespace

FidoAddress reply_address(const std::vector<FidoAddress>& own, const FidoAddress& sender) {
  for (const FidoAddress& a : own) {
    if (a.zone == sender.zone) return a;
  }
  return own.empty() ? FidoAddress{} : own.front();
}

NewMessage build_bounce(const std::string& text, const PercentValues& v,
                           const std::string& original_msgid,
                           const std::vector<FidoAddress>& own_addresses,
                           const ShortString& serial, const MsgDateTime& now) {
  NewMessage b;
  b.from_name = kBounceSender;
  b.to_name = v.from_name;
  b.subject = ShortString(kBounceSubjectPrefix) + v.subject;
  // The cut comes after the prefix is added. The prefix takes 15 characters, so at most 57 of the
  // original subject remain.
  b.subject.cut(kSubjectLength);
  b.orig_address = reply_address(own_addresses, v.orig_address);
  b.dest_address = v.orig_address;
  b.written = now;
  b.arrived = now;
  b.attributes = kAttrPrivate | kAttrLocal;

  std::string& t = b.text;
  t += std::string("\x01MSGID: ") + format_address(b.orig_address).str() + " " + serial.str() + "\r";
  if (!original_msgid.empty()) {
    const std::size_t colon = original_msgid.find(':');
    // Cuts at the first colon only, since the address behind it has one too: "MSGID: 2:5020/100
    // 1a2b3c4d" leaves "2:5020/100 1a2b3c4d" once the blanks are gone.
    std::string id = colon == std::string::npos ? original_msgid : original_msgid.substr(colon + 1);
    while (!id.empty() && id.front() == ' ') id.erase(0, 1);
    t += "\x01REPLY: " + one_line(id) + "\r";
  }
  t += "\x01INTL " + format_address_3d(b.dest_address).str() + " " +
       format_address_3d(b.orig_address).str() + "\r";
  // The literal is split because F is a hex digit: written in one piece, the escape would take it
  // in and give byte 0x1F followed by "MPT".
  if (b.orig_address.point != 0) t += "\x01" "FMPT " + std::to_string(b.orig_address.point) + "\r";
  if (b.dest_address.point != 0) t += "\x01TOPT " + std::to_string(b.dest_address.point) + "\r";
  // Cleaned after the codes are expanded, so that line ends coming from the message's own values
  // are blanked too.
  t += one_line(expand_percent_codes(text, v)) + "\r";
  t += "\r";
  t += "> From: " + one_line(v.from_name.view()) + ", " + format_address(v.orig_address).str() + "\r";
  t += "> To: " + one_line(v.to_name.view()) + ", " + format_address(v.dest_address).str() + "\r";
  t += "> Subject: " + one_line(v.subject.view()) + "\r";
  t += "> Date: " + percent_date_text(v.written) + "\r";
  if (!original_msgid.empty()) t += "> " + one_line(original_msgid) + "\r";
  return b;
}

}  // namespace qv
