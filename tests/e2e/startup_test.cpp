// The start-up and shut-down paths of the binary: banner, usage, the
// configuration's fatal messages, the log's start entry and run-time errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

TEST(Startup, NoArgumentPrintsUsage) {
  TempDir dir;
  RunResult r = run_quorvel(dir.path(), {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", "Usage: QUORVEL.EXE configname"}));
  // Every console line ends with the platform's line end.
  const std::string le = console_line_end();
  EXPECT_EQ(r.out, kBanner + le + le + "Usage: QUORVEL.EXE configname" + le);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Startup, HelpVersionAndOptionsInFrontOfTheName) {
  TempDir dir;
  RunResult version = run_quorvel(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.lines(), (std::vector<std::string>{kBanner}));

  RunResult help = run_quorvel(dir.path(), {"--help", "q.cfg"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.lines(),
            (std::vector<std::string>{
                kBanner, "", "Usage: QUORVEL.EXE configname",
                "       QUORVEL.EXE --dry-run configname", "       QUORVEL.EXE --check configname",
                "       QUORVEL.EXE --pack AREAID", "", "Options, in front of configname:",
                "  -n, --dry-run  read the areas and show what a run would do; change nothing",
                "      --check    list the lines a run would not understand; change nothing",
                "      --pack     AREAID: reclaim the space of the area's deleted messages",
                "      --help     show this text", "      --version  show the version line"}));

  // A dry run or a check without a name is a run without one; any other
  // first word is the name of the configuration.
  for (const char* option : {"-n", "--check"}) {
    RunResult bare = run_quorvel(dir.path(), {option});
    EXPECT_EQ(bare.exit_code, 0) << option;
    EXPECT_EQ(bare.lines(), (std::vector<std::string>{kBanner, "", "Usage: QUORVEL.EXE configname"}));
  }
  for (const char* option : {"--dry-run", "--check"}) {
    RunResult missing = run_quorvel(dir.path(), {option, "nope.cfg"});
    EXPECT_EQ(missing.exit_code, 255) << option;
    EXPECT_EQ(missing.lines().back(), "Error: Unable to open nope.cfg, rc=00000000");
  }
  RunResult other = run_quorvel(dir.path(), {"-x"});
  EXPECT_EQ(other.exit_code, 255);
  EXPECT_EQ(other.lines().back(), "Error: Unable to open -x, rc=00000000");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Startup, MissingConfigurationIsFatal) {
  TempDir dir;
  RunResult r = run_quorvel(dir.path(), {"nope.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{kBanner, "", "Error: Unable to open nope.cfg, rc=00000000"}));
}

TEST(Startup, ConfigurationThatIsADirectoryIsARunTimeError) {
  TempDir dir;
  make_dirs(dir.file("conf.d"));
  RunResult r = run_quorvel(dir.path(), {"conf.d"});
  EXPECT_EQ(r.exit_code, 5);
  std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[2].starts_with("Error number 005 in mover/config.cpp, line ")) << lines[2];
  EXPECT_EQ(lines[3], "DOS ERROR: File access denied.");
}

struct ValidationCase {
  const char* config;
  const char* message;
  int not_understood = 0;  // lines the 'i' entry counts in front of the error
};

// A FILTER line whose unread rest is too long for the message: the rest is
// cut so that the message keeps its end.
const std::string kLongRestConfig =
    "NETMAIL MIN\nPRIORITY FILTER\nFILTER TONAME=X " + std::string(230, 'Y') + ",MOUT\n";
const std::string kLongRestError =
    "FILTER on line 4: AND, OR or the end expected at `" + std::string(150, 'Y') + "`. Please fix it.";

const std::string kManyFiltersConfig = [] {
  std::string c = "NETMAIL MIN\nPRIORITY FILTER\n";
  for (int i = 0; i < 101; ++i) c += "FILTER PRIVATE,MOUT\n";
  return c;
}();

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, IsLoggedAndFatal) {
  TempDir dir;
  make_dirs(dir.file("IN"));  // the NETMAIL area of the cases that have one
  write_file(dir.file("q.cfg"), std::string("LOG q.log\n") + GetParam().config);
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  std::string error = std::string("Error: ") + GetParam().message;
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", error}));
  std::vector<std::string> log{"", "b <stamp> " + expected_long_tag() + " started"};
  if (GetParam().not_understood > 0) {
    log.push_back("i <stamp> QV 1.08b2 " + std::to_string(GetParam().not_understood) +
                  " line(s) of the configuration not understood as written; run quorvel "
                  "--check q.cfg");
  }
  log.push_back("! <stamp> QV 1.08b2 " + error);
  EXPECT_EQ(log_lines(dir.file(made("Q.LOG"))), log);
}

INSTANTIATE_TEST_SUITE_P(
    Config, Validation,
    ::testing::Values(
        ValidationCase{"PRIORITY TO\n", "Path to netmail inbox not set. Please fix it."},
        ValidationCase{"", "Path to netmail inbox not set. Please fix it."},
        ValidationCase{"NETMAIL MIN\nPRIORITY TO\nUSELASTREAD YES\n",
                       "Please set some number in UserNumber, not ZERO."},
        ValidationCase{"NETMAIL MIN\nPRIORITY TO\nUSELASTREAD YES\nUSERNUMBER 12abc\n",
                       "Please set some number in UserNumber, not ZERO.", 1},
        ValidationCase{"NETMAIL MIN\nUSELASTREAD YES\nUSERNUMBER 99999999999\n",
                       "Please set some number in UserNumber, not ZERO.", 1},
        ValidationCase{"NETMAIL MIN\nPRIORITY TO\nPRIORITY \n", "Please set priority."},
        ValidationCase{"NETMAIL MIN\n", "Please set priority."},
        ValidationCase{"NETMAIL MIN\nPRIORITY FILTER\nFILTER TONAME=*X* OR,MOUT\n",
                       "FILTER on line 4: a variable, a flag, NOT or \"(\" expected at ``. "
                       "Please fix it."},
        ValidationCase{kLongRestConfig.c_str(), kLongRestError.c_str()},
        ValidationCase{kManyFiltersConfig.c_str(),
                       "Too many FILTER lines, at most 100 are allowed. Please fix it."}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(Startup, WithoutLogNothingIsWrittenButErrorsStillShow) {
  TempDir dir;
  write_file(dir.file("q.cfg"), "PRIORITY TO\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: Path to netmail inbox not set. Please fix it.");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"q.cfg"}));
}

TEST(Startup, LogIsAppendedToAndTheLastLogLineWins) {
  TempDir dir;
  write_file(dir.file("SECOND.LOG"), "old run\r\n");
  write_file(dir.file("q.cfg"), "LOG first.log\nLOG second.log\nPRIORITY TO\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg", "ignored", "also ignored"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(path_exists(dir.file(made("FIRST.LOG"))));
  std::vector<std::string> lines = log_lines(dir.file("SECOND.LOG"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "old run");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b <stamp> " + expected_long_tag() + " started");
}

TEST(Startup, LogThatCannotBeCreatedWarnsAndTheRunGoesOn) {
  TempDir dir;
  write_file(dir.file("q.cfg"), "LOG nodir\\q.log\nPRIORITY TO\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           kBanner, "", "Warning: Unable to create file \"NODIR\\Q.LOG\"",
                           "Warning: Unable to write to file NODIR\\Q.LOG",  // started
                           "Warning: Unable to write to file NODIR\\Q.LOG",  // the LOG line
                           "Warning: Unable to write to file NODIR\\Q.LOG",  // the error
                           "Error: Path to netmail inbox not set. Please fix it."}));
}

TEST(Startup, TooManyRulesOfOneKindEndTheRun) {
  TempDir dir;
  std::string config = "LOG q.log\nNETMAIL MIN\nPRIORITY TO\n";
  for (int i = 0; i < 101; ++i) config += "TO Name" + std::to_string(i) + ",MOUT\n";
  write_file(dir.file("q.cfg"), config);
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: Too many TO lines, at most 100 are allowed. Please fix it.");
}

TEST(Startup, BadBytesLongLinesAndNoFinalLineEnd) {
  TempDir dir;
  std::string config = std::string("\x00\xff\x01garbage\r\n", 12) + std::string(1000, 'x') + "\n" +
                       "PRIORITY " + std::string(300, 'A') + "\r" + "NETMAIL MIN";
  write_file(dir.file("q.cfg"), config);
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  // The 300-letter word is cut to 9 characters and counts as a priority
  // word; the last line has no line end and still counts.
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: unable to open messagebase - MIN");
}

TEST(Startup, EmptyConfiguration) {
  TempDir dir;
  write_file(dir.file("q.cfg"), "");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: Path to netmail inbox not set. Please fix it.");
}

}  // namespace
}  // namespace qv::test
