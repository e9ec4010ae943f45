// What the sysop can look at without changing anything: the dry run from
// the first message of every area (--dry-run --all), and the view of one
// area (--list, --show, --json) in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/file_tree.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

// The run with the fault layer counting: a view or a dry run must make no
// file mutation at all (on the POSIX build, which has that layer).
RunResult read_only_run(const std::string& dir, const std::vector<std::string>& args) {
  RunResult r = run_quorvel(dir, args,
                            binary_is_windows() ? Environment{} : Environment{{"QUORVEL_FAULTS", "count"}});
  if (!binary_is_windows()) {
    EXPECT_NE(r.err.find("quorvel faults: 0 mutations"), std::string::npos) << r.err;
  }
  return r;
}

// An inbox of the format with three letters, Sysop's in the middle.
struct Inbox {
  explicit Inbox(char format) : format(format) {
    make_dirs(dir.file("INBOX"));  // the stored-MSGID file of a JAM or Squish inbox
    AreaMessage odd = netmail("Carol", "cccc0003");
    odd.subject = "caf\xC3\xA9 \"menu\"";  // bytes above 127 and a quote
    odd.attributes = attributes_of(0x0001 | 0x0008);
    write_messages(dir.path(), id(), {netmail("Alice", "aaaa0001"), netmail("Sysop", "bbbb0002"), odd});
  }
  std::string id() const { return std::string(1, format) + "INBOX"; }
  // As the program shows it: the *.MSG directory as made here, the files of
  // a JAM or Squish base as the program's code names them.
  std::string shown_id() const {
    return format == 'M' ? id() : std::string(1, format) + shown(made_here("INBOX"), "INBOX");
  }
  char format;
  TempDir dir;
};

class View : public ::testing::TestWithParam<char> {};

TEST_P(View, ListShowsEveryMessageOrTheOnesNumberedAndChangesNothing) {
  Inbox in(GetParam());
  age_files(in.dir.path());
  const FileTree before = file_tree(in.dir.path());
  const std::string format = GetParam() == 'J' ? "JAM" : GetParam() == 'S' ? "Squish" : "*.MSG";

  RunResult all = read_only_run(in.dir.path(), {"--list", in.id()});
  EXPECT_EQ(all.exit_code, 0) << all.out;
  std::vector<std::string> lines = all.lines();
  ASSERT_EQ(lines.size(), 6u) << all.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[2], "Area " + in.shown_id() + ", " + format + ", 3 message(s)");
  const std::vector<std::string> heads = {
      "1  2004-02-03 04:05:06  John Doe (2:5020/100) to Alice (2:5020/1)  \"about aaaa0001\"  SENT  ",
      "2  2004-02-03 04:05:06  John Doe (2:5020/100) to Sysop (2:5020/1)  \"about bbbb0002\"  SENT  ",
      "3  2004-02-03 04:05:06  John Doe (2:5020/100) to Carol (2:5020/1)  \"caf\xC3\xA9 \"menu\"\"  "
      "PRIVATE SENT  "};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    EXPECT_TRUE(lines[3 + i].starts_with(heads[i])) << lines[3 + i];
    EXPECT_TRUE(lines[3 + i].ends_with(" bytes")) << lines[3 + i];
  }

  // Numbers asked for, one that is not there: exit status 1, said last.
  RunResult some = read_only_run(in.dir.path(), {"--list", in.id(), "3", "9", "2"});
  EXPECT_EQ(some.exit_code, 1) << some.out;
  lines = some.lines();
  ASSERT_EQ(lines.size(), 6u) << some.out;
  EXPECT_TRUE(lines[3].starts_with(heads[2])) << lines[3];
  EXPECT_TRUE(lines[4].starts_with(heads[1])) << lines[4];
  EXPECT_EQ(lines[5], "There is no message 9 in " + in.shown_id() + ".");

  EXPECT_EQ(tree_changes(before, file_tree(in.dir.path())), "");
}

TEST_P(View, ShowGivesTheHeaderAndTheTextWithItsControlLines) {
  Inbox in(GetParam());
  RunResult r = read_only_run(in.dir.path(), {"--show", in.id(), "2"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines = r.lines();
  ASSERT_GE(lines.size(), 12u) << r.out;
  const std::vector<std::string> header(lines.begin() + 2, lines.begin() + 12);
  ASSERT_TRUE(header[7].starts_with("Size:       ")) << header[7];
  EXPECT_EQ(header, (std::vector<std::string>{
                        "Number:     2", "Written:    2004-02-03 04:05:06",
                        "Arrived:    2004-02-03 04:05:08", "From:       John Doe (2:5020/100)",
                        "To:         Sysop (2:5020/1)", "Subject:    about bbbb0002",
                        "Attributes: SENT", header[7], "MSGID:      2:5020/100 bbbb0002", ""}));
  // The text as stored: its control lines visible, whatever else the
  // format keeps beside them.
  const std::vector<std::string> text(lines.begin() + 12, lines.end());
  for (const std::string expected :
       {"^AMSGID: 2:5020/100 bbbb0002", "^AINTL 2:5020/1 2:5020/100", "body bbbb0002"}) {
    EXPECT_NE(std::find(text.begin(), text.end(), expected), text.end()) << expected << "\n" << r.out;
  }

  RunResult missing = read_only_run(in.dir.path(), {"--show", in.id(), "4"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.lines().back(), "There is no message 4 in " + in.shown_id() + ".");
}

// JSON for scripts: one object, no banner, every byte from 128 up as one
// escape so that the subject comes back byte for byte.
TEST_P(View, JsonIsOneObjectWithNoBanner) {
  Inbox in(GetParam());
  RunResult r = read_only_run(in.dir.path(), {"--list", "--json", in.id(), "3", "7"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  const std::string json = r.lines()[0];
  const std::string format = GetParam() == 'J' ? "JAM" : GetParam() == 'S' ? "Squish" : "*.MSG";
  const std::string head = "{\"area\":\"" + in.shown_id() + "\",\"format\":\"" + format +
                           "\",\"count\":3,\"messages\":[{\"number\":3,\"written\":\"2004-02-03 "
                           "04:05:06\",\"arrived\":\"2004-02-03 04:05:08\",\"from\":\"John Doe\","
                           "\"from_address\":\"2:5020/100\",\"to\":\"Carol\",\"to_address\":"
                           "\"2:5020/1\",\"subject\":\"caf\\u00c3\\u00a9 \\\"menu\\\"\","
                           "\"attributes\":[\"PRIVATE\",\"SENT\"],\"size\":";
  EXPECT_TRUE(json.starts_with(head)) << json;
  EXPECT_TRUE(json.ends_with(",\"msgid\":\"2:5020/100 cccc0003\"}],\"problems\":[{\"number\":7,"
                             "\"problem\":\"no such message\"}]}"))
      << json;

  RunResult show = read_only_run(in.dir.path(), {"--json", "--show", in.id(), "1"});
  EXPECT_EQ(show.exit_code, 0) << show.out;
  ASSERT_EQ(show.lines().size(), 1u) << show.out;
  EXPECT_NE(show.lines()[0].find(",\"text\":\""), std::string::npos);
  EXPECT_NE(show.lines()[0].find("\\u0001MSGID: 2:5020/100 aaaa0001\\u000d"), std::string::npos)
      << show.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, View, ::testing::Values('M', 'S', 'J'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

TEST(View, AnAreaThatCannotBeOpenedEndsWith255) {
  TempDir dir;
  RunResult r = run_quorvel(dir.path(), {"--list", "Mnosuch"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: unable to open messagebase - " + shown("Mnosuch", "MNOSUCH"));
  RunResult no_kind = run_quorvel(dir.path(), {"--show", "inbox", "1"});
  EXPECT_EQ(no_kind.exit_code, 255);
  EXPECT_EQ(no_kind.lines().back(),
            "Error: unable to open messagebase - " + shown("inbox", "INBOX") +
                " (an area identifier starts with J, S or M)");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// --- the dry run from the first message --------------------------------------

// A run stores its position; the next dry run sees only new mail, the dry
// run with --all every message there, as a run without a stored position
// would; nothing is written either way.
TEST_P(View, DryRunAllPreviewsEveryMessageWhateverThePositionSays) {
  Inbox in(GetParam());
  write_file(in.dir.file("q.cfg"), "LOG q.log\nNETMAIL " + in.id() +
                                       "\nPRIORITY TO\nTO Alice,KILL\nUSELASTREAD YES\nUSERNUMBER 1\n");
  ASSERT_EQ(run_quorvel(in.dir.path(), {"q.cfg"}).exit_code, 0);
  // The sysop adds a rule for mail that is already there.
  write_file(in.dir.file("q.cfg"), "LOG q.log\nNETMAIL " + in.id() +
                                       "\nPRIORITY TO\nTO Sysop,MSYSOP\nTO Carol,KILL\nUSELASTREAD "
                                       "YES\nUSERNUMBER 1\n");
  age_files(in.dir.path());
  const FileTree before = file_tree(in.dir.path());
  const std::string scanning = "Scanning " + in.shown_id().substr(1);

  RunResult plain = read_only_run(in.dir.path(), {"--dry-run", "q.cfg"});
  EXPECT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_EQ(plain.lines(), (std::vector<std::string>{kBanner, "", scanning, "", "Nothing to scan !",
                                                     "Dry run: nothing was changed."}));

  // The killed message's number stays taken, in every format.
  const int sysop = 2;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--dry-run", "--all", "q.cfg"}, {"q.cfg", "--all", "-n"}}) {
    RunResult all = read_only_run(in.dir.path(), args);
    EXPECT_EQ(all.exit_code, 0) << all.out;
    EXPECT_EQ(all.lines(),
              (std::vector<std::string>{
                  kBanner, "",
                  "Dry run from the first message of every area: the stored position is left aside.",
                  scanning,
                  "Message " + std::to_string(sysop) +
                      " from John Doe (2:5020/100) to Sysop (2:5020/1), subject \"about bbbb0002\": "
                      "TO `SYSOP`, copy to MSYSOP",
                  "Message " + std::to_string(sysop + 1) +
                      " from John Doe (2:5020/100) to Carol (2:5020/1), subject \"caf\xC3\xA9 "
                      "\"menu\"\": TO `CAROL`, KILL",
                  "2 message(s) scanned", "2 message(s) founded", "Dry run: nothing was changed."}));
  }
  EXPECT_EQ(tree_changes(before, file_tree(in.dir.path())), "");
}

// --- paths as written and as on the disk ---------------------------------------

// A path keeps its bytes outside ASCII: the destination café is made as
// café (upper-casing would make its 0xA9, a code page 866 letter, 0x89:
// cafÉ), and the log and the console show the areas as they are on the
// disk, with '/'.
TEST(Paths, KeepTheirBytesAndAreShownAsOnTheDisk) {
  if (binary_is_windows()) GTEST_SKIP() << "the Windows build upper-cases paths";
  TempDir dir;
  make_dirs(dir.file("Spool/In"));
  write_messages(dir.path(), "MSpool/In", {netmail("Sysop", "aaaa0001")});
  write_file(dir.file("q.cfg"),
             "LOG q.log\nNETMAIL Mspool\\in\nPRIORITY TO\nTO Sysop,MSpool/caf\xC3\xA9\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(list_dir(dir.file("Spool")), (std::vector<std::string>{"In", "caf\xC3\xA9"}));
  EXPECT_EQ(r.lines()[2], "Scanning Spool/In");
  const std::vector<std::string> log = log_lines(dir.file("q.log"));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "+ <stamp> QV 1.08b2 Copy message to destination messagebase - "
                      "MSpool/caf\xC3\xA9"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "# <stamp> QV 1.08b2 Message 1 of MSpool/In: from John Doe (2:5020/100) to "
                      "Sysop (2:5020/1), subject \"about aaaa0001\", MSGID 2:5020/100 aaaa0001"),
            log.end());
}

}  // namespace
}  // namespace qv::test
