// Zero-terminated texts, used by the line operations and by the formats'
// fixed-width header fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/short_string.h"

namespace qv {

// Copies the characters and a terminating zero. buffer must hold
// text.size() + 1 bytes.
void to_zero_terminated(const ShortString& text, char* buffer);
// The characters up to the first zero byte, cut to 255.
ShortString from_zero_terminated(const char* buffer);
// As above, but reads at most `width` bytes (a field without a zero byte is
// read whole).
ShortString from_zero_field(const std::uint8_t* field, std::size_t width);
// Stores text in a fixed field of `width` bytes: at most width - 1
// characters, a zero byte, the rest zero.
void to_zero_field(const ShortString& text, std::uint8_t* field, std::size_t width);
std::size_t zero_length(const char* buffer);
// Appends the zero-terminated `tail` to `buffer` (which must have room).
void zero_append(char* buffer, const char* tail);
// Compares the first n characters byte by byte, stopping early at a zero:
// negative, 0 or positive.
int zero_compare(const char* a, const char* b, std::size_t n);

}  // namespace qv
