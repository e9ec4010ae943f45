/*
 * Sorts the names of an area's listing into message numbers and names to pass over, and warns
 * about the doubtful ones. The classifier depends on the name alone; the warning takes its verdict
 * with the file's path and remembers which files it has named.
 */
#include "msgbase/msgdir/msgdir_names.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "support/log_file.h"
#include "support/paths_shown.h"
#include "support/strings.h"
#include "support/version.h"

namespace qv {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_msg_extension(std::string_view s) {
  return s.size() == 4 && s[0] == '.' && (s[1] == 'M' || s[1] == 'm') &&
         (s[2] == 'S' || s[2] == 's') && (s[3] == 'G' || s[3] == 'g');
}

}  // namespace

MsgFileName classify_msg_file_name(const ShortString& name, std::int32_t& number) {
  number = 0;
  const std::string_view all = name.view();
  // The first dot ends the stem, so "9.MSG.MSG" leaves ".MSG.MSG", which is no message extension.
  const std::size_t dot = all.find('.');
  const std::string_view stem = all.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : all.substr(dot);
  if (all_digits(stem)) {
    // More than seven digits are beyond the range whatever they say.
    std::int64_t value = 0;
    for (char c : stem.substr(0, std::min<std::size_t>(stem.size(), 7))) value = value * 10 + (c - '0');
    if (stem.size() > 7) value = std::int64_t{kMsgDirHighestNumber} + 1;
    if (!is_msg_extension(rest)) return MsgFileName::look_alike;
    if (value < 1 || value > kMsgDirHighestNumber) {
      // A leading zero before a real number is a matter of spelling: "0070000.MSG" is a
      // look_alike, while "0.MSG" and "70000.MSG" are out_of_range.
      return stem[0] == '0' && value >= 1 ? MsgFileName::look_alike : MsgFileName::out_of_range;
    }
    if (stem[0] == '0') return MsgFileName::look_alike;
    number = static_cast<std::int32_t>(value);
    return MsgFileName::message;
  }
  // Blanks, a sign or "$" in front of digits: the number reader would take
  // it for one.
  if (parse_int_view(stem) != 0) return MsgFileName::look_alike;
  return MsgFileName::other;
}

void note_passed_over(const ShortString& file, MsgFileName kind) {
  if (kind != MsgFileName::out_of_range && kind != MsgFileName::look_alike) return;
  LogFile* log = the_log();
  // Tested before the file is remembered, so a file met without a log can still be named once
  // there is one.
  if (log == nullptr) return;
  static std::set<std::string> named;
  // insert reports false in second for a path already in the set.
  if (!named.insert(file.str()).second) return;
  if (kind == MsgFileName::out_of_range) {
    log->warning(kShortTag, ShortString("Passed over ") + shown_path(file) +
                                ": outside the message numbers 1 to 65535");
  } else {
    log->warning(kShortTag, ShortString("Passed over ") + shown_path(file) + ": not a message file name");
  }
}

}  // namespace qv
