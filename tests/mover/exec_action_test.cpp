// EXEC: the program gets each word as one argument with its codes replaced
// (nothing passes through a shell), the message as a *.MSG file and as an
// RFC-822-style text, and its exit code, its time limit and a program that
// cannot start give their outcomes; the hand-over files are gone after it.
#include "mover/exec_action.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "msgbase/area_open.h"
#include "msgbase/msgdir/msgdir_header.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;

// Holds quotes, a command substitution, backquotes and a redirection. If a shell ever read it,
// files named pwned and x would appear in the working directory, which the first test looks for.
constexpr const char* kSubject = "it's \"quoted\"; $(touch pwned) & `id` > x";

// The #! line and the execute permission are both needed, since the script is started directly as
// a program.
void write_script(const std::string& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Gives each test an open netmail area with one message already read, which is the state
// run_exec_action is handed, and the values for the percent codes.
class ExecActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_.file("tmp"));
    test::AreaMessage m = test::netmail("Areafix", "1a2b3c4d");
    m.subject = kSubject;
    m.text = "\x01MSGID: 2:5020/100 1a2b3c4d\r\x01INTL 2:5020/1 2:5020/100\r%LIST\rline two\r";
    test::write_messages(dir_.path(), "MIN", {m});
    platform::set_env(nullptr);
    // The id MIN holds a relative path, so the area can be opened only from inside the temporary
    // directory.
    cwd_ = std::make_unique<test::ScopedCwd>(dir_.path());
    ASSERT_TRUE(open_message_base("MIN", base_));
    base_->set_area_class(kClassNetmail);
    base_->seek_from(1);
    ASSERT_TRUE(base_->read_message());
    // These are set by hand to match the stored message; only the date is taken from the base, so
    // the expected dates follow whatever was stored.
    values_.from_name = "John Doe";
    values_.to_name = "Areafix";
    values_.subject = kSubject;
    values_.orig_address = {2, 5020, 100, 0};
    values_.dest_address = {2, 5020, 1, 0};
    base_->get_date_written(values_.written);
    values_.area_id = "MIN";
    values_.number = 1;
  }
  // This runs even when an ASSERT in SetUp failed, so base_ may be null here. The message is
  // closed before its area, and the working directory is restored before dir_ goes away.
  void TearDown() override {
    if (base_) base_->close_message();
    close_message_base(base_);
    cwd_.reset();
  }

  Action exec(std::vector<std::string> words, int seconds = kDefaultExecSeconds) {
    Action a;
    a.kind = ActionKind::exec;
    a.words = std::move(words);
    a.seconds = seconds;
    return a;
  }

  // Declared first and so destroyed last, after everything that uses the directory.
  TempDir dir_;
  std::unique_ptr<test::ScopedCwd> cwd_;
  MessageBasePtr base_;
  PercentValues values_;
};

TEST_F(ExecActionTest, EachWordArrivesAsOneArgumentAndTheMessageAsTwoFiles) {
  // Sends the hand-over files to an empty directory of the test's own, so that any left behind can
  // be seen by listing it.
  test::ScopedEnv tmp("TMPDIR", dir_.file("tmp").c_str());
  const std::string script = dir_.file("show-args");
  // Writes its arguments one to a line and copies the two files it is
  // handed (while they exist).
  write_script(script,
               "out=\"$1\"; shift\n"
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out\"\n"
               "cp \"$3\" \"$out.msg\"; cp \"$4\" \"$out.txt\"\n");
  // The script takes the first argument as its output path and shifts it away. What it then counts
  // as $3 and $4 are %m and %r, the paths of the *.MSG file and the text file.
  const Action action =
      exec({script, dir_.file("args"), "%s", "from %f at %a", "%m", "%r", "", "100%%"});
  const ExecResult r = run_exec_action(action, *base_, values_);
  ASSERT_EQ(r.outcome, ExecResult::Outcome::went_on) << r.reason;
  EXPECT_EQ(r.exit_code, 0);

  const std::string args = test::read_file(dir_.file("args"));
  const std::string tmp_dir = dir_.file("tmp");
  const std::string pid = std::to_string(platform::process_id());
  // Only the start of the file name, qv, the process id and a dash, can be foretold, so the rest
  // is not compared.
  const std::size_t msg_at = args.find("[" + tmp_dir + "/qv" + pid + "-");
  ASSERT_NE(msg_at, std::string::npos) << args;
  // Everything before the first path must match exactly: a subject split at its blanks or stripped
  // of its quotes would give other lines here.
  EXPECT_EQ(args.substr(0, msg_at),
            std::string("[") + kSubject + "]\n[from John Doe at 2:5020/100]\n");
  EXPECT_NE(args.find(".msg]\n[" + tmp_dir + "/qv" + pid + "-"), std::string::npos) << args;
  // The empty word still arrives as an argument of its own, and %% comes out as a single percent
  // sign.
  EXPECT_NE(args.find(".txt]\n[]\n[100%]\n"), std::string::npos) << args;
  // Nothing of the subject was run.
  EXPECT_FALSE(test::path_exists(dir_.file("pwned")));
  EXPECT_FALSE(test::path_exists(dir_.file("x")));
  // The hand-over files are deleted.
  EXPECT_TRUE(test::list_dir(tmp_dir).empty());

  // The *.MSG file, field by field, then its text and the closing zero.
  const std::string msg = test::read_file(dir_.file("args.msg"));
  // Stops the test on a short file, which could not be decoded and would make the substr below
  // throw.
  ASSERT_GE(msg.size(), kMsgFileHeaderSize);
  MsgFileHeader h;
  ASSERT_TRUE(decode_msg_file_header(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size(), h));
  EXPECT_STREQ(reinterpret_cast<const char*>(h.from_name.data()), "John Doe");
  EXPECT_STREQ(reinterpret_cast<const char*>(h.to_name.data()), "Areafix");
  EXPECT_STREQ(reinterpret_cast<const char*>(h.subject.data()), kSubject);
  EXPECT_EQ(h.orig_net, 5020);
  EXPECT_EQ(h.orig_node, 100);
  EXPECT_EQ(h.dest_net, 5020);
  EXPECT_EQ(h.dest_node, 1);
  EXPECT_EQ(h.attributes, msgdir_attribute_bit(kAttrSent));
  EXPECT_EQ(h.date_written, pack_date_time(values_.written));
  // The text is handed over unchanged, control lines and carriage returns included. The zero is
  // added as a character because one inside the literal would end the string there.
  EXPECT_EQ(msg.substr(kMsgFileHeaderSize),
            std::string("\x01MSGID: 2:5020/100 1a2b3c4d\r\x01INTL 2:5020/1 2:5020/100\r%LIST\rline two\r") +
                '\0');

  // In the text form the control lines move up into X-FTN-Kludge headers without their \x01 byte,
  // an empty line ends the headers, and each carriage return of the body becomes a newline. There
  // is no closing zero.
  EXPECT_EQ(test::read_file(dir_.file("args.txt")),
            "From: John Doe <2:5020/100>\n"
            "To: Areafix <2:5020/1>\n"
            "Subject: " + std::string(kSubject) + "\n"
            "Date: " + percent_date_text(values_.written) + "\n"
            "X-FTN-Area: MIN\n"
            "X-FTN-Number: 1\n"
            "X-FTN-Kludge: MSGID: 2:5020/100 1a2b3c4d\n"
            "X-FTN-Kludge: INTL 2:5020/1 2:5020/100\n"
            "\n"
            "%LIST\n"
            "line two\n");
}

TEST_F(ExecActionTest, ExitCodeTimeLimitAndMissingProgram) {
  test::ScopedEnv tmp("TMPDIR", dir_.file("tmp").c_str());
  write_script(dir_.file("fails"), "exit 3\n");
  ExecResult r = run_exec_action(exec({dir_.file("fails")}), *base_, values_);
  // Exit code 0 gave went_on in the test above; 3 gives stopped, and the code itself is passed on.
  EXPECT_EQ(r.outcome, ExecResult::Outcome::stopped);
  EXPECT_EQ(r.exit_code, 3);

  // The program and what it started are ended at the limit.
  write_script(dir_.file("hangs"), "sleep 30 & sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  r = run_exec_action(exec({dir_.file("hangs")}, 1), *base_, values_);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, ExecResult::Outcome::timed_out);
  // The script leaves one sleep in the background and waits for another. The bound lies below
  // their 30 seconds, so waiting for either would fail, and far enough above the limit of 1 second
  // for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  // The text takes the program's name and the limit from the action, so a bare name is passed here
  // to keep the temporary path out of it.
  EXPECT_EQ(describe_exec_result(r, exec({"hangs"}, 1)),
            "hangs ran past its time limit of 1 s and was ended; the message stays");

  r = run_exec_action(exec({dir_.file("no-such-program")}), *base_, values_);
  EXPECT_EQ(r.outcome, ExecResult::Outcome::not_started);
  EXPECT_EQ(r.reason, "No such file or directory");
  // Written with write_file and not write_script, so it has no execute permission: the file is
  // found but cannot be started.
  test::write_file(dir_.file("not-executable"), "#!/bin/sh\n");
  r = run_exec_action(exec({dir_.file("not-executable")}), *base_, values_);
  EXPECT_EQ(r.outcome, ExecResult::Outcome::not_started);
  EXPECT_EQ(r.reason, "Permission denied");
  // A failed exit, a timeout and a program that never started must all clean up as a normal end
  // does.
  EXPECT_TRUE(test::list_dir(dir_.file("tmp")).empty());
}

TEST(ProgramRunnable, RegularExecutableFilesOnly) {
  TempDir dir;
  write_script(dir.file("tool"), "exit 0\n");
  test::write_file(dir.file("plain"), "x");
  test::make_dirs(dir.file("subdir"));
  EXPECT_TRUE(platform::program_runnable(dir.file("tool")));
  EXPECT_FALSE(platform::program_runnable(dir.file("plain")));
  // A directory usually has execute bits too, so permission alone is not enough: it must be a
  // regular file.
  EXPECT_FALSE(platform::program_runnable(dir.file("subdir")));
  EXPECT_FALSE(platform::program_runnable(dir.file("missing")));
  EXPECT_FALSE(platform::program_runnable(""));
  EXPECT_TRUE(platform::program_runnable("sh"));  // along the search path
  EXPECT_FALSE(platform::program_runnable("no-such-program-anywhere"));
}

}  // namespace
}  // namespace qv
