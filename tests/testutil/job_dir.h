// A temporary directory to run the built program in: areas written into
// it and read back, a run with a configuration, and the log it leaves.
#pragma once

#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {

class JobDir {
 public:
  // `config_head` goes in front of every configuration given to run().
  explicit JobDir(std::string config_head = "") : config_head_(std::move(config_head)) {}

  std::string id(char format, const std::string& name) const { return std::string(1, format) + name; }
  void put(char format, const std::string& name, const std::vector<AreaMessage>& messages);
  std::vector<AreaMessage> all(char format, const std::string& name) const;
  // Writes q.cfg and runs the program on it.
  RunResult run(const std::string& config);
  // The entries of the log q.log (as the build names it), time stamps masked.
  std::vector<std::string> log() const;
  // The entries of the latest run, from its start entry on.
  std::vector<std::string> last_run_log() const;

  TempDir dir;

 private:
  std::string config_head_;
};

}  // namespace qv::test
