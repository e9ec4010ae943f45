// quorvel --pack on a Squish area: the frames of deleted messages leave the
// data file, the messages keep their numbers (unique ids) and every
// last-read record stays as it is, and a run killed at any moment loses
// nothing (the next open for writing completes or undoes the pack).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_pack.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/pack_checks.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/squish_invariants.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::vector<std::string> kKept = {"about 00000001", "about 00000003", "about 00000004",
                                        "about 00000007", "about 00000008"};
// Three readers' last-read records (unique ids), which a pack keeps.
const std::string kLastRead = std::string("\x08\0\0\0\x05\0\0\0\x01\0\0\0", 12);

SquishCheck check_inbox(JobDir& job) {
  return check_squish_files(job.dir.file(made("INBOX.SQD")), job.dir.file(made("INBOX.SQI")));
}

// The unique ids of the inbox's index records, in their order.
std::vector<std::uint32_t> numbers(JobDir& job) {
  const std::string index = read_file(job.dir.file(made("INBOX.SQI")));
  std::vector<std::uint32_t> out;
  for (std::size_t at = 0; at + 12 <= index.size(); at += 12) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(index[at + 4 + i]);
    out.push_back(v);
  }
  return out;
}

// Eight netmails; a MOVE run takes 2, 5 and 6 (to the sysop) out of the
// inbox, whose frames go to the free chain.
void lay_out(JobDir& job) {
  std::vector<AreaMessage> inbox;
  for (int n = 1; n <= 8; ++n) {
    const bool sysop = n == 2 || n == 5 || n == 6;
    inbox.push_back(netmail(sysop ? "Sysop" : "Carol", "0000000" + std::to_string(n)));
  }
  job.put('S', "INBOX", inbox);
  write_file(job.dir.file(made("INBOX.SQL")), kLastRead);
  RunResult r = job.run("LOG q.log\nNETMAIL SINBOX\nPRIORITY TO\nTO Sysop,SSYSOP\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const SquishCheck check = check_inbox(job);
  ASSERT_TRUE(check.ok()) << check.text();
  ASSERT_EQ(check.live_records, 5u);
  ASSERT_EQ(check.frames.size(), 8u);  // three of them free
}

// After the pack: five messages with their old numbers, each in a frame of
// its own one after the other, no free frame, the last-read file as it was.
void expect_packed(JobDir& job, const std::string& lastread = kLastRead) {
  EXPECT_EQ(subjects(job.all('S', "INBOX")), kKept);
  const SquishCheck check = check_inbox(job);
  EXPECT_TRUE(check.ok()) << check.text();
  EXPECT_EQ(check.live_records, 5u);
  EXPECT_EQ(check.frames.size(), 5u);
  EXPECT_EQ(check.next_unique_id, 9u);
  EXPECT_EQ(numbers(job), (std::vector<std::uint32_t>{1, 3, 4, 7, 8}));
  EXPECT_EQ(read_file(job.dir.file(made("INBOX.SQL"))).substr(0, 12), lastread.substr(0, 12));
  for (const std::string& name : list_dir(job.dir.path())) {
    EXPECT_EQ(name.find(".qp"), std::string::npos) << name << " left behind";
  }
}

std::uintmax_t area_bytes(JobDir& job) {
  return std::filesystem::file_size(job.dir.file(made("INBOX.SQD"))) +
         std::filesystem::file_size(job.dir.file(made("INBOX.SQI")));
}

TEST(SquishPack, ReclaimsTheFreeFramesAndKeepsEveryNumber) {
  JobDir job;
  lay_out(job);
  const std::string lastread = read_file(job.dir.file(made("INBOX.SQL")));
  const std::uintmax_t before = area_bytes(job);
  RunResult r = run_quorvel(job.dir.path(), {"--pack", "SINBOX"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], expected_banner());
  EXPECT_EQ(lines[2], "Packing " + shown("Sinbox", "SINBOX"));
  EXPECT_EQ(lines[3], "5 message(s) kept, 3 deleted removed, " + std::to_string(before) + " -> " +
                          std::to_string(area_bytes(job)) + " bytes");
  EXPECT_LT(area_bytes(job), before);
  expect_packed(job, lastread);

  // Nothing more to reclaim; the packed area takes new messages and sorts
  // on from its stored position.
  RunResult again = run_quorvel(job.dir.path(), {"--pack", "sinbox"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.lines().back(), "Nothing to pack in " + shown("Sinbox", "SINBOX") + ": 5 message(s)");
  expect_packed(job, lastread);
  job.put('S', "INBOX", {netmail("Sysop", "00000009")});
  RunResult sorted = job.run("LOG q.log\nNETMAIL SINBOX\nPRIORITY TO\nTO Sysop,SSYSOP\nMOVE YES\n");
  ASSERT_EQ(sorted.exit_code, 0) << sorted.out;
  EXPECT_EQ(subjects(job.all('S', "SYSOP")),
            (std::vector<std::string>{"about 00000002", "about 00000005", "about 00000006",
                                      "about 00000009"}));
  EXPECT_EQ(subjects(job.all('S', "INBOX")), kKept);
  EXPECT_TRUE(check_inbox(job).ok()) << check_inbox(job).text();
}

// The inbox as the pack checks take it (made() asks the build under test).
PackedArea inbox() {
  return {"SINBOX", {made("INBOX.SQD"), made("INBOX.SQI")}, made("INBOX.QPM"), lay_out,
                           [](JobDir& job) { expect_packed(job); }};
}

TEST(SquishPack, AFailureBeforeTheMarkChangesNothingAndOneAfterItIsCompletedNext) {
  if (binary_is_windows()) GTEST_SKIP() << "the fault layer is the POSIX build's";
  const std::string failed = "Error: Cannot pack " + shown("Sinbox", "SINBOX") + " (status 12301); nothing was changed";
  const std::string unfinished =
      "Error: Packing " + shown("Sinbox", "SINBOX") + " is not finished: the next run that opens the area completes it";
  check_pack_faults(inbox(), {{"create@INBOX.QPD:1", failed, false},
                             {"write@INBOX.QPD:2+", failed, false},
                             {"sync@INBOX.QPI:1", failed, false},
                             {"create@INBOX.QPM:1", failed, false},
                             {"write@INBOX.SQI:1", unfinished, true},
                             {"sync@INBOX.SQD:1", unfinished, true}});
}

TEST(SquishPack, ARunThatWaitedForThePackMovesFromTheNewFiles) {
  if (binary_is_windows()) GTEST_SKIP() << "a run in the background is the POSIX build's";
  JobDir job;
  lay_out(job);
  // The pack runs here, holding the area; the run starts meanwhile and
  // waits for it.
  std::string out;
  const int code = pack_while_a_run_waits<SquishBase, SquishPackResult>(
      job, "NETMAIL SINBOX\nPRIORITY TO\nTO Carol,SCAROL\nMOVE YES\n", out);
  EXPECT_EQ(code, 0) << out;
  // Every message the pack kept, moved once, from the packed files.
  EXPECT_EQ(subjects(job.all('S', "CAROL")), kKept);
  EXPECT_TRUE(job.all('S', "INBOX").empty());
  const SquishCheck check = check_inbox(job);
  EXPECT_TRUE(check.ok()) << check.text();
  EXPECT_EQ(check.live_records, 0u);
}

// After a kill at any step, the next pack or a run that moves from the area
// completes the pack (every other kill point each) and loses nothing.
TEST(SquishPack, AKillAtAnyMomentLosesNothing) {
  if (binary_is_windows()) GTEST_SKIP() << "the fault layer is the POSIX build's";
  const std::string move_all = "NETMAIL SINBOX\nPRIORITY TO\nTO Carol,SCAROL\nMOVE YES\n";
  check_pack_kills(inbox(), move_all, [](JobDir& job, std::int64_t n) {
    if (n % 2 == 0) {
      RunResult again = run_quorvel(job.dir.path(), {"--pack", "SINBOX"});
      ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
      expect_packed(job);
      return;
    }
    RunResult moved = run_quorvel(job.dir.path(), {"n.cfg"});
    ASSERT_EQ(moved.exit_code, 0) << moved.out << moved.err;
    EXPECT_EQ(subjects(job.all('S', "CAROL")), kKept);
    EXPECT_TRUE(job.all('S', "INBOX").empty());
    EXPECT_TRUE(check_inbox(job).ok()) << check_inbox(job).text();
    for (const std::string& name : list_dir(job.dir.path())) {
      EXPECT_EQ(name.find(".qp"), std::string::npos) << name << " left behind";
    }
  });
}

}  // namespace
}  // namespace qv::test
