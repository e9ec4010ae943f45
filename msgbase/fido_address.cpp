#include "msgbase/fido_address.h"

#include "support/strings.h"

namespace qv {

namespace {

// The low 16 bits of a number word, as the signed field value.
std::int16_t word_value(const ShortString& word) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(parse_int(word)));
}

std::int16_t word_at(int n, const ShortString& text, std::string_view delimiters) {
  return word_value(extract_word(n, text, delimiters));
}

bool is_address_char(char c) {
  return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.';
}

bool contains(const ShortString& text, char c) {
  return text.find(c) != std::string::npos;
}

}  // namespace

void clear_address(FidoAddress& addr) { addr = FidoAddress{}; }

ShortString format_address_3d(const FidoAddress& addr) {
  return int_to_text(addr.zone) + ":" + int_to_text(addr.net) + "/" + int_to_text(addr.node);
}

ShortString format_address_4d(const FidoAddress& addr) {
  return format_address_3d(addr) + "." + int_to_text(addr.point);
}

ShortString format_address(const FidoAddress& addr) {
  return addr.point == 0 ? format_address_3d(addr) : format_address_4d(addr);
}

bool parse_address(const ShortString& text, FidoAddress& addr) {
  if (text.empty()) return false;
  ShortString s = text;
  if (s[0] == '/') s = s.substr(1);
  std::size_t at = s.find('@');
  if (at != std::string::npos) s.cut(at);
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_address_char(s[i])) return false;
  }

  bool has_colon = contains(s, ':');
  bool has_slash = contains(s, '/');
  if (!has_colon && !has_slash) {
    if (s[0] == '.') {
      addr.point = word_value(s.substr(1));
    } else {
      addr.node = word_at(1, s, ".");
      addr.point = word_at(2, s, ".");
    }
  } else if (!has_colon) {
    addr.net = word_at(1, s, "/");
    addr.node = word_at(2, s, "/.");
    addr.point = word_at(3, s, "/.");
  } else if (has_slash) {
    addr.zone = word_at(1, s, ":/.");
    addr.net = word_at(2, s, ":/.");
    addr.node = word_at(3, s, ":/.");
    addr.point = word_at(4, s, ":/.");
  }
  // A zone and net without a node ("2:5020") sets nothing.
  return true;
}

int compare_addresses(const FidoAddress& a, const FidoAddress& b) {
  const std::int16_t left[] = {a.zone, a.net, a.node, a.point};
  const std::int16_t right[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i) {
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

}  // namespace qv
