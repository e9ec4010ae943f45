#include "msgbase/zstring.h"

#include <cstring>
#include <string_view>

namespace qv {

namespace {

// Bytes before the first zero, looking at no more than `limit` bytes.
std::size_t bounded_length(const char* buffer, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && buffer[n] != '\0') ++n;
  return n;
}

}  // namespace

void to_zero_terminated(const ShortString& text, char* buffer) {
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

ShortString from_zero_terminated(const char* buffer) {
  if (buffer == nullptr) return {};
  // Only what a ShortString can hold is looked at, so a long or unterminated
  // buffer is not read past its 255th byte.
  return ShortString(std::string_view(buffer, bounded_length(buffer, ShortString::kMaxLength)));
}

ShortString from_zero_field(const std::uint8_t* field, std::size_t width) {
  if (field == nullptr) return {};
  const char* text = reinterpret_cast<const char*>(field);
  return ShortString(std::string_view(text, bounded_length(text, width)));
}

void to_zero_field(const ShortString& text, std::uint8_t* field, std::size_t width) {
  if (width == 0) return;
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

std::size_t zero_length(const char* buffer) { return std::strlen(buffer); }

void zero_append(char* buffer, const char* tail) {
  std::size_t at = std::strlen(buffer);
  std::size_t n = std::strlen(tail);
  std::memmove(buffer + at, tail, n + 1);
}

int zero_compare(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
}

}  // namespace qv
