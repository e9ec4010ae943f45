// CRC-32 step (reflected polynomial 0xEDB88320) and the ASCII lower-casing
// that the name checksums use.
#pragma once

#include <cstdint>

namespace qv {

std::uint32_t crc32_update(std::uint32_t crc, std::uint8_t byte);
// 'A'-'Z' become 'a'-'z'; every other byte unchanged.
std::uint8_t lower_ascii(std::uint8_t c);

}  // namespace qv
