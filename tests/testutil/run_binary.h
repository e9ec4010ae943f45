// Runs the built quorvel binary in a directory and captures what it did.
//
// The binary under test is the one built beside the tests unless the
// environment names another:
//   QUORVEL_BINARY          the program to run (for example quorvel.exe)
//   QUORVEL_RUNNER          a command line put in front of it (for example
//                           "wine"), words separated by blanks
//   QUORVEL_EXPECT_PLATFORM the platform name the program was built for
//                           ("WIN32" for the Windows build); the texts that
//                           differ by platform are taken from it
// A second program, for the checks that compare two builds:
//   QUORVEL_OTHER_BINARY, QUORVEL_OTHER_RUNNER
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  // Standard output split at "\n" (a final empty piece dropped), each line
  // without the CR of a CR LF line end.
  std::vector<std::string> lines() const;
};

// A program to run: the binary and the words of the command put in front of
// it (empty to run the binary itself).
struct Program {
  std::string binary;
  std::vector<std::string> runner;
};

// The binary under test: $QUORVEL_BINARY when set, else the one built
// beside the tests, run through $QUORVEL_RUNNER.
Program quorvel_program();
// The second program ($QUORVEL_OTHER_BINARY through $QUORVEL_OTHER_RUNNER);
// an empty binary when none is given.
Program other_program();

// Environment variables (name, value) set for one run on top of the tests'
// own environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the program with the arguments, the working directory set to cwd,
// standard input closed and output not a terminal.
RunResult run_program(const Program& program, const std::string& cwd,
                      const std::vector<std::string>& args);
RunResult run_program(const Program& program, const std::string& cwd,
                      const std::vector<std::string>& args, const Environment& env);
// run_program with the binary under test.
RunResult run_quorvel(const std::string& cwd, const std::vector<std::string>& args);
// The same with extra environment variables, for example
// {{"QUORVEL_FAULTS", "write@OUT.SQD:3"}} (platform/posix/faults.h).
RunResult run_quorvel(const std::string& cwd, const std::vector<std::string>& args,
                      const Environment& env);

// A run of the binary under test that goes on in the background, its
// standard output going to out_fd (for example the write end of a pipe
// that the test drains itself). The destructor waits for the end.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& cwd, const std::vector<std::string>& args, int out_fd);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // True (and the exit code in *exit_code) once the run has ended.
  bool ended(int* exit_code);
  // Waits for the end; the exit code.
  int wait();

 private:
  int pid_ = -1;
  int exit_code_ = -1;
};

// The path of the binary under test.
std::string quorvel_binary();

// --- texts that differ by platform -----------------------------------------

// True when the binary under test is the Windows build.
bool binary_is_windows();
// The long tag of the build under test, "Quorvel/LNX 1.08b2" or
// "Quorvel/WIN32 1.08b2".
std::string expected_long_tag();
// The banner line: the long tag and the credit.
std::string expected_banner();
// The line end of console output: "\r\n" on Windows, "\n" elsewhere.
std::string console_line_end();

// The lines of a run's output (console or log) with the system's reason
// texts of the build under test put in the place of the expected ones: the
// reason is what follows the last ": " of a line that says what failed
// ("..., status 4096: No such file or directory"). The POSIX build gives
// the reasons the tests expect; the Windows build gives its own (which
// differ again under Wine), so there a line that agrees with the expected
// one up to a reason of its own counts as that line.
std::vector<std::string> with_expected_reasons(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected);

// Log lines of a log file: split at CR LF, each mark entry with its time
// stamp (characters 3 to 20) replaced by "<stamp>".
std::vector<std::string> log_lines(const std::string& path);
// The same for the text of a log.
std::vector<std::string> log_lines_of(const std::string& text);

}  // namespace qv::test
