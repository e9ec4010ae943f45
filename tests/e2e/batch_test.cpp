// Moves in batches: an inbox longer than two batches of moves, with mail
// that stays and mail that is killed in between, so that batches are
// completed in the middle of the scan (their sources deleted while later
// messages wait to be read). Every moved message ends up in its destination
// once, every kept one stays, the killed ones go, in all nine pairs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mover/move_batch.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

class Batches : public ::testing::TestWithParam<std::tuple<char, char>> {};

TEST_P(Batches, ALongInboxIsMovedWholeAcrossBatches) {
  const auto [in, out] = GetParam();
  const int count = static_cast<int>(2 * MoveBatch::kMessages + MoveBatch::kMessages / 2);
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  std::vector<AreaMessage> messages;
  std::map<std::string, char> fate;  // by subject: m moved, k kept, x killed
  for (int i = 0; i < count; ++i) {
    const char f = i % 10 == 7 ? 'x' : i % 3 == 1 ? 'k' : 'm';
    const std::string serial = "b" + std::to_string(1000000 + i);
    AreaMessage m = netmail(f == 'k' ? "Carol" : "Sysop", serial);
    if (f == 'x') m.from = "AreaFix";
    fate[m.subject] = f;
    messages.push_back(m);
  }
  write_messages(dir.path(), std::string(1, in) + "INBOX", messages);
  write_file(dir.file("q.cfg"), std::string("NETMAIL ") + in + "INBOX\nPRIORITY FROM TO\n" +
                                    "FROM AreaFix,KILL\nTO Sysop," + out + "OUT\nMOVE YES\n" +
                                    "USELASTREAD YES\nUSERNUMBER 1\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  std::map<char, int> expected, in_inbox, in_out;
  for (const auto& [subject, f] : fate) ++expected[f];
  for (const AreaMessage& m : read_all(dir.path(), std::string(1, in) + "INBOX")) {
    EXPECT_EQ(fate[m.subject], 'k') << m.subject << " is still in the inbox";
    ++in_inbox[fate[m.subject]];
  }
  std::map<std::string, int> copies;
  for (const AreaMessage& m : read_all(dir.path(), std::string(1, out) + "OUT")) {
    EXPECT_EQ(fate[m.subject], 'm') << m.subject << " is in the destination";
    ++copies[m.subject];
  }
  EXPECT_EQ(in_inbox['k'], expected['k']);
  EXPECT_EQ(static_cast<int>(copies.size()), expected['m']);
  for (const auto& [subject, n] : copies) EXPECT_EQ(n, 1) << subject;

  // The stored position is behind the last message kept: the next run
  // picks nothing.
  r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(r.out.find("founded") == std::string::npos ||
              r.out.find("\n0 message(s) founded") != std::string::npos)
      << r.out;
  EXPECT_EQ(read_all(dir.path(), std::string(1, out) + "OUT").size(), copies.size());
}

INSTANTIATE_TEST_SUITE_P(AllPairs, Batches,
                         ::testing::Combine(::testing::Values('J', 'S', 'M'),
                                            ::testing::Values('J', 'S', 'M')),
                         [](const ::testing::TestParamInfo<std::tuple<char, char>>& info) {
                           return std::string(1, std::get<0>(info.param)) + "to" +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace qv::test
