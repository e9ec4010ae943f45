// Small text and number routines shared by the mover, the log and the
// run-time error report. All work on ShortStrings (results are cut at 255
// bytes) and treat text as single bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

namespace qv {

// Copies s up to, not including, its first ';'; every occurrence of c in the
// copied part becomes a blank.
ShortString strip_comment(char c, const ShortString& s);
// 'a'-'z' minus 32; 160-175 minus 32; 224-239 minus 80; 241 -> 240; others
// unchanged (Latin letters and the Cyrillic letters of code page 866).
std::uint8_t upcase_char(std::uint8_t c);
ShortString upper_case(const ShortString& s);
// Removes leading and trailing blanks (byte 32 only).
ShortString trim(const ShortString& s);
// The n-th word of s (n from 1); a word is a maximal run of bytes outside
// `delimiters`. Empty when s has fewer than n words.
ShortString extract_word(int n, const ShortString& s, std::string_view delimiters);
// The same word as a view into s (empty when there is none).
std::string_view extract_word_view(int n, std::string_view s, std::string_view delimiters);
// Everything after the n-th occurrence of c; empty when c occurs fewer times.
ShortString text_after(char c, int n, const ShortString& s);
// Hexadecimal, most significant digit first, upper-case letter digits.
ShortString hex16(std::uint16_t value);
ShortString hex32(std::uint32_t value);
ShortString int_to_text(std::int32_t value);
// Empty text 0; leading blanks skipped, optional sign, decimal digits or '$'
// and hexadecimal digits; anything else following, or overflow, gives 0.
std::int32_t parse_int(const ShortString& s);
// The same for a view.
std::int32_t parse_int_view(std::string_view s);
// Appends '\' unless the text is empty or already ends with '\'.
ShortString add_backslash(const ShortString& s);
// True when the file system can report the attributes of an entry of that
// name (a file or a directory).
bool file_exists(const ShortString& name);
// Decimal cut to its first 2 characters; a 1-character result gets a '0'.
ShortString two_digits(std::int32_t n);
// year - 1900 below 2000, year - 2000 otherwise.
std::int32_t short_year(std::int32_t year);
// Puts fill chars in front of s until its length is width (at most 255).
ShortString pad_left(const ShortString& s, int width, char fill);
// Decimal with ',' between groups of three digits.
ShortString with_thousands(std::int32_t value);

}  // namespace qv
