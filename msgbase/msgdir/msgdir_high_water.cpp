/*
 * Keeps the run-wide settings that decide whether an area numbers its new messages from 2, and
 * recognises a mark by file size and subject alone.
 */
#include "msgbase/msgdir/msgdir_high_water.h"

#include <string>
#include <utility>

namespace qv {

namespace {

bool g_high_water = false;
std::function<bool(const ShortString&)> g_named;

}  // namespace

void set_msg_high_water(bool on) { g_high_water = on; }

bool msg_high_water() { return g_high_water; }

void set_msg_high_water_areas(std::function<bool(const ShortString& path)> named) {
  g_named = std::move(named);
}

bool msg_high_water_at(const ShortString& path) {
  return g_high_water || (g_named && g_named(path));
}

bool is_high_water_mark(const MsgFileHeader& header, std::int64_t file_size) {
  if (file_size < static_cast<std::int64_t>(kMsgFileHeaderSize) ||
      file_size > static_cast<std::int64_t>(kMsgFileHeaderSize) + 1) {
    return false;
  }
  std::string words;
  // Only letters a to z are folded, whatever the locale; "High-Water mark" becomes HIGHWATERMARK,
  // while any further character makes the comparison fail.
  for (std::uint8_t c : header.subject) {
    if (c == 0) break;
    if (c == ' ' || c == '-') continue;
    words += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return words == "HIGHWATERMARK";
}

}  // namespace qv
