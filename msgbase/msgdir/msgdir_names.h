// The names a *.MSG area's listing of "*.MSG" gives, and what each one is.
//
// A message file is named by its number in decimal, without leading zeros
// or blanks, and ".MSG" in either letter case: "12.MSG", "12.msg". The
// numbers run from 1 to 65535, the range of the 16-bit message numbers
// the format's reply links and last-read file hold. Every other name the
// listing gives is passed over, and a name that looks like a message's
// (" 7.MSG", "$10.MSG", "07.MSG", "9.MSG.MSG", "0.MSG", "70000.MSG") is
// named once in the run's log, so that no file that may hold mail is left
// behind without a word; a name that is no number at all ("README.MSG")
// is no message's and is passed over quietly.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

// The highest message number of a *.MSG area.
constexpr std::int32_t kMsgDirHighestNumber = 65535;

enum class MsgFileName {
  message,       // "N.MSG", N from 1 to kMsgDirHighestNumber
  out_of_range,  // the digits of 0 or of a number above kMsgDirHighestNumber
  look_alike,    // reads as a number, but is not how a message file is named
  other,         // no message's name
};

// What the listed name is; `number` is the message number of a message's
// name, else 0.
MsgFileName classify_msg_file_name(const ShortString& name, std::int32_t& number);

// A warning in the run's log that the file (its whole path) is passed
// over, for an out_of_range or look_alike name; once per file in a run,
// however often its area is listed. Nothing without a log.
void note_passed_over(const ShortString& file, MsgFileName kind);

}  // namespace qv
