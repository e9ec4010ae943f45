/*
 * Turns a run-time error into a two-line report as the process ends, on the console and, when a
 * log file is enabled, in the log first. error_report is chained into the platform's exit handler
 * slot and reads the shared error state, which exit_process looks at again once the handlers are
 * done. The category ranges decide whether the report is completed here or the platform's own
 * message still follows.
 */
#include "support/error_report.h"

#include <cstdlib>

#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"
#include "support/version.h"

namespace qv {

namespace {

struct MessageEntry {
  int number;
  const char* text;
};

// Searched from the top by number, so order is free. A row outside the ranges of error_category
// would never be shown, because error_message tests the category first.
constexpr MessageEntry kMessages[] = {
    {1, "Invalid function number."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files."},
    {5, "File access denied."},
    {6, "Invalid file handle."},
    {12, "Invalid file access code."},
    {15, "Invalid drive number."},
    {16, "Cannot remove current directory."},
    {17, "Cannot rename across drives."},
    {18, "No More Files."},
    {100, "Disk read error."},
    {101, "Disk write error."},
    {102, "File not assigned."},
    {103, "File not open."},
    {104, "File not open for input."},
    {105, "File not open for output."},
    {106, "Invalid numeric format."},
    {150, "Disk is write-protected."},
    {151, "Unknown unit."},
    {152, "Drive not ready."},
    {153, "Unknown command."},
    {154, "CRC error in data."},
    {155, "Bad drive request structure length."},
    {156, "Disk seek error."},
    {157, "Unknown media type."},
    {158, "Sector not found."},
    {159, "Printer out of paper."},
    {160, "Device write fault."},
    {161, "Device read fault."},
    {162, "Hardware failure."},
    {200, "Division by zero."},
    {201, "Range check error."},
    {202, "Stack overflow error."},
    {203, "Heap overflow error."},
    {204, "Invalid pointer operation."},
    {205, "Floating point overflow."},
    {206, "Floating point underflow."},
    {207, "Invalid floating point operation."},
    {208, "Overlay manager not installed."},
    {209, "Overlay file read error."},
    {210, "Object not initialized."},
    {211, "Call to abstract method."},
    {212, "Stream registration error."},
    {213, "Collection index out of range."},
    {214, "Collection overflow error."},
    {215, "Arithmetic overflow error."},
    {216, "General Protection fault."},
};

// The handler that was in the slot when the report was installed.
platform::ExitHandler g_saved_handler = nullptr;

}  // namespace

// An empty result marks a number as unknown, and both error_message and error_report branch on it:
// 18 has a prefix, 19 has none.
ShortString error_category(int number) {
  if (number >= 1 && number <= 18) return "DOS ERROR: ";
  if (number >= 100 && number <= 106) return "I/O ERROR: ";
  if ((number >= 150 && number <= 162) || (number >= 200 && number <= 216)) return "CRITICAL ERROR: ";
  return {};
}

ShortString error_message(int number) {
  // Separates two kinds of missing text: 120 has no category and gives an empty string, while 7 is
  // in the DOS range without a row and gives "Unknown Error."
  if (error_category(number).empty()) return {};
  for (const MessageEntry& entry : kMessages) {
    if (entry.number == number) return entry.text;
  }
  return "Unknown Error.";
}

// Call this once: a second call would save error_report as its own predecessor, and the loop in
// exit_process would run it again and again.
void install_error_report() {
  g_saved_handler = platform::exit_handler();
  platform::set_exit_handler(&error_report);
}

void error_report() {
  platform::RuntimeErrorState& state = platform::runtime_error_state();
  if (!state.active) {
    // exit_process empties the slot before each call and loops until it stays empty, so refilling
    // it here makes the saved handler run next.
    platform::set_exit_handler(g_saved_handler);
    return;
  }
  const ShortString number = "Error number " + pad_left(int_to_text(state.number), 3, '0');
  // The source position is for the program's developers: shown only with
  // QUORVEL_DEBUG set. The sysop gets the system's reason instead.
  ShortString location;
  const char* debug = std::getenv("QUORVEL_DEBUG");
  if (debug != nullptr && *debug != '\0') {
    // On Win32 a processor exception leaves the file null and supplies only an address.
    if (state.file != nullptr) {
      location = " in " + ShortString(state.file) + ", line " + with_thousands(state.line);
    } else {
      location = " at " + hex32(state.address);
    }
  }
  location = location + system_reason();
  const ShortString category = error_category(state.number);
  // The log gets the report first, as '!' entries, so that it says how the
  // run ended also when the console cannot be written.
  if (LogFile* log = the_log(); log != nullptr && log->file_enabled()) {
    log->note('!', kShortTag, number + location);
    if (!category.empty()) log->note('!', kShortTag, category + error_message(state.number));
  }
  platform::console_write(number.view());
  platform::console_write_line(location.view());

  // Numbers outside the known ranges are left to the platform's own message.
  if (category.empty()) return;
  platform::console_write_line((category + error_message(state.number)).view());
  // The state is shared by reference: clearing it keeps exit_process from printing its own
  // "Runtime error" line as well.
  state.active = false;
  platform::set_exit_handler(g_saved_handler);
}

}  // namespace qv
