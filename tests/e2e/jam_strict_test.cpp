// JAM areas Quorvel leaves behind, read with a strict reader's checks
// (tests/testutil/jam_invariants.h): after moves and kills that leave
// messages in the area, and after copies of messages whose control lines
// exceed what the format's subfields allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/jam_invariants.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"

namespace qv::test {
namespace {

// A netmail whose control lines exceed the JAM limits: a 120-byte MSGID, a
// 52-byte PID, and (with `many`) 400 more control lines, about 11 KB.
AreaMessage heavy(const std::string& to, const std::string& serial, bool many) {
  AreaMessage m = netmail(to, serial);
  std::string lines = "\x01MSGID: 2:5020/100 " + std::string(101 - serial.size(), 'x') + serial + "\r";
  lines += "\x01PID: " + std::string(52, 'p') + "\r";
  if (many) {
    for (int k = 0; k < 400; ++k) {
      char line[48];
      std::snprintf(line, sizeof line, "\x01X-HOP: %03d 2:5020/%d 20261225\r", k, 1000 + k);
      lines += line;
    }
  }
  m.text = lines + "\x01INTL 2:5020/1 2:5020/100\rbody " + serial + "\r";
  return m;
}

void expect_strict(JobDir& job, const std::string& name, std::uint32_t live) {
  const JamCheck check = check_jam_area(job.dir.file(made(name)));
  EXPECT_TRUE(check.violations.empty()) << name << ":\n" << jam_report(check);
  EXPECT_EQ(check.live, live) << name;
}

TEST(JamStrict, AreasAfterMovesAndKillsAndOverLimitControlLinesPassAStrictReader) {
  JobDir job;
  const std::vector<AreaMessage> inbox = {
      netmail("Carol", "00000001"), heavy("Sysop", "00000002", true),
      netmail("Spammer", "00000003"), heavy("Sysop", "00000004", false),
      netmail("Carol", "00000005"),   netmail("Spammer", "00000006")};
  job.put('M', "INBOX", inbox);
  // *.MSG into JAM: both heavy netmails are stored, whole.
  RunResult r = job.run("LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,JSYSOP\nTO Carol,JMIXED\n"
                        "TO Spammer,JMIXED\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> sysop = job.all('J', "SYSOP");
  ASSERT_EQ(sysop.size(), 2u);
  EXPECT_EQ(sysop[0], inbox[1]);
  EXPECT_EQ(sysop[1], inbox[3]);
  expect_strict(job, "SYSOP", 2);

  // Out of the JAM area: the spam killed, the two letters left between the
  // deleted records; then the letters moved on.
  r = job.run("LOG q.log\nNETMAIL JMIXED\nPRIORITY TO\nTO Spammer,KILL\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expect_strict(job, "MIXED", 2);
  EXPECT_EQ(subjects(job.all('J', "MIXED")),
            (std::vector<std::string>{"about 00000001", "about 00000005"}));
  r = job.run("LOG q.log\nNETMAIL JMIXED\nPRIORITY TO\nTO Carol,JCAROL\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expect_strict(job, "MIXED", 0);
  expect_strict(job, "CAROL", 2);
  EXPECT_EQ(subjects(job.all('J', "CAROL")),
            (std::vector<std::string>{"about 00000001", "about 00000005"}));
}

}  // namespace
}  // namespace qv::test
