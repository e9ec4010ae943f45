/*
 * Replaces the %-codes of a text by a message's values, and finds the first code that would not be
 * replaced. Both scans go from left to right and take a percent sign and the character behind it
 * as one pair.
 */
#include "mover/percent_codes.h"

#include <cctype>

#include "support/strings.h"

namespace qv {

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative numbers, which it does not
// accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Has to list the same letters as the switch in expand_percent_codes.
bool known(char code, bool exec_codes) {
  switch (lower(code)) {
    case 'f': case 't': case 'a': case 'b': case 's': case 'd': case 'e': case 'n': case '%':
      return true;
    case 'm': case 'r':
      return exec_codes;
    default:
      return false;
  }
}

}  // namespace

std::string percent_date_text(const MsgDateTime& date) {
  return (two_digits(date.day) + " " + month_name(date.month) + " " +
          two_digits(short_year(date.year)) + " " + two_digits(date.hour) + ":" +
          two_digits(date.minute) + ":" + two_digits(date.second))
      .str();
}

std::string expand_percent_codes(std::string_view text, const PercentValues& v) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign at the very end has no letter and is copied as text.
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char code = text[i + 1];
    switch (lower(code)) {
      case 'f': out += v.from_name.view(); break;
      case 't': out += v.to_name.view(); break;
      case 'a': out += format_address(v.orig_address).view(); break;
      case 'b': out += format_address(v.dest_address).view(); break;
      case 's': out += v.subject.view(); break;
      case 'd': out += percent_date_text(v.written); break;
      case 'e': out += v.area_id.view(); break;
      case 'n': out += std::to_string(v.number); break;
      case 'm': out += v.msg_file; break;
      case 'r': out += v.rfc_file; break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += code;
        break;
    }
    // Steps over the letter, so "%%f" gives "%f" and not the sender's name.
    ++i;
  }
  return out;
}

std::string unknown_percent_code(std::string_view text, bool exec_codes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 >= text.size()) return "%";
    if (!known(text[i + 1], exec_codes)) return std::string("%") + text[i + 1];
    // Without this step the second sign of "%%x" would start a code "%x".
    ++i;
  }
  return {};
}

}  // namespace qv
