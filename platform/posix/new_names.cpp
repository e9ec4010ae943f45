// How the POSIX layer spells the names the program creates.
//
// Configuration values arrive upper-cased, but Linux FidoNet tools write
// and look for lower-case names (a tosser finds "2.msg", not "3.MSG"; a
// reader opens "sysop.jhr"). A name that does not exist yet is therefore
// written in lower case, unless it goes with existing files of another
// spelling: a file added to an area whose files are upper case (SYSOP.JHR),
// or to one a tool named its own way (NETMAIL.jhr), takes their case.
// Lookups stay without regard to case (paths.cpp), so the program finds
// what it created under the upper-case names it uses.
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qv::platform {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (is_upper(c)) c = static_cast<char>(c + 32);
  }
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (is_lower(c)) c = static_cast<char>(c - 32);
  }
  return out;
}

// `part` spelled like `model`, the same part of an existing name.
std::string spelled_like(std::string_view part, std::string_view model) {
  if (lower_ascii(part) == lower_ascii(model)) return std::string(model);
  bool capitals = false, small = false;
  for (char c : model) {
    capitals = capitals || is_upper(c);
    small = small || is_lower(c);
  }
  return capitals && !small ? upper_ascii(part) : lower_ascii(part);
}

}  // namespace

std::string new_name_path(std::string_view dos_path, std::string_view like) {
  const std::size_t cut = dos_path.find_last_of("\\/");
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  const std::string_view name = dos_path.substr(start);
  std::string spelled;
  if (like.empty()) {
    spelled = lower_ascii(name);
  } else {
    // Stem and extension separately; a model without an extension lends
    // the style of its stem to both.
    const std::size_t dot = name.find('.');
    const std::size_t model_dot = like.find('.');
    const std::string_view model_stem = like.substr(0, model_dot);
    const std::string_view model_rest =
        model_dot == std::string_view::npos ? model_stem : like.substr(model_dot + 1);
    spelled = spelled_like(name.substr(0, dot), model_stem);
    if (dot != std::string_view::npos) {
      spelled += '.';
      spelled += spelled_like(name.substr(dot + 1), model_rest);
    }
  }
  return std::string(dos_path.substr(0, start)) + spelled;
}

}  // namespace qv::platform
