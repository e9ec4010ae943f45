// Runs the built quorvel binary in a directory and captures what it did.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  // Standard output split at "\n" (a final empty piece dropped).
  std::vector<std::string> lines() const;
};

// Runs the binary with the arguments, the working directory set to cwd,
// standard input closed and output not a terminal.
RunResult run_quorvel(const std::string& cwd, const std::vector<std::string>& args);

// The path of the binary under test: $QUORVEL_BINARY when set, else the one
// built beside the tests.
std::string quorvel_binary();

// Log lines of a log file: split at CR LF, each mark entry with its time
// stamp (characters 3 to 20) replaced by "<stamp>".
std::vector<std::string> log_lines(const std::string& path);

}  // namespace qv::test
