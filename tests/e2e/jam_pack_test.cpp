// quorvel --pack on a JAM area: deleted messages leave the files, the rest
// is renumbered with every reader's last-read record on its message, and a
// run killed at any moment loses nothing (the next open for writing
// completes or undoes the pack).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_pack.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/jam_invariants.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/pack_checks.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

std::string put32(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

std::string lastread_bytes(const std::vector<std::vector<std::uint32_t>>& records) {
  std::string b;
  for (const auto& r : records) {
    for (std::uint32_t v : r) b += put32(v);
  }
  return b;
}

const std::vector<std::string> kKept = {"about 00000001", "about 00000003", "about 00000004",
                                        "about 00000007", "about 00000008"};

// Eight netmails; a MOVE run takes 2, 5 and 6 (to the sysop) out of the
// inbox, which keeps their records marked deleted. Readers: one at the end,
// one on a moved message, one at the first.
void lay_out(JobDir& job) {
  std::vector<AreaMessage> inbox;
  for (int n = 1; n <= 8; ++n) {
    const bool sysop = n == 2 || n == 5 || n == 6;
    inbox.push_back(netmail(sysop ? "Sysop" : "Carol", "0000000" + std::to_string(n)));
  }
  job.put('J', "INBOX", inbox);
  write_file(job.dir.file(made("INBOX.JLR")),
             lastread_bytes({{100, 100, 8, 8}, {200, 200, 5, 5}, {300, 300, 1, 1}}));
  RunResult r = job.run("LOG q.log\nNETMAIL JINBOX\nPRIORITY TO\nTO Sysop,JSYSOP\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const JamCheck check = check_jam_area(job.dir.file(made("INBOX")));
  ASSERT_TRUE(check.violations.empty()) << jam_report(check);
  ASSERT_EQ(check.records, 8u);
  ASSERT_EQ(check.live, 5u);
}

// After the pack: five messages numbered 1 to 5, each reader on its
// message (8 -> 5; 5, moved, -> 3, the message in front of it), user 0's
// record of the MOVE run (8) too.
void expect_packed(JobDir& job) {
  EXPECT_EQ(subjects(job.all('J', "INBOX")), kKept);
  const JamCheck check = check_jam_area(job.dir.file(made("INBOX")));
  EXPECT_TRUE(check.violations.empty()) << jam_report(check);
  EXPECT_EQ(check.records, 5u);
  EXPECT_EQ(check.live, 5u);
  EXPECT_EQ(read_file(job.dir.file(made("INBOX.JLR"))),
            lastread_bytes({{100, 100, 5, 5}, {200, 200, 3, 3}, {300, 300, 1, 1}, {0, 0, 5, 5}}));
  for (const std::string& name : list_dir(job.dir.path())) {
    EXPECT_EQ(name.find(".qj"), std::string::npos) << name << " left behind";
  }
}

TEST(JamPack, ReclaimsDeletedMessagesAndKeepsEveryReaderOnItsMessage) {
  JobDir job;
  lay_out(job);
  const auto area_bytes = [&] {
    std::uintmax_t total = 0;
    for (const char* ext : {"JHR", "JDX", "JDT", "JLR"}) {
      total += std::filesystem::file_size(job.dir.file(made(std::string("INBOX.") + ext)));
    }
    return total;
  };
  const std::string jdt = job.dir.file(made("INBOX.JDT"));
  const auto text_before = std::filesystem::file_size(jdt);
  const auto bytes_before = area_bytes();
  RunResult r = run_quorvel(job.dir.path(), {"--pack", "JINBOX"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], expected_banner());
  EXPECT_EQ(lines[2], "Packing " + shown("Jinbox", "JINBOX"));
  EXPECT_EQ(lines[3], "5 message(s) kept, 3 deleted removed, " + std::to_string(bytes_before) +
                          " -> " + std::to_string(area_bytes()) + " bytes");
  expect_packed(job);
  EXPECT_LT(std::filesystem::file_size(jdt), text_before);

  // Nothing more to reclaim; and the area sorts on as before, from the
  // stored position.
  RunResult again = run_quorvel(job.dir.path(), {"--pack", "jinbox"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.lines().back(), "Nothing to pack in " + shown("Jinbox", "JINBOX") + ": 5 message(s)");
  expect_packed(job);
}

TEST(JamPack, OtherAreasAndMistakesAreNamed) {
  JobDir job;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string last_line;
  } cases[] = {
      {{"--pack", "MINBOX"}, 0, "Nothing to pack in MINBOX: a *.MSG area keeps no deleted messages"},
      {{"--pack", "SMISSING"}, 255, "Error: Cannot open SMISSING (status 12288)"},
      {{"--pack", "JMISSING"}, 255, "Error: Cannot open JMISSING (status 8192)"},
      {{"--pack"}, 255, "Error: The option --pack needs one area identifier."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run_quorvel(job.dir.path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back(), c.last_line);
  }
  EXPECT_TRUE(list_dir(job.dir.path()).empty());
}

// The inbox as the pack checks take it (made() asks the build under test).
PackedArea inbox() {
  return {"JINBOX",
                           {made("INBOX.JHR"), made("INBOX.JDX"), made("INBOX.JDT"), made("INBOX.JLR")},
                           made("INBOX.QJP"),
                           lay_out,
                           [](JobDir& job) { expect_packed(job); }};
}

TEST(JamPack, AFailureBeforeTheMarkChangesNothingAndOneAfterItIsCompletedNext) {
  if (binary_is_windows()) GTEST_SKIP() << "the fault layer is the POSIX build's";
  const std::string failed = "Error: Cannot pack " + shown("Jinbox", "JINBOX") + " (status 8212); nothing was changed";
  const std::string unfinished =
      "Error: Packing " + shown("Jinbox", "JINBOX") + " is not finished: the next run that opens the area completes it";
  check_pack_faults(inbox(), {{"create@INBOX.QJX:1", failed, false},
                             {"write@INBOX.QJH:2+", failed, false},
                             {"sync@INBOX.QJT:1", failed, false},
                             {"create@INBOX.QJP:1", failed, false},
                             {"write@INBOX.JDX:1", unfinished, true},
                             {"sync@INBOX.JHR:1", unfinished, true}});
}

TEST(JamPack, ARunThatWaitedForThePackMovesFromTheNewFiles) {
  if (binary_is_windows()) GTEST_SKIP() << "a run in the background is the POSIX build's";
  JobDir job;
  lay_out(job);
  // The pack runs here, holding the area; the run starts meanwhile and
  // waits for it.
  std::string out;
  const int code = pack_while_a_run_waits<JamBase, JamPackResult>(
      job, "NETMAIL JINBOX\nPRIORITY TO\nTO Carol,JCAROL\nMOVE YES\n", out);
  EXPECT_EQ(code, 0) << out;
  // Every message the pack kept, moved once, from the packed files.
  EXPECT_EQ(subjects(job.all('J', "CAROL")), kKept);
  EXPECT_TRUE(job.all('J', "INBOX").empty());
  const JamCheck check = check_jam_area(job.dir.file(made("INBOX")));
  EXPECT_TRUE(check.violations.empty()) << jam_report(check);
  EXPECT_EQ(check.records, 5u);
  EXPECT_EQ(check.live, 0u);
}

TEST(JamPack, AKillAtAnyMomentLosesNothing) {
  if (binary_is_windows()) GTEST_SKIP() << "the fault layer is the POSIX build's";
  check_pack_kills(inbox(), "NETMAIL JINBOX\nPRIORITY TO\nTO Sysop,JSYSOP\n", [](JobDir& job, std::int64_t) {
    // The next pack completes (or makes) it.
    RunResult again = run_quorvel(job.dir.path(), {"--pack", "JINBOX"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    expect_packed(job);
  });
}

}  // namespace
}  // namespace qv::test
