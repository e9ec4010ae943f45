// The bounds of what one run takes on that are not about messages: a
// configuration of up to 10,000 lines is read, a longer one is refused
// before anything is sorted, with a message that names the bound.
#include <gtest/gtest.h>

#include <string>

#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

TEST(ConfigurationBound, TenThousandLinesAreReadAndOneMoreIsRefused) {
  for (const int lines : {10000, 10001}) {
    SCOPED_TRACE(lines);
    TempDir dir;
    write_messages(dir.path(), "MINBOX", {netmail("Sysop", "5e000001")});
    std::string cfg = "NETMAIL MINBOX\nTO SYSOP,MOUT\nPRIORITY TO\nMOVE YES\n";
    for (int n = 4; n < lines; ++n) cfg += n % 2 ? "; a comment\n" : "\n";
    write_file(dir.file("q.cfg"), cfg);
    const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    if (lines == 10000) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(read_all(dir.path(), "MOUT").size(), 1u);
    } else {
      EXPECT_EQ(r.exit_code, 255) << r.out;
      ASSERT_FALSE(r.lines().empty());
      EXPECT_EQ(r.lines().back(), "Error: Configuration q.cfg has more than 10000 lines");
      EXPECT_EQ(read_all(dir.path(), "MINBOX").size(), 1u);
      EXPECT_FALSE(path_exists(dir.file(made("OUT"))));
    }
  }
}

}  // namespace
}  // namespace qv::test
