// Destinations kept open through the scan of an area: two ids that name one
// area write one area, and a run that ends on a fatal condition still
// closes the destinations it wrote to (a JAM area's counts are in its file
// header only once it is closed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(DestinationsJob, TwoSpellingsOfOneAreaWriteOneArea) {
  for (char format : {'J', 'S', 'M'}) {
    SCOPED_TRACE(format);
    TempDir dir;
    write_messages(dir.path(), "MINBOX",
                   {netmail("Alice", "00000001"), netmail("Bob", "00000002"),
                    netmail("Alice", "00000003"), netmail("Bob", "00000004")});
    const std::string f(1, format);
    write_file(dir.file("q.cfg"), "NETMAIL MINBOX\nTO ALICE," + f + "OUT\nTO BOB," + f +
                                      ".\\SUB\\..\\OUT\nPRIORITY TO\nMOVE YES\n");
    make_dirs(dir.file("SUB"));
    RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(subjects(read_all(dir.path(), f + "OUT")),
              (std::vector<std::string>{"about 00000001", "about 00000002", "about 00000003",
                                        "about 00000004"}));
    EXPECT_TRUE(read_all(dir.path(), "MINBOX").empty());
  }
}

TEST(DestinationsJob, AFatalEndClosesTheDestinationsWrittenBefore) {
  TempDir dir;
  write_messages(dir.path(), "MINBOX", {netmail("Alice", "00000001"), netmail("Alice", "00000002")});
  // The third message cannot be read: its file is shorter than its header.
  write_file(dir.file(made_here("INBOX") + "/3.MSG"), std::string(100, 'x'));
  write_file(dir.file("q.cfg"), "NETMAIL MINBOX\nTO ALICE,JOUT\nPRIORITY TO\nMOVE YES\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255) << r.out;
  ASSERT_FALSE(r.lines().empty());
  EXPECT_EQ(r.lines().back(), "Error: unable to process messagebase - M" + made_here("INBOX"));
  // The JAM file header counts both messages: the area was closed.
  const std::string header = read_file(dir.file(made("OUT.JHR")));
  ASSERT_GE(header.size(), 1024u);
  EXPECT_EQ(le32(header, 12), 2u);  // active_count
  EXPECT_EQ(subjects(read_all(dir.path(), "JOUT")),
            (std::vector<std::string>{"about 00000001", "about 00000002"}));
}

}  // namespace
}  // namespace qv::test
