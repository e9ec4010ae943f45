/*
 * Checks what each kind of entry leaves in the log file and on the console, and how logging goes
 * on when the file cannot be made or written. The fixture gives each of its tests a fresh
 * directory. A typical test runs a LogFile inside console_of, then compares the captured text, and
 * the file's bytes with their time stamps masked. Calls that end the process run in a child with
 * stdout sent to stderr, and the parent reads the file afterwards. Stamp format and width
 * arithmetic are checked directly, without a file.
 */
#include "support/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "platform/env.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace qv {
namespace {

// Stands for the 18 characters of a time stamp in expected file contents.
const std::string kStamp(18, '#');

// Binary mode keeps the CR LF pairs that the tests compare. A file that cannot be opened reads as
// an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces positions 3-20 of every stamped entry line with kStamp, but only
// where they hold a well-formed "DD Mon YY HH:MM:SS"; a malformed stamp stays
// and makes the comparison fail.
std::string mask_stamps(const std::string& content) {
  static const std::regex stamp(
      "[0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  std::string out;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find("\r\n", pos);
    // The line end stays with its line, so an empty separator line passes through as just CR LF. A
    // last line without one runs to the end of the content.
    std::size_t stop = end == std::string::npos ? content.size() : end + 2;
    std::string line = content.substr(pos, stop - pos);
    // An entry has its mark at index 0, a blank at 1, the stamp at 2 to 19 and a blank at 20. The
    // size test must come first, as it keeps the index 20 within short lines.
    if (line.size() >= 21 && line[1] == ' ' && line[20] == ' ' &&
        std::regex_match(line.substr(2, 18), stamp)) {
      line.replace(2, 18, kStamp);
    }
    out += line;
    pos = stop;
  }
  return out;
}

// Runs fn and returns what it wrote to standard output.
template <typename Fn>
std::string console_of(Fn fn) {
  // A LogFile made inside fn is also destroyed there, so anything its destructor printed would be
  // captured too. Only one stdout capture can be open at a time, so fn must not call console_of
  // itself.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Makes console text visible to the death-test matcher (which reads stderr).
void console_to_stderr() {
  // Flushed before the switch, or text still in the buffer would come out on stderr and be
  // matched.
  std::fflush(stdout);
  dup2(2, 1);
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_log_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and is copied only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    name_ = dir_ + "/RUN.LOG";
    path_ = dir_ + "/run.log";  // the log is made in lower case
    platform::take_io_result();
  }
  void TearDown() override {
    platform::take_io_result();
    std::filesystem::remove_all(dir_);
  }
  // Looks at the whole directory, so a log made under a name in any letter case would be noticed.
  bool dir_is_empty() const { return std::filesystem::is_empty(dir_); }

  std::string dir_;
  std::string name_;  // as the configuration gives it
  std::string path_;  // on disk
};

using LogFileDeathTest = LogFileTest;

TEST(LogStampTest, FormsDayMonthYearAndTime) {
  struct Case {
    platform::LocalTime t;
    const char* stamp;
  } cases[] = {
      {{2000, 6, 4, 23, 42, 57, 0}, "04 Jun 00 23:42:57"},
      {{1999, 12, 31, 0, 0, 0, 99}, "31 Dec 99 00:00:00"},
      {{2024, 1, 5, 7, 3, 9, 50}, "05 Jan 24 07:03:09"},
      {{2010, 2, 10, 10, 10, 10, 0}, "10 Feb 10 10:10:10"},
      {{2009, 13, 1, 1, 1, 1, 0}, "01 ??? 09 01:01:01"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stamp);
    EXPECT_EQ(log_stamp(k.t).str(), k.stamp);
  }
}

// note writes to the file alone, while show, warning and write_plain print as well. Even a new
// file starts with the empty separator line, and an empty text still leaves the blank after its
// tag. write_plain adds neither mark, stamp nor tag.
TEST_F(LogFileTest, NewFileGetsSeparatorLineAndEveryEntryForm) {
  std::string console = console_of([&] {
    LogFile log(name_, true);
    log.show('s', kShortTag, "Scanning C:\\MAIL\\NET");
    log.note('\xF9', kShortTag, "Found mail to SYSOP");
    log.note('i', "TAG", "");
    log.warning(kShortTag, "check this");
    log.write_plain("plain text");
  });

  EXPECT_EQ(console, "Scanning C:\\MAIL\\NET\nWarning: check this\nplain text\n");
  EXPECT_EQ(mask_stamps(read_file(path_)),
            "\r\n"
            "s " + kStamp + " QV 1.08b2 Scanning C:\\MAIL\\NET\r\n"
            "\xF9 " + kStamp + " QV 1.08b2 Found mail to SYSOP\r\n"
            "i " + kStamp + " TAG \r\n"
            "? " + kStamp + " QV 1.08b2 Warning: check this\r\n"
            "plain text\r\n");
}

TEST_F(LogFileTest, StampIsTheTimeOfWriting) {
  LogFile log(name_, true);
  ShortString before = log_stamp(platform::local_time());
  log.note('e', kShortTag, "End work.");
  ShortString after = log_stamp(platform::local_time());

  // The log is still open here, so the entry must have reached the file by the time note returned.
  std::string content = read_file(path_);
  ASSERT_GE(content.size(), 2u + 20u);
  std::string stamp = content.substr(2 + 2, 18);  // after the separator line
  // The clock may tick between the two readings, so the entry may carry either stamp.
  EXPECT_TRUE(stamp == before.str() || stamp == after.str()) << stamp;
}

TEST_F(LogFileTest, EachRunAppendsAfterAnEmptyLine) {
  std::ofstream(path_, std::ios::binary) << "old entry\r\n";
  {
    LogFile log(name_, true);
    log.note('b', "Quorvel/TEST 1.08b2", "started");
  }
  {
    // A second run appends behind the first.
    LogFile log(name_, true);
    log.note('e', kShortTag, "End work.");
    // The destructor still runs at the end of the scope, so destroy must bear being followed by
    // it. The expected content shows that neither adds anything to the file.
    log.destroy();
  }
  EXPECT_EQ(mask_stamps(read_file(path_)),
            "old entry\r\n"
            "\r\n"
            "b " + kStamp + " Quorvel/TEST 1.08b2 started\r\n"
            "\r\n"
            "e " + kStamp + " QV 1.08b2 End work.\r\n");
}

// Mark, stamp, tag and blanks take 2 + 18 + 1 + 9 + 1 = 31 bytes, which leaves 224 of the 255 x's.
// The line end is not counted in the 255, so the file holds 2 + 255 + 2 = 259 bytes.
TEST_F(LogFileTest, OverlongEntryIsCutButKeepsItsLineEnd) {
  LogFile log(name_, true);
  log.note('s', kShortTag, ShortString(255, 'x'));
  std::string content = read_file(path_);
  ASSERT_GE(content.size(), 4u);
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  EXPECT_EQ(content.size(), 2u + 255u + 2u);  // separator, one entry of 255 bytes
}

// With the file switched off the name makes no difference: an empty one brings no warning and a
// usable one makes no file.
TEST_F(LogFileTest, DisabledLogCreatesNoFileAndStillPrints) {
  for (const std::string& name : {std::string(), name_}) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::string console = console_of([&] {
      LogFile log(name, false);
      log.show('s', kShortTag, "Scanning X");
      log.note('i', kShortTag, "nowhere");
      log.warning(kShortTag, "w");
      log.write_plain("plain");
      log.destroy();
    });
    EXPECT_EQ(console, "Scanning X\nWarning: w\nplain\n");
    EXPECT_TRUE(dir_is_empty());
  }
}

// The missing name and the failed creation are each warned about once; the note that follows adds
// no third line.
TEST_F(LogFileTest, EmptyNameWithFileEnabledWarnsAndGoesOn) {
  std::string console = console_of([&] {
    LogFile log("", true);
    log.note('i', kShortTag, "x");
  });
  EXPECT_EQ(console,
            "Warning: Log filename not defined\n"
            "Warning: Unable to create file \"\": Is a directory; nothing is logged\n");
}

// A log that cannot be made is warned about once, with the system's reason;
// the entries after it go to the console alone.
TEST_F(LogFileTest, MissingDirectoryWarnsOnceWithTheReason) {
  const std::string name = dir_ + "/NODIR/RUN.LOG";
  std::string console = console_of([&] {
    LogFile log(name, true);
    log.note('i', kShortTag, "one");
    log.warning(kShortTag, "two");
    log.show('s', kShortTag, "Scanning X");
  });
  // The warning quotes the name as it was given, in capitals, whereas a failed write further down
  // names the lower-case path on disk.
  EXPECT_EQ(console,
            "Warning: Unable to create file \"" + name +
                "\": No such file or directory; nothing is logged\n"
                "Warning: two\n"
                "Scanning X\n");
  EXPECT_TRUE(dir_is_empty());
}

// A write that fails later (a full disk) is warned about once as well.
TEST_F(LogFileTest, AFailedWriteWarnsOnceWithTheReason) {
  platform::set_env(nullptr);
  ASSERT_TRUE(platform::faults::configure("write@RUN.LOG:1+"));
  std::string console = console_of([&] {
    LogFile log(name_, true);
    // note prints nothing itself, so a warning repeated for a later entry would show up in the
    // captured text.
    for (int i = 0; i < 5; ++i) log.note('i', kShortTag, "entry");
    log.show('s', kShortTag, "Scanning X");
  });
  // The LogFile has already been destroyed inside the lambda, while the fault was still in force,
  // so closing it must not bring a second warning either.
  platform::faults::configure("");
  EXPECT_EQ(console, "Warning: Unable to write to file " + path_ +
                         ": No space left on device; nothing more is logged\n"
                         "Scanning X\n");
}

// The width arithmetic of an entry: what its text may take after the mark,
// the stamp, the tag and the form's word, and a text made to fit that keeps
// its head and tail.
TEST(LogEntryWidth, RoomAndFit) {
  // With the 9-character tag the room is 255 - 31 = 224, or 217 for an error and 215 for a
  // warning. A tag of 300 characters overfills the line by itself, and the room is then 0 rather
  // than an unsigned value wrapped round to a huge one.
  const std::size_t tag = std::string_view(kShortTag).size();
  EXPECT_EQ(entry_text_room(), 255u - (2 + 18 + 1 + tag + 1));
  EXPECT_EQ(entry_text_room(EntryForm::error), entry_text_room() - 7);    // "Error: "
  EXPECT_EQ(entry_text_room(EntryForm::warning), entry_text_room() - 9);  // "Warning: "
  EXPECT_EQ(entry_text_room(EntryForm::note, std::string(300, 't')), 0u);
  EXPECT_EQ(fit_entry("head `", "middle", "`"), "head `middle`");
  // Only the middle part is cut: head and tail take 6 characters each, so 224 - 12 = 212 of the
  // m's remain.
  const ShortString fitted = fit_entry("head `", ShortString(std::string(300, 'm')), "` tail");
  EXPECT_EQ(fitted.size(), entry_text_room());
  EXPECT_TRUE(fitted.view().starts_with("head `mmm"));
  EXPECT_TRUE(fitted.view().ends_with("mmm` tail"));
  EXPECT_EQ(fit_entry("h", ShortString(std::string(300, 'm')), "t", EntryForm::error).size(),
            entry_text_room(EntryForm::error));
}

TEST_F(LogFileTest, StaleIoResultIsNotTakenForAWriteFailure) {
  LogFile log(name_, true);
  std::string console = console_of([&] {
    // Set once the log is open and just before the entry, so that it is still pending when note
    // writes. Taken for that write's own result, it would print a warning.
    platform::set_io_result(5);
    log.note('i', kShortTag, "fine");
  });
  EXPECT_EQ(console, "");
  EXPECT_EQ(mask_stamps(read_file(path_)), "\r\ni " + kStamp + " QV 1.08b2 fine\r\n");
}

TEST_F(LogFileTest, ConsoleWarningPrintsOneLine) {
  EXPECT_EQ(console_of([] { console_warning("Config line ignored"); }),
            "Warning: Config line ignored\n");
}

TEST_F(LogFileDeathTest, ErrorWritesEntryClosesFileAndExits255) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        LogFile log(name_, true);
        log.note('s', kShortTag, "before");
        log.error(kShortTag, "Unable to open area");
      },
      testing::ExitedWithCode(255), testing::Eq(std::string("Error: Unable to open area\n")));
  // The child made these entries in the directory set up by the parent. It ended inside error, so
  // the file had to be complete without the end of the log's scope being reached.
  EXPECT_EQ(mask_stamps(read_file(path_)),
            "\r\n"
            "s " + kStamp + " QV 1.08b2 before\r\n"
            "! " + kStamp + " QV 1.08b2 Error: Unable to open area\r\n");
}

// Unlike error, fatal adds no "Error: " and no blank after the tag, which is why the text brings
// its own colon. The console gets the text unchanged.
TEST_F(LogFileDeathTest, FatalPutsTextRightAfterTagAndUsesTheExitCode) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        LogFile log(name_, true);
        log.fatal(kShortTag, ": config gone", 5);
      },
      testing::ExitedWithCode(5), testing::Eq(std::string(": config gone\n")));
  EXPECT_EQ(mask_stamps(read_file(path_)), "\r\n! " + kStamp + " QV 1.08b2: config gone\r\n");
}

// Having no file changes neither the message nor the exit code of error.
TEST_F(LogFileDeathTest, ErrorWithoutLogFileStillPrintsAndExits255) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        LogFile log("", false);
        log.error(kShortTag, "No areas");
      },
      testing::ExitedWithCode(255), testing::Eq(std::string("Error: No areas\n")));
  EXPECT_TRUE(dir_is_empty());
}

// console_fatal puts "Error: " in front and ends with 255; console_exit prints its text as given
// and ends with the code passed in, zero included.
TEST(ConsoleRoutinesDeathTest, FatalAndExitEndTheProcess) {
  EXPECT_EXIT(
      {
        console_to_stderr();
        console_fatal("Unable to open CONFIG.CFG");
      },
      testing::ExitedWithCode(255), testing::Eq(std::string("Error: Unable to open CONFIG.CFG\n")));
  EXPECT_EXIT(
      {
        console_to_stderr();
        console_exit("Usage: quorvel <config>", 0);
      },
      testing::ExitedWithCode(0), testing::Eq(std::string("Usage: quorvel <config>\n")));
  EXPECT_EXIT(
      {
        console_to_stderr();
        console_exit("bye", 7);
      },
      testing::ExitedWithCode(7), testing::Eq(std::string("bye\n")));
}

}  // namespace
}  // namespace qv
