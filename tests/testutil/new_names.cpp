/*
 * Spells the names tests look for: made and shown follow QUORVEL_EXPECT_PLATFORM through
 * binary_is_windows, while made_here lowers A to Z whatever that says and leaves other bytes
 * alone.
 */
#include "tests/testutil/new_names.h"

#include "tests/testutil/run_binary.h"

namespace qv::test {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

std::string made(const std::string& relative) {
  return binary_is_windows() ? relative : lower_ascii(relative);
}

std::string made_here(const std::string& relative) { return lower_ascii(relative); }

std::string shown(const std::string& on_disk, const std::string& configured) {
  return binary_is_windows() ? configured : on_disk;
}

}  // namespace qv::test
