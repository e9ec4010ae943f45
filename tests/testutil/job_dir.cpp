/*
 * Joins the area, file and process helpers on one temporary directory: areas are put in, the
 * program runs there, and areas and log are read back.
 */
#include "tests/testutil/job_dir.h"

#include <algorithm>

#include "tests/testutil/new_names.h"

namespace qv::test {

void JobDir::put(char format, const std::string& name, const std::vector<AreaMessage>& messages) {
  write_messages(dir.path(), id(format, name), messages);
}

std::vector<AreaMessage> JobDir::all(char format, const std::string& name) const {
  return read_all(dir.path(), id(format, name));
}

RunResult JobDir::run(const std::string& config) {
  write_file(dir.file("q.cfg"), config_head_ + config);
  return run_quorvel(dir.path(), {"q.cfg"});
}

std::vector<std::string> JobDir::log() const { return log_lines(dir.file(made("Q.LOG"))); }

std::vector<std::string> JobDir::last_run_log() const {
  const std::string start_entry = "b <stamp> " + expected_long_tag() + " started";
  std::vector<std::string> lines = log();
  // Searched from the end, so the latest start wins. base() points one past the entry found: with
  // starts at 0 and 3 of five entries it is 4, and entries 3 and 4 are returned.
  auto start = std::find(lines.rbegin(), lines.rend(), start_entry);
  if (start == lines.rend()) return {};
  return std::vector<std::string>(start.base() - 1, lines.end());
}

}  // namespace qv::test
