// Network addresses: zone:net/node.point, four signed 16-bit numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

namespace qv {

struct FidoAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;
  friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

void clear_address(FidoAddress& addr);
// zone:net/node, then ".point" only when the point is not 0.
ShortString format_address(const FidoAddress& addr);
// Always all four numbers.
ShortString format_address_4d(const FidoAddress& addr);
// Always zone:net/node only.
ShortString format_address_3d(const FidoAddress& addr);
// Reads an address text into addr; fields the text does not mention keep
// their values. False for an empty text, a text empty after its domain is
// cut, or one with a character outside digits, ':', '/' and '.'.
bool parse_address(const ShortString& text, FidoAddress& addr);
// One part of an address pattern against the part's value, read as the
// unsigned 16-bit number stored: the pattern is digits with '*' for any run
// of digits and '?' for one ("55*" matches 55, 550 and 5512; "*" every
// value). False for a pattern with any other character.
bool address_part_matches(std::string_view pattern, std::int16_t value);
// True when the text can be such a pattern: 1 to 16 of digits, '*' and
// '?', and at most 65535 when it is digits only.
bool is_address_part_pattern(std::string_view pattern);
// -1, 0 or 1 comparing zone, net, node, point as signed numbers.
int compare_addresses(const FidoAddress& a, const FidoAddress& b);

}  // namespace qv
