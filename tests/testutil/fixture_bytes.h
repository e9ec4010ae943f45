// Writers for byte-level fixtures, kept apart from the codecs under test so
// that fixtures follow the layout tables on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

// Writes value little-endian, `width` bytes, at offset.
inline void poke(Bytes& b, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void poke_text(Bytes& b, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) b[offset + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace qv::test
