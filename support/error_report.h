// The report printed when a run-time error ends the program: two lines, the
// error number with its source position, then a category prefix and the text
// of the message table.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

// Saves the current exit handler and puts the error report in its place.
void install_error_report();
// The exit handler itself (run by the platform when the process ends).
void error_report();
// The table text for an error number ("Unknown Error." inside the ranges
// when the table has none); empty for numbers outside the four ranges.
ShortString error_message(int number);
// The category prefix ("DOS ERROR: ", "I/O ERROR: ", "CRITICAL ERROR: "),
// empty for numbers outside the ranges.
ShortString error_category(int number);

}  // namespace qv
