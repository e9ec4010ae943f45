/*
 * Scans, converts and formats short texts byte by byte, without locale or exceptions: bad input
 * gives an empty text or 0. The number formatters build on int_to_text, and both word routines
 * share one scanner, as both integer parsers do.
 */
#include "support/strings.h"

#include <cstdint>

#include "platform/platform.h"

namespace qv {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for a character that is no hexadecimal digit, which parse_int_view takes as a reason
// to give 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ShortString strip_comment(char c, const ShortString& s) {
  ShortString result;
  for (std::size_t i = 0; i < s.size() && s[i] != ';'; ++i) {
    result += (s[i] == c) ? ' ' : s[i];
  }
  return result;
}

std::uint8_t upcase_char(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  if (c >= 160 && c <= 175) return static_cast<std::uint8_t>(c - 32);
  if (c >= 224 && c <= 239) return static_cast<std::uint8_t>(c - 80);
  if (c == 241) return 240;
  return c;
}

ShortString upper_case(const ShortString& s) {
  ShortString result = s;
  for (std::size_t i = 0; i < result.size(); ++i) {
    result.set(i, static_cast<char>(upcase_char(result.byte(i))));
  }
  return result;
}

ShortString trim(const ShortString& s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && s[first] == ' ') ++first;
  while (last > first && s[last - 1] == ' ') --last;
  return s.substr(first, last - first);
}

// Runs of delimiters count as one, so word 2 of "a,,b" with "," is "b". The view points into s and
// is valid only as long as the text behind it.
std::string_view extract_word_view(int n, std::string_view s, std::string_view delimiters) {
  if (n < 1) return {};
  // The delimiters as a table of 256 bits, looked up per character.
  std::uint64_t table[4] = {0, 0, 0, 0};
  for (char d : delimiters) {
    // Through unsigned char, since a negative char would index outside the table.
    const auto b = static_cast<unsigned char>(d);
    table[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  auto delimiter = [&table](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (table[b >> 6] >> (b & 63)) & 1;
  };
  std::size_t i = 0;
  int word = 0;
  while (i < s.size()) {
    while (i < s.size() && delimiter(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !delimiter(s[i])) ++i;
    if (++word == n) return s.substr(start, i - start);
  }
  return {};
}

// Copies the word, so the result doesn't depend on s afterwards.
ShortString extract_word(int n, const ShortString& s, std::string_view delimiters) {
  return ShortString(extract_word_view(n, s.view(), delimiters));
}

// For ':' and n = 2, "a:b:c" gives "c". With n of 0 or less the whole text comes back.
ShortString text_after(char c, int n, const ShortString& s) {
  std::size_t pos = 0;
  for (int found = 0; found < n; ++found) {
    std::size_t at = s.find(c, pos);
    if (at == std::string::npos) return {};
    pos = at + 1;
  }
  return s.substr(pos);
}

ShortString hex16(std::uint16_t value) {
  ShortString result;
  for (int shift = 12; shift >= 0; shift -= 4) result += kHexDigits[(value >> shift) & 0xF];
  return result;
}

ShortString hex32(std::uint32_t value) {
  // Each half keeps its leading zeros, so the result has eight digits: 31 gives 0000001F.
  return hex16(static_cast<std::uint16_t>(value >> 16)) +
         hex16(static_cast<std::uint16_t>(value & 0xFFFF));
}

ShortString int_to_text(std::int32_t value) {
  // Digits are produced from the magnitude in 64 bits so that the most
  // negative value needs no special case.
  std::int64_t v = value;
  bool negative = v < 0;
  std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
  char digits[24];
  int count = 0;
  // Runs at least once so that 0 gives "0". Digits come out lowest first and are appended in
  // reverse below.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  ShortString result;
  if (negative) result += '-';
  while (count > 0) result += digits[--count];
  return result;
}

std::int32_t parse_int_view(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before '$': "-$1F" is -31, while "$-1F" gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return 0;  // no digits at all
  // The magnitude may reach 2^31 only for a negative value.
  const std::uint64_t limit = negative ? 0x80000000ULL : 0x7FFFFFFFULL;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    int digit = base == 16 ? hex_value(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (digit < 0) return 0;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the magnitude can't wrap in 64 bits. "2147483648" gives 0, but
    // "-2147483648" is accepted.
    if (magnitude > limit) return 0;
  }
  std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(value);
}

std::int32_t parse_int(const ShortString& s) { return parse_int_view(s.view()); }

// A text already 255 bytes long has no room for the backslash and comes back unchanged.
ShortString add_backslash(const ShortString& s) {
  if (s.empty() || s.ends_with('\\')) return s;
  return s + '\\';
}

bool file_exists(const ShortString& name) { return platform::entry_exists(name.view()); }

// 7 gives "07" and 123 gives "12". The sign counts as a character, so -5 stays "-5".
ShortString two_digits(std::int32_t n) {
  ShortString text = int_to_text(n);
  text.cut(2);
  if (text.size() == 1) return "0" + text;
  return text;
}

std::int32_t short_year(std::int32_t year) { return year < 2000 ? year - 1900 : year - 2000; }

ShortString pad_left(const ShortString& s, int width, char fill) {
  std::size_t target = width < 0 ? 0 : static_cast<std::size_t>(width);
  // Capping the width keeps fill and text within 255 bytes together, so the end of s isn't cut
  // off. A text at or beyond the width is returned whole.
  if (target > ShortString::kMaxLength) target = ShortString::kMaxLength;
  if (s.size() >= target) return s;
  return ShortString(target - s.size(), fill) + s;
}

ShortString with_thousands(std::int32_t value) {
  ShortString text = int_to_text(value);
  bool negative = text.starts_with("-");
  // The sign is set aside before grouping; counted as a digit, it would turn -123 into "-,123".
  ShortString digits = negative ? text.substr(1) : text;
  ShortString result;
  if (negative) result += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one with 6 left and
    // one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
    result += digits[i];
  }
  return result;
}

}  // namespace qv
