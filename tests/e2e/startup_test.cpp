// The start-up and shut-down paths of the binary: banner, usage, the
// configuration's fatal messages, the log's start entry and run-time errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

// The build under test names itself: the Windows build as QUORVEL.EXE.
const std::string kProgram = binary_is_windows() ? "QUORVEL.EXE" : "quorvel";
const std::string kUsage = "Usage: " + kProgram + " configname";

// Without a configuration there is nothing to run: the usage, and an exit
// code that cron and systemd take for a failure.
TEST(Startup, NoConfigurationNamedPrintsUsageAndFails) {
  TempDir dir;
  RunResult r = run_quorvel(dir.path(), {});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", kUsage}));
  // Every console line ends with the platform's line end.
  const std::string le = console_line_end();
  EXPECT_EQ(r.out, kBanner + le + le + kUsage + le);
  // An option without the name is no run either.
  for (const char* option : {"-n", "--check", "--dry-run --all"}) {
    std::vector<std::string> args;
    std::string words = option;
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t blank = words.find(' ', at);
      args.push_back(words.substr(at, blank == std::string::npos ? blank : blank - at));
      at = blank == std::string::npos ? blank : blank + 1;
    }
    RunResult bare = run_quorvel(dir.path(), args);
    EXPECT_EQ(bare.exit_code, 255) << option;
    EXPECT_EQ(bare.lines(), (std::vector<std::string>{kBanner, "", kUsage})) << option;
  }
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Startup, HelpAndVersion) {
  TempDir dir;
  RunResult version = run_quorvel(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.lines(), (std::vector<std::string>{kBanner}));

  RunResult help = run_quorvel(dir.path(), {"--help", "q.cfg"});
  EXPECT_EQ(help.exit_code, 0);
  const std::string in = "       " + kProgram;
  EXPECT_EQ(help.lines(),
            (std::vector<std::string>{
                kBanner, "", kUsage, in + " --dry-run [--all] configname", in + " --check configname",
                in + " --list [--json] areaid [number...]", in + " --show [--json] areaid number",
                in + " --pack areaid", in + " --renumber areaid [configname]", "",
                "Options, in front of configname or behind it:",
                "  -n, --dry-run  read the areas and show what a run would do; change nothing",
                "      --all      with --dry-run: from the first message of every area, not the "
                "stored position",
                "      --check    list the lines a run would not understand; change nothing",
                "      --list     list the messages of an area (or those numbered); change nothing",
                "      --show     show one message of an area with its control lines; change "
                "nothing",
                "      --json     with --list or --show: write JSON",
                "      --pack     AREAID: reclaim the space of the area's deleted messages",
                "      --renumber AREAID [configname]: number a *.MSG area's messages 1 to n",
                "      --help     show this text", "      --version  show the version line"}));
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// An option counts wherever it stands, as GNU getopt permutes the words: an
// option behind the name is never a silent real run. A command line that
// cannot be used is refused with 255 before anything is read.
TEST(Startup, OptionsCountWhereverTheyStandAndAnUnusableLineIsRefused) {
  TempDir dir;
  make_dirs(dir.file("IN"));
  write_file(dir.file("q.cfg"), "NETMAIL MIN\nPRIORITY TO\nTO Sysop,MOUT\nLOG q.log\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"q.cfg", "-n"}, {"-n", "q.cfg"}, {"q.cfg", "--dry-run"}}) {
    RunResult r = run_quorvel(dir.path(), args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << " " << args[1];
    EXPECT_EQ(r.lines().back(), "Dry run: nothing was changed.") << r.out;
  }
  RunResult check = run_quorvel(dir.path(), {"q.cfg", "--check"});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.lines().back(), "q.cfg: every line is understood.");
  // "--" ends the options: a configuration may be named -n.
  RunResult dashed = run_quorvel(dir.path(), {"--", "-n"});
  EXPECT_EQ(dashed.exit_code, 255);
  EXPECT_EQ(dashed.lines().back(), "Error: Unable to open -n, rc=00000000");

  struct Refused {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"-x"}, "Unknown option -x; quorvel --help lists the options."},
      {{"q.cfg", "--bogus"}, "Unknown option --bogus; quorvel --help lists the options."},
      {{"q.cfg", "other.cfg"}, "One configuration file only: other.cfg is one too many."},
      {{"--check", "-n", "q.cfg"}, "The options --check and --dry-run cannot be used together."},
      {{"--all", "q.cfg"}, "The option --all goes with --dry-run only."},
      {{"--json", "q.cfg"}, "The option --json goes with --list or --show only."},
      {{"--list"}, "The option --list needs an area identifier."},
      {{"--show", "MIN"}, "The option --show needs an area identifier and one message number."},
      {{"--list", "MIN", "x2"}, "x2 is no message number."},
  };
  for (const Refused& k : refused) {
    RunResult r = run_quorvel(dir.path(), k.args);
    EXPECT_EQ(r.exit_code, 255) << k.args[0];
    EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", "Error: " + k.error})) << k.args[0];
  }
  // Nothing was run, nothing logged.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"IN", "q.cfg"}));
}

TEST(Startup, MissingConfigurationIsFatalWithTheReason) {
  TempDir dir;
  for (const char* option : {"", "--dry-run", "--check"}) {
    std::vector<std::string> args;
    if (*option != '\0') args.push_back(option);
    args.push_back("nope.cfg");
    RunResult r = run_quorvel(dir.path(), args);
    EXPECT_EQ(r.exit_code, 255) << option;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             kBanner, "",
                             "Cannot open the configuration file nope.cfg: " +
                                 std::string(binary_is_windows() ? "File not found"
                                                                 : "No such file or directory"),
                             "Error: Unable to open nope.cfg, rc=00000000"}))
        << option;
  }
}

// The run-time error shows the system's reason on the line before it and
// no source position (that is for QUORVEL_DEBUG).
TEST(Startup, ConfigurationThatIsADirectoryIsARunTimeError) {
  TempDir dir;
  make_dirs(dir.file("conf.d"));
  RunResult r = run_quorvel(dir.path(), {"conf.d"});
  EXPECT_EQ(r.exit_code, 5);
  const std::string reason = binary_is_windows() ? "Access denied" : "Is a directory";
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           kBanner, "", "Cannot open the configuration file conf.d: " + reason,
                           "Error number 005: " + reason, "DOS ERROR: File access denied."}));
}

// The configuration named on the command line is the sysop's own file: a
// link the sysop made in its place (to a file kept elsewhere) is followed,
// where a link in a spool never is. A link that leads nowhere is a missing
// configuration.
TEST(Startup, ConfigurationThroughTheSysopsLinkIsRead) {
  if (binary_is_windows()) GTEST_SKIP() << "links are a POSIX matter";
  TempDir dir;
  make_dirs(dir.file("etc"));
  write_file(dir.file("etc/real.cfg"), "NETMAIL MIN\nPRIORITY TO\nTO Sysop,MOUT\n");
  make_dirs(dir.file("IN"));
  ASSERT_EQ(::symlink("etc/real.cfg", dir.file("q.cfg").c_str()), 0);
  RunResult r = run_quorvel(dir.path(), {"q.cfg", "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines().back(), "q.cfg: every line is understood.");
  r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines().back(), "Nothing to scan !");

  ASSERT_EQ(::symlink("etc/gone.cfg", dir.file("dangling.cfg").c_str()), 0);
  r = run_quorvel(dir.path(), {"dangling.cfg"});
  EXPECT_EQ(r.exit_code, 255) << r.out;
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
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(path_exists(dir.file(made("FIRST.LOG"))));
  std::vector<std::string> lines = log_lines(dir.file("SECOND.LOG"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "old run");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b <stamp> " + expected_long_tag() + " started");
}

// One warning with the reason, the path as it would be on disk; the entries
// then go to the console alone.
TEST(Startup, LogThatCannotBeCreatedWarnsOnceAndTheRunGoesOn) {
  TempDir dir;
  write_file(dir.file("q.cfg"), "LOG nodir\\q.log\nPRIORITY TO\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  const std::string shown = binary_is_windows() ? "NODIR\\Q.LOG" : "nodir/q.log";
  const std::string reason = binary_is_windows() ? "Path not found" : "No such file or directory";
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           kBanner, "",
                           "Warning: Unable to create file \"" + shown + "\": " + reason +
                               "; nothing is logged",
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
