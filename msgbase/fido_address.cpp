/*
 * Converts network addresses to text and back, tests one number of an address against a pattern,
 * and orders two addresses. parse_address chooses the fields from the separators present, then
 * words_of cuts out and converts the numbers. A zone or net that the text leaves out keeps the
 * caller's value, so a short address can be read relative to a default one.
 */
#include "msgbase/fido_address.h"

#include "support/strings.h"
#include "support/wildcard.h"

namespace qv {

namespace {

// The low 16 bits of a number word, as the signed field value.
std::int16_t word_value(std::string_view word) {
  // "65535" is stored as -1; address_part_matches turns it back into 65535.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(parse_int_view(word)));
}

// The values of the first N words of text (runs of characters outside
// `delimiters`), 0 for each word that is missing: word n as
// word_value(extract_word_view(n, text, delimiters)) gives it, in one pass.
template <std::size_t N>
void words_of(std::string_view text, std::string_view delimiters, std::int16_t (&values)[N]) {
  auto delimiter = [delimiters](char c) {
    for (char d : delimiters) {
      if (d == c) return true;
    }
    return false;
  };
  std::size_t i = 0;
  // A run of delimiters counts as one, so an empty part does not hold its place: "2:/5" gives the
  // words 2 and 5, then zeros.
  for (std::size_t w = 0; w < N; ++w) {
    while (i < text.size() && delimiter(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !delimiter(text[i])) ++i;
    // Once the text is used up, start equals its size, which substr accepts, giving an empty word.
    values[w] = word_value(text.substr(start, i - start));
  }
}

bool is_address_char(char c) {
  return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.';
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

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
  std::string_view s = text.view();
  // Dropped before the separators are looked for, so "/123" is read as a node alone and not as a
  // net.
  if (s[0] == '/') s = s.substr(1);
  std::size_t at = s.find('@');
  if (at != std::string_view::npos) s = s.substr(0, at);
  if (s.empty()) return false;
  // The whole text is checked before the first assignment, so addr is untouched whenever the
  // result is false.
  for (char c : s) {
    if (!is_address_char(c)) return false;
  }

  bool has_colon = contains(s, ':');
  bool has_slash = contains(s, '/');
  if (!has_colon && !has_slash) {
    if (s[0] == '.') {
      addr.point = word_value(s.substr(1));
    } else {
      // The point is set even when the text has none: "123" gives node 123 and point 0, while ".5"
      // above changes the point alone.
      std::int16_t v[2];
      words_of(s, ".", v);
      addr.node = v[0];
      addr.point = v[1];
    }
  } else if (!has_colon) {
    std::int16_t v[3];
    words_of(s, "/.", v);
    addr.net = v[0];
    addr.node = v[1];
    addr.point = v[2];
  } else if (has_slash) {
    std::int16_t v[4];
    words_of(s, ":/.", v);
    addr.zone = v[0];
    addr.net = v[1];
    addr.node = v[2];
    addr.point = v[3];
  }
  // A zone and net without a node ("2:5020") sets nothing.
  return true;
}

bool is_address_part_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > 16) return false;
  if (pattern.find_first_not_of("0123456789*?") != std::string_view::npos) return false;
  if (pattern.find_first_of("*?") != std::string_view::npos) return true;
  // The length test comes first and limits the number to 99999 before it is parsed.
  return pattern.size() <= 5 && parse_int_view(pattern) <= 65535;
}

bool address_part_matches(std::string_view pattern, std::int16_t value) {
  if (!is_address_part_pattern(pattern)) return false;
  if (pattern == "*") return true;
  return wildcard_match(pattern, int_to_text(static_cast<std::uint16_t>(value)).view());
}

int compare_addresses(const FidoAddress& a, const FidoAddress& b) {
  const std::int16_t left[] = {a.zone, a.net, a.node, a.point};
  const std::int16_t right[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i) {
    // The first field that differs decides. A node of 40000 is held as -25536 and so sorts before
    // node 1.
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

}  // namespace qv
