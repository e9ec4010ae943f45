// No power cut during --pack loses a message or leaves an area that does
// not open: the pack of an inbox with deleted messages is recorded
// (QUORVEL_RECORD), and every state a cut may leave of it (tests/testutil/
// crash_states.h) is given to the next pack, after which the area holds
// exactly the messages it held, is sound by the format's strict checks and
// keeps none of the pack's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/crash_states.h"
#include "tests/testutil/jam_invariants.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/squish_invariants.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

// What is wrong with the inbox of the directory, one line each.
std::vector<std::string> inbox_problems(JobDir& job, char format,
                                        const std::vector<std::string>& kept) {
  std::vector<std::string> problems;
  if (format == 'J') {
    const JamCheck check = check_jam_area(job.dir.file(made("INBOX")));
    if (!check.violations.empty()) problems.push_back("JAM checks: " + jam_report(check));
    if (check.records != kept.size()) problems.push_back("not packed");
  } else {
    const SquishCheck check =
        check_squish_files(job.dir.file(made("INBOX.SQD")), job.dir.file(made("INBOX.SQI")));
    if (!check.ok()) problems.push_back("Squish checks: " + check.text());
    if (check.frames.size() != kept.size()) problems.push_back("not packed");
  }
  if (subjects(job.all(format, "INBOX")) != kept) problems.push_back("the messages differ");
  for (const std::string& name : list_dir(job.dir.path())) {
    if (name.find(".qj") != std::string::npos || name.find(".qp") != std::string::npos) {
      problems.push_back(name + " left behind");
    }
  }
  return problems;
}

class PackCrash : public ::testing::TestWithParam<char> {};

TEST_P(PackCrash, NoPowerCutLosesAMessage) {
  if (binary_is_windows()) GTEST_SKIP() << "the model resolves the POSIX build's record only";
  const char format = GetParam();
  const std::string id = std::string(1, format) + "INBOX";
  JobDir job;
  TempDir aside;
  // Eight netmails, of which a MOVE takes three out of the inbox.
  std::vector<AreaMessage> inbox;
  std::vector<std::string> kept;
  for (int n = 1; n <= 8; ++n) {
    const bool sysop = n == 2 || n == 5 || n == 6;
    inbox.push_back(netmail(sysop ? "Sysop" : "Carol", "0000000" + std::to_string(n)));
    if (!sysop) kept.push_back(inbox.back().subject);
  }
  job.put(format, "INBOX", inbox);
  RunResult moved = job.run("NETMAIL " + id + "\nPRIORITY TO\nTO Sysop,MSYSOP\nMOVE YES\n");
  ASSERT_EQ(moved.exit_code, 0) << moved.out;
  const TreeState start = snapshot_tree(job.dir.path());

  const std::string record_path = aside.file("record");
  RunResult recorded = run_quorvel(job.dir.path(), {"--pack", id}, {{"QUORVEL_RECORD", record_path}});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;
  ASSERT_TRUE(inbox_problems(job, format, kept).empty());
  Record record;
  std::string error;
  ASSERT_TRUE(read_record(record_path, record, error)) << error;
  // QUORVEL_CRASH_DROP takes barriers out, as for the sorting runs: each
  // sync the pack makes should then give failing states.
  CrashOptions options;
  if (const char* drop = std::getenv("QUORVEL_CRASH_DROP")) options.drop = drop;
  CrashModel model;
  ASSERT_TRUE(model.build(start, job.dir.path(), record, options, error)) << error;
  ASSERT_GT(model.barriers(), 4u);

  std::size_t failing = 0;
  for (std::size_t i = 0; i < model.states().size(); ++i) {
    const CrashState& state = model.states()[i];
    ASSERT_TRUE(materialize(model.tree_of(state), job.dir.path(), error)) << error;
    std::vector<std::string> problems;
    RunResult again = run_quorvel(job.dir.path(), {"--pack", id});
    if (again.exit_code != 0) problems.push_back("the next pack: " + again.lines().back());
    const std::vector<std::string> found = inbox_problems(job, format, kept);
    problems.insert(problems.end(), found.begin(), found.end());
    if (problems.empty()) continue;
    if (++failing > 5) continue;
    std::string what = "state " + std::to_string(i + 1) + ": " + state.description;
    for (const std::string& p : problems) what += "\n    " + p;
    ADD_FAILURE() << what;
  }
  std::cout << "[ crash    ] " << id << ": " << model.states().size() << " states, from "
            << model.operations() << " operations, " << model.barriers() << " barriers ("
            << model.dropped_barriers() << " dropped), " << failing << " failing" << std::endl;
  EXPECT_EQ(failing, 0u) << "of " << model.states().size() << " states";
}

INSTANTIATE_TEST_SUITE_P(Formats, PackCrash, ::testing::Values('J', 'S'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 'J' ? std::string("Jam") : std::string("Squish");
                         });

}  // namespace
}  // namespace qv::test
