/*
 * Checks what a runtime error prints on the console and whether the exit handler installed before
 * the report still gets its turn. A table test looks up texts by number, the fixture calls
 * error_report inside the test process, and the death tests install it in a child so that exit
 * code and whole output are judged together. The handler slot, the error state and QUORVEL_DEBUG
 * belong to the process: the fixture puts the first two back, while a death test's changes end
 * with its child. In every test that chains to previous_handler, it must be in the slot before
 * install_error_report is called.
 */
#include "support/error_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/log_file.h"

namespace qv {
namespace {

// Its line in the output proves that the chain was followed, and its place shows when.
void previous_handler() { platform::console_write_line("previous handler"); }

// EXPECT_EXIT matches only what the child writes to stderr, so descriptor 1 is made a copy of
// descriptor 2. The flush comes first, or text still buffered for the old stdout would end up in
// the matched output.
void console_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// The source position is shown only with QUORVEL_DEBUG set.
struct DebugOn {
  DebugOn() { setenv("QUORVEL_DEBUG", "1", 1); }
  // Removes the variable rather than restoring an earlier value.
  ~DebugOn() { unsetenv("QUORVEL_DEBUG"); }
};

// Most numbers sit on the edges of a category: 18 and 19, 99 and 100, 106 and 107, 149 and 150,
// 162 and 163, 199 and 200, 216 and 217. Inside the DOS range a number without a text of its own,
// such as 7, gives "Unknown Error."; outside the ranges, as for 19 or -5, both strings are empty.
TEST(ErrorReportTest, CategoryAndMessageByNumber) {
  struct Case {
    int number;
    const char* category;
    const char* message;
  } cases[] = {
      {0, "", ""},
      {1, "DOS ERROR: ", "Invalid function number."},
      {5, "DOS ERROR: ", "File access denied."},
      {6, "DOS ERROR: ", "Invalid file handle."},
      {7, "DOS ERROR: ", "Unknown Error."},
      {11, "DOS ERROR: ", "Unknown Error."},
      {12, "DOS ERROR: ", "Invalid file access code."},
      {13, "DOS ERROR: ", "Unknown Error."},
      {14, "DOS ERROR: ", "Unknown Error."},
      {15, "DOS ERROR: ", "Invalid drive number."},
      {18, "DOS ERROR: ", "No More Files."},
      {19, "", ""},
      {99, "", ""},
      {100, "I/O ERROR: ", "Disk read error."},
      {103, "I/O ERROR: ", "File not open."},
      {106, "I/O ERROR: ", "Invalid numeric format."},
      {107, "", ""},
      {149, "", ""},
      {150, "CRITICAL ERROR: ", "Disk is write-protected."},
      {155, "CRITICAL ERROR: ", "Bad drive request structure length."},
      {162, "CRITICAL ERROR: ", "Hardware failure."},
      {163, "", ""},
      {199, "", ""},
      {200, "CRITICAL ERROR: ", "Division by zero."},
      {211, "CRITICAL ERROR: ", "Call to abstract method."},
      {216, "CRITICAL ERROR: ", "General Protection fault."},
      {217, "", ""},
      {255, "", ""},
      {-5, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.number);
    EXPECT_EQ(error_category(k.number).str(), k.category);
    EXPECT_EQ(error_message(k.number).str(), k.message);
  }
}

// Calls the handler directly, the way the platform does after taking it out
// of the slot, and looks at what it leaves behind.
class ErrorReportStateTest : public testing::Test {
 protected:
  // Both copies are taken before anything changes. previous_handler then goes in ahead of the
  // report, since it is the handler the report is expected to put back.
  void SetUp() override {
    saved_slot_ = platform::exit_handler();
    saved_state_ = platform::runtime_error_state();
    platform::set_exit_handler(&previous_handler);
    install_error_report();
    platform::set_exit_handler(nullptr);  // taken out by the platform
  }
  void TearDown() override {
    platform::runtime_error_state() = saved_state_;
    platform::set_exit_handler(saved_slot_);
  }
  platform::ExitHandler saved_slot_ = nullptr;
  platform::RuntimeErrorState saved_state_;
};

// With no error active nothing is printed and the chain is restored. Number 2 has a text, so it is
// reported and the active flag cleared. Number 217 has none: only the first line appears, the flag
// stays set and the slot stays empty.
TEST_F(ErrorReportStateTest, ReportedErrorsAreClearedAndChainGoesOn) {
  DebugOn debug;
  struct Case {
    bool active;
    int number;
    const char* output;
    bool still_active;
    bool chain_restored;
  } cases[] = {
      {false, 0, "", false, true},
      {true, 2, "Error number 002 in mover/run.cpp, line 12\nDOS ERROR: File not found.\n", false, true},
      {true, 217, "Error number 217 in mover/run.cpp, line 12\n", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.number);
    // The case before may have put previous_handler back; left there, it would look like a
    // restored chain in the 217 case.
    platform::set_exit_handler(nullptr);
    platform::RuntimeErrorState& state = platform::runtime_error_state();
    state = platform::RuntimeErrorState{};
    state.active = k.active;
    state.number = k.number;
    state.file = "mover/run.cpp";
    state.line = 12;

    testing::internal::CaptureStdout();
    error_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.output);
    EXPECT_EQ(platform::runtime_error_state().active, k.still_active);
    EXPECT_EQ(platform::exit_handler() == &previous_handler, k.chain_restored);
  }
}

// The number is padded to three digits, 5 to 005, and the line is grouped in thousands, 1000000 to
// 1,000,000. Eq compares the entire output, so a further message after the report would fail the
// test.
TEST(ErrorReportDeathTest, ReportsKnownNumbersAndEndsWithTheNumber) {
  struct Case {
    int number;
    const char* file;
    int line;
    const char* output;
  } cases[] = {
      {5, "mover/config.cpp", 1234,
       "Error number 005 in mover/config.cpp, line 1,234\nDOS ERROR: File access denied.\n"},
      {2, "mover/config.cpp", 7, "Error number 002 in mover/config.cpp, line 7\nDOS ERROR: File not found.\n"},
      {9, "a.cpp", 1, "Error number 009 in a.cpp, line 1\nDOS ERROR: Unknown Error.\n"},
      {103, "mover/msgid.cpp", 55, "Error number 103 in mover/msgid.cpp, line 55\nI/O ERROR: File not open.\n"},
      {162, "b.cpp", 3, "Error number 162 in b.cpp, line 3\nCRITICAL ERROR: Hardware failure.\n"},
      {216, "b.cpp", 1000000,
       "Error number 216 in b.cpp, line 1,000,000\nCRITICAL ERROR: General Protection fault.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.number);
    EXPECT_EXIT(
        {
          console_to_stderr();
          DebugOn debug;
          install_error_report();
          platform::runtime_error(k.number, k.file, k.line);
        },
        testing::ExitedWithCode(k.number), testing::Eq(std::string(k.output)));
  }
}

// The state is filled by hand because runtime_error takes a file and a line. With file null the
// address stands in their place as eight hex digits: 0x0012ABCD gives 0012ABCD.
TEST(ErrorReportDeathTest, AddressFormWithoutSourcePosition) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        DebugOn debug;
        install_error_report();
        platform::RuntimeErrorState& state = platform::runtime_error_state();
        state.active = true;
        state.number = 100;
        state.file = nullptr;
        state.address = 0x0012ABCD;
        platform::exit_process(100);
      },
      testing::ExitedWithCode(100),
      testing::Eq(std::string("Error number 100 at 0012ABCD\nI/O ERROR: Disk read error.\n")));
}

TEST(ErrorReportDeathTest, PreviousHandlerRunsAfterTheReport) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        DebugOn debug;
        platform::set_exit_handler(&previous_handler);
        install_error_report();
        platform::runtime_error(5, "mover/config.cpp", 40);
      },
      testing::ExitedWithCode(5),
      testing::Eq(std::string(
          "Error number 005 in mover/config.cpp, line 40\nDOS ERROR: File access denied.\nprevious handler\n")));
}

// A plain string here is a regular expression, unlike the Eq matchers above. The anchors still fix
// the output at two lines, but the rest of the platform's own line is left open.
TEST(ErrorReportDeathTest, UnknownNumberGivesFirstLineThenPlatformMessage) {
  // The previous handler is not put back, so it must not run.
  EXPECT_EXIT(
      {
        console_to_stderr();
        DebugOn debug;
        platform::set_exit_handler(&previous_handler);
        install_error_report();
        platform::runtime_error(217, "msgbase/message_base.cpp", 88);
      },
      testing::ExitedWithCode(217),
      "^Error number 217 in msgbase/message_base\\.cpp, line 88\nRuntime error 217[^\n]*\n$");
}

// Without QUORVEL_DEBUG the sysop sees no source position; the system's
// reason for the failure that caused the error, when one was noted, stands
// on the same line.
TEST(ErrorReportDeathTest, WithoutDebugTheReasonStandsInPlaceOfTheSourcePosition) {
  struct Case {
    int system_error;
    const char* output;
  } cases[] = {
      {ENOSPC, "Error number 101: No space left on device\nI/O ERROR: Disk write error.\n"},
      {0, "Error number 101\nI/O ERROR: Disk write error.\n"},
  };
  // A zero means that no reason is noted. The child clears the noted error first, so one left over
  // from the parent cannot appear in that case.
  for (const Case& k : cases) {
    EXPECT_EXIT(
        {
          console_to_stderr();
          unsetenv("QUORVEL_DEBUG");
          install_error_report();
          platform::clear_system_error();
          if (k.system_error != 0) platform::note_system_error(k.system_error);
          platform::runtime_error(101, "mover/scan.cpp", 101);
        },
        testing::ExitedWithCode(101), testing::Eq(std::string(k.output)));
  }
}

// An end without an active error leaves the report silent but still passes control to the previous
// handler.
TEST(ErrorReportDeathTest, NormalAndFatalEndsPrintNoReport) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        platform::set_exit_handler(&previous_handler);
        install_error_report();
        platform::exit_process(0);
      },
      testing::ExitedWithCode(0), testing::Eq(std::string("previous handler\n")));
  // An exit code other than zero does not bring on a report by itself: log.error ends with 255 and
  // only its own line is seen.
  EXPECT_EXIT(
      {
        console_to_stderr();
        install_error_report();
        LogFile log("", false);
        log.error(kShortTag, "Unable to open area");
      },
      testing::ExitedWithCode(255), testing::Eq(std::string("Error: Unable to open area\n")));
}

}  // namespace
}  // namespace qv
