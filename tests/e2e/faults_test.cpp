// File operations that fail. First the injection itself (platform/posix/
// faults.h), inside this process: which operation of a plan fails, and how.
// Then whole MOVE runs of the binary with one fault injected at each point
// that matters: writing the copy, deleting the source, storing the last-read
// record and the stored-MSGID file, opening the inbox. Each run ends the way
// the program reports that failure (a fatal "Error: " line and exit code
// 255, a run-time error report and the error number, or a warning and a
// normal end), and afterwards every message of the inbox is still in the
// inbox or whole in its destination; none is lost and none is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "platform/platform.h"
#include "platform/faults.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace faults = platform::faults;

// --- the injection ----------------------------------------------------------

class Injection : public ::testing::Test {
 protected:
  void TearDown() override { faults::configure(""); }
  // The native path of a file in the test's directory, as a DOS-form path.
  std::string dos(const std::string& name) const {
    std::string p = dir_.file(name);
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    return p;
  }
  TempDir dir_;
};

// One write of five bytes per step; `plan` decides which fail.
struct WriteCase {
  const char* plan;
  std::vector<bool> succeeds;  // per write, in order
};

TEST_F(Injection, TheNumberedWriteOfAMatchingFileFails) {
  const WriteCase cases[] = {
      {"write@DATA.BIN:2", {true, false, true, true}},
      {"write@DATA.BIN:2+", {true, false, false, false}},
      {"write@OTHER.BIN:1", {true, true, true, true}},
      {"write:3", {true, true, false, true}},
      {"write@DATA:1,write@DATA.BIN:3", {false, true, false, true}},  // each item counts its own
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.plan);
    ASSERT_TRUE(faults::configure(c.plan));
    platform::File file;
    ASSERT_TRUE(file.create(dos("DATA.BIN")));
    std::size_t expected_size = 0;
    for (std::size_t i = 0; i < c.succeeds.size(); ++i) {
      file.clear_error();
      std::size_t written = file.write("abcde", 5);
      EXPECT_EQ(written, c.succeeds[i] ? 5u : 0u) << "write " << i + 1;
      EXPECT_EQ(file.error(), c.succeeds[i] ? 0 : 101) << "write " << i + 1;
      if (c.succeeds[i]) expected_size += 5;
    }
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(expected_size));  // a failed write stores nothing
  }
}

TEST_F(Injection, OpenCreateReadTruncateDeleteAndRenameFailAsPlanned) {
  write_file(dir_.file("FILE.BIN"), "0123456789");
  ASSERT_TRUE(faults::configure("open@FILE.BIN:1,read@FILE.BIN:1,truncate@FILE.BIN:1,"
                                "delete@FILE.BIN:1,create@NEW.BIN:1,rename@MOVED.BIN:1"));
  platform::File file;
  EXPECT_FALSE(file.open(dos("FILE.BIN"), platform::Access::read_write, platform::Sharing::none));
  EXPECT_EQ(file.error(), 5);
  file.clear_error();
  ASSERT_TRUE(file.open(dos("FILE.BIN"), platform::Access::read_write, platform::Sharing::none));

  char buffer[10] = {};
  EXPECT_EQ(file.read(buffer, 10), 5u);  // a short read: half, then the end
  EXPECT_EQ(std::string(buffer, 5), "01234");
  EXPECT_EQ(file.error(), 100);
  file.clear_error();
  EXPECT_EQ(file.read(buffer, 5), 5u);  // the next read goes on where it stopped
  EXPECT_EQ(std::string(buffer, 5), "56789");

  ASSERT_TRUE(file.seek(3));
  EXPECT_FALSE(file.truncate());
  EXPECT_EQ(file.error(), 101);
  EXPECT_EQ(file.size(), 10);
  file.close();

  int error = 0;
  EXPECT_FALSE(platform::delete_file(dos("FILE.BIN"), &error));
  EXPECT_EQ(error, 5);
  EXPECT_TRUE(path_exists(dir_.file("FILE.BIN")));
  EXPECT_TRUE(platform::delete_file(dos("FILE.BIN")));

  platform::File made;
  EXPECT_FALSE(made.create(dos("NEW.BIN")));
  EXPECT_EQ(made.error(), 5);
  EXPECT_FALSE(path_exists(dir_.file("NEW.BIN")));
  EXPECT_TRUE(made.create(dos("NEW.BIN")));
  made.close();

  // A rename is matched by the new name; the failed one leaves both names.
  error = 0;
  EXPECT_FALSE(platform::rename_no_replace(dos("NEW.BIN"), dos("MOVED.BIN"), &error));
  EXPECT_EQ(error, 5);
  EXPECT_TRUE(path_exists(dir_.file("NEW.BIN")));
  EXPECT_FALSE(path_exists(dir_.file("MOVED.BIN")));
  EXPECT_TRUE(platform::rename_no_replace(dos("NEW.BIN"), dos("MOVED.BIN")));
  EXPECT_TRUE(path_exists(dir_.file("MOVED.BIN")));
}

TEST_F(Injection, TextFilesFailToo) {
  write_file(dir_.file("TEXT.TXT"), "line\r\n");
  ASSERT_TRUE(faults::configure("read@TEXT.TXT:1,write@OUT.TXT:1,create@GONE.TXT:1"));
  platform::take_io_result();
  platform::TextFile in;
  ASSERT_TRUE(in.open_read(dos("TEXT.TXT")));
  std::string line;
  EXPECT_FALSE(in.read_line(line));
  EXPECT_EQ(platform::take_io_result(), 100);
  in.close();

  platform::TextFile out;
  ASSERT_TRUE(out.create(dos("OUT.TXT")));
  EXPECT_FALSE(out.write("x"));
  EXPECT_EQ(platform::take_io_result(), 101);
  EXPECT_TRUE(out.write("y"));
  out.close();
  EXPECT_EQ(read_file(dir_.file("OUT.TXT")), "y");

  platform::TextFile gone;
  EXPECT_FALSE(gone.create(dos("GONE.TXT")));
  EXPECT_EQ(platform::take_io_result(), 5);
  EXPECT_FALSE(path_exists(dir_.file("GONE.TXT")));
}

TEST_F(Injection, MutationsOpensAndReadsAreCounted) {
  ASSERT_TRUE(faults::configure("count"));
  platform::File file;
  ASSERT_TRUE(file.create(dos("A.BIN")));           // mutation 1
  file.write("ab", 2);                               // 2
  file.write("cd", 2);                               // 3
  ASSERT_TRUE(file.seek(1));
  ASSERT_TRUE(file.truncate());                      // 4
  file.close();
  ASSERT_TRUE(file.open(dos("A.BIN"), platform::Access::read, platform::Sharing::none));
  char c;
  EXPECT_EQ(file.read(&c, 1), 1u);
  file.close();
  ASSERT_TRUE(platform::rename_no_replace(dos("A.BIN"), dos("B.BIN")));  // 5
  ASSERT_TRUE(platform::delete_file(dos("B.BIN")));                    // 6
  const faults::Counts n = faults::counts();
  EXPECT_EQ(n.creates, 1);
  EXPECT_EQ(n.writes, 2);
  EXPECT_EQ(n.truncates, 1);
  EXPECT_EQ(n.deletes, 1);
  EXPECT_EQ(n.renames, 1);
  EXPECT_EQ(n.mutations(), 6);
  EXPECT_EQ(n.opens, 1);
  EXPECT_EQ(n.reads, 1);
}

TEST_F(Injection, APlanThatCannotBeReadIsRefused) {
  for (const char* text : {"write", "write:0", "write:x", "write@:1", "kill:3+", "bogus:1",
                           "write@A:1,", "count,,trace", "write@A:-1"}) {
    EXPECT_FALSE(faults::configure(text)) << text;
    EXPECT_FALSE(faults::active()) << text;
  }
  for (const char* text : {"count", "trace", "kill:7", "kill@INBOX.SQI:2", "delete@X:1+",
                           "write@OUT.SQD:3,truncate:1", "rename@5.MSG:1"}) {
    EXPECT_TRUE(faults::configure(text)) << text;
    EXPECT_TRUE(faults::active()) << text;
  }
}

// --- runs of the binary -----------------------------------------------------

MsgDateTime when(int day) {
  MsgDateTime d;
  d.year = 2006;
  d.month = 3;
  d.day = static_cast<std::uint16_t>(day);
  d.hour = 10;
  d.minute = 20;
  d.second = 30;
  return d;
}

AreaMessage letter(const std::string& to, const std::string& serial, std::size_t body_lines) {
  AreaMessage m;
  m.from = "Writer";
  m.to = to;
  m.subject = "about " + serial;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = when(3);
  m.arrived = when(4);
  m.attributes = attributes_of(0x0009);
  m.text = "\x01MSGID: 2:5020/100 " + serial + "\r\x01INTL 2:5020/1 2:5020/100\r";
  for (std::size_t i = 0; i < body_lines; ++i) {
    m.text += "body line " + std::to_string(i) + " of " + serial + " " + std::string(40, 'x') + "\r";
  }
  return m;
}

// The inbox: A and B go to OUT (B long enough to take several writes), C
// stays. The destination, where it exists beforehand, holds OLD.
const std::string kA = "aaaa0001", kB = "bbbb0002", kC = "cccc0003", kOld = "0d0d0004";
std::vector<AreaMessage> inbox_messages() {
  return {letter("Sysop", kA, 2), letter("Sysop", kB, 60), letter("Carol", kC, 1)};
}

std::string serial_of(const AreaMessage& m) {
  const std::string prefix = "\x01MSGID: 2:5020/100 ";
  std::size_t at = m.text.find(prefix);
  return at == std::string::npos ? "" : m.text.substr(at + prefix.size(), 8);
}

std::map<std::string, AreaMessage> by_serial(const std::vector<AreaMessage>& messages) {
  std::map<std::string, AreaMessage> result;
  for (const AreaMessage& m : messages) result[serial_of(m)] = m;
  return result;
}

enum class Ends { fatal, runtime_error, warning, normally };

struct FaultCase {
  const char* name;
  char in;
  char out;
  bool out_exists;     // the destination holds OLD before the run
  std::string plan;    // QUORVEL_FAULTS
  Ends ends;
  int exit_code;
  std::string text;    // after "Error: " / "Warning: ", or the report's second line
  std::vector<std::string> moved;  // whole in OUT, gone from the inbox
  std::vector<std::string> kept;   // in the inbox, not in OUT
  std::vector<std::string> both;   // copied and not deleted
  bool position_lost = false;      // the last-read record keeps its 0 from the start
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.plan << ")"; }

class FaultyMove : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Lays out the inbox (and the destination) in dir and writes the
  // configuration.
  void lay_out(const TempDir& dir, const FaultCase& c) {
    make_dirs(dir.file("INBOX"));  // the msgid file of a JAM or Squish inbox lives here
    write_messages(dir.path(), std::string(1, c.in) + "INBOX", inbox_messages());
    if (c.out_exists) write_messages(dir.path(), out_id(c), {letter("Sysop", kOld, 3)});
    write_file(dir.file("q.cfg"), std::string("NETMAIL ") + c.in +
                                      "INBOX\nPRIORITY TO\nTO Sysop," + out_id(c) +
                                      "\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n");
  }
  static std::string out_id(const FaultCase& c) { return std::string(1, c.out) + "OUT"; }
  static std::string in_id(const FaultCase& c) { return std::string(1, c.in) + "INBOX"; }
  // The case's text with the areas as the run shows them: %IN the inbox
  // (a *.MSG directory as made here, the files of a JAM or Squish base as
  // the program's code named them), %OUT the destination (laid out here,
  // or made by the run), %SQL, %JLR and %LASTREAD the inbox's last-read
  // file.
  static std::string expected_text(const FaultCase& c) {
    const std::string in =
        shown(c.in == 'M' ? in_id(c) : std::string(1, c.in) + made_here("INBOX"), in_id(c));
    const std::string out = std::string(1, c.out) + (c.out_exists ? shown(made_here("OUT"), "OUT")
                                                                    : made("OUT"));
    std::string text = c.text;
    for (auto [mark, area] :
         {std::pair<std::string, std::string>{"%IN", in},
          {"%OUT", out},
          {"%SQL", shown(made_here("INBOX.SQL"), "INBOX.SQL")},
          {"%JLR", shown(made_here("INBOX.JLR"), "INBOX.JLR")},
          {"%LASTREAD", shown("INBOX/lastread", "INBOX\\lastread")}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), area);
    }
    return text;
  }
};

TEST_P(FaultyMove, EndsAsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  // What the inbox gives back and what a clean run copies.
  TempDir clean;
  lay_out(clean, c);
  const std::map<std::string, AreaMessage> originals = by_serial(read_all(clean.path(), in_id(c)));
  ASSERT_EQ(originals.size(), 3u);
  RunResult reference = run_quorvel(clean.path(), {"q.cfg"});
  ASSERT_EQ(reference.exit_code, 0) << reference.out;
  const std::map<std::string, AreaMessage> copies = by_serial(read_all(clean.path(), out_id(c)));
  ASSERT_EQ(copies.count(kA) + copies.count(kB), 2u);

  TempDir dir;
  lay_out(dir, c);
  RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", c.plan}});
  std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  switch (c.ends) {
    case Ends::fatal:
      EXPECT_EQ(lines.back(), "Error: " + expected_text(c)) << r.out;
      break;
    case Ends::runtime_error:
      ASSERT_GE(lines.size(), 2u);
      // The system's reason, no source position.
      EXPECT_EQ(lines[lines.size() - 2],
                "Error number " + std::to_string(c.exit_code) + ": No space left on device")
          << r.out;
      EXPECT_EQ(lines.back(), c.text) << r.out;
      break;
    case Ends::warning:
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Warning: " + expected_text(c)), lines.end())
          << r.out;
      break;
    case Ends::normally:
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      break;
  }

  // Both areas open and read; each message is where the case says, whole.
  std::map<std::string, int> in_inbox, in_out;
  for (const AreaMessage& m : read_all(dir.path(), in_id(c))) {
    const std::string s = serial_of(m);
    ++in_inbox[s];
    ASSERT_TRUE(originals.count(s)) << s;
    EXPECT_EQ(m, originals.at(s)) << s << " changed in the inbox";
  }
  if (c.out_exists || !c.moved.empty() || !c.both.empty()) {
    for (const AreaMessage& m : read_all(dir.path(), out_id(c))) {
      const std::string s = serial_of(m);
      ++in_out[s];
      if (s == kOld) continue;
      ASSERT_TRUE(copies.count(s)) << s;
      EXPECT_EQ(m, copies.at(s)) << s << " is not whole in the destination";
    }
  }
  EXPECT_EQ(in_out[kOld], c.out_exists ? 1 : 0);
  EXPECT_EQ(in_inbox[kC], 1);
  EXPECT_EQ(in_out[kC], 0);
  for (const std::string& s : c.moved) {
    EXPECT_EQ(in_inbox[s], 0) << s;
    EXPECT_EQ(in_out[s], 1) << s;
  }
  for (const std::string& s : c.kept) {
    EXPECT_EQ(in_inbox[s], 1) << s;
    EXPECT_EQ(in_out[s], 0) << s;
  }
  for (const std::string& s : c.both) {
    EXPECT_EQ(in_inbox[s], 1) << s;
    EXPECT_EQ(in_out[s], 1) << s;
  }
  EXPECT_EQ(c.moved.size() + c.kept.size() + c.both.size(), 2u) << "the case names A and B";
  if (c.position_lost) {
    EXPECT_NE(stored_lastread(clean.path(), in_id(c), 1), 0);
    EXPECT_EQ(stored_lastread(dir.path(), in_id(c), 1), 0);
  }

  // A clean run afterwards ends normally and loses nothing either.
  RunResult next = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(next.exit_code, 0) << next.out;
  std::map<std::string, int> finally;
  for (const AreaMessage& m : read_all(dir.path(), in_id(c))) ++finally[serial_of(m)];
  EXPECT_EQ(finally[kC], 1);
  for (const AreaMessage& m : read_all(dir.path(), out_id(c))) ++finally[serial_of(m)];
  for (const std::string& s : {kA, kB}) EXPECT_GE(finally[s], 1) << s << " is lost";
}

const std::string kCannotWrite = "Cannot write message 1 of %IN to %OUT: No space left on device";
const std::string kCannotWrite2 = "Cannot write message 2 of %IN to %OUT: No space left on device";
const std::string kNoMsgidFile = "Unable to open file with last msgid, rc=00000005";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyMove,
    ::testing::Values(
        // Writing the copy: the first copy fails, its source stays.
        FaultCase{"SquishFrame", 'M', 'S', true, "write@OUT.SQD:1", Ends::fatal, 255, kCannotWrite,
                  {}, {kA, kB}, {}},
        FaultCase{"SquishIndexRecord", 'J', 'S', true, "write@OUT.SQI:1", Ends::fatal, 255,
                  kCannotWrite, {}, {kA, kB}, {}},
        FaultCase{"JamText", 'S', 'J', true, "write@OUT.JDT:1", Ends::fatal, 255, kCannotWrite,
                  {}, {kA, kB}, {}},
        FaultCase{"JamHeader", 'M', 'J', true, "write@OUT.JHR:1", Ends::fatal, 255, kCannotWrite,
                  {}, {kA, kB}, {}},
        FaultCase{"JamIndexRecord", 'S', 'J', true, "write@OUT.JDX:1", Ends::fatal, 255,
                  kCannotWrite, {}, {kA, kB}, {}},
        FaultCase{"MsgFile", 'S', 'M', true, "write@OUT/:1", Ends::fatal, 255, kCannotWrite, {},
                  {kA, kB}, {}},
        // A new *.MSG file gets its name with the sync of its batch: when
        // that fails, no copy of the batch is stored and no source goes.
        FaultCase{"MsgFileRename", 'J', 'M', true, "rename@OUT/:1+", Ends::fatal, 255,
                  "unable to sync destination messagebase - %OUT", {}, {kA, kB}, {}},
        FaultCase{"DestinationSync", 'J', 'S', true, "sync@OUT.SQD:1", Ends::fatal, 255,
                  "unable to sync destination messagebase - %OUT", {}, {}, {kA, kB}},
        // A full disk from the second copy on: the first stays moved.
        FaultCase{"SecondIndexRecordOnwards", 'M', 'S', true, "write@OUT.SQI:2+", Ends::fatal,
                  255, kCannotWrite2, {kA}, {kB}, {}},
        FaultCase{"SecondMsgFile", 'M', 'M', true, "write@OUT/:2", Ends::fatal, 255, kCannotWrite2,
                  {kA}, {kB}, {}},
        // Making the destination.
        FaultCase{"SquishCreated", 'M', 'S', false, "create@OUT.SQI:1", Ends::fatal, 255,
                  "unable to open destination messagebase - %OUT", {}, {kA, kB}, {}},
        // (No base is left, so it is named as the configuration writes it.)
        FaultCase{"JamCreated", 'M', 'J', false, "write@OUT.JHR:1", Ends::fatal, 255,
                  "unable to open destination messagebase - JOUT", {}, {kA, kB}, {}},
        FaultCase{"MsgFileCreated", 'S', 'M', true, "create@OUT/:1", Ends::fatal, 255,
                  "Cannot create message: 0: Permission denied", {}, {kA, kB}, {}},
        // Deleting the source: A stays in both places, the run goes on.
        FaultCase{"MsgFileDelete", 'M', 'S', false, "delete@INBOX/:1", Ends::warning, 0,
                  "Cannot delete message 1 from %IN", {kB}, {}, {kA}},
        FaultCase{"SquishIndexMove", 'S', 'J', false, "write@INBOX.SQI:1", Ends::warning, 0,
                  "Cannot delete message 1 from %IN", {kB}, {}, {kA}},
        // A Squish delete marks the record dead: when the compacted index
        // cannot take the old one's place at the close of the area, the
        // dead records stay dead in the file, and the messages are still
        // gone.
        FaultCase{"SquishIndexReplaced", 'S', 'M', false, "rename@INBOX.SQI:1", Ends::normally, 0,
                  "", {kA, kB}, {}, {}},
        FaultCase{"JamIndexMark", 'J', 'S', false, "write@INBOX.JDX:1", Ends::warning, 0,
                  "Cannot delete message 1 from %IN", {kB}, {}, {kA}},
        // A JAM delete sets the header's deleted bit first: when that
        // cannot be written, the message stays.
        FaultCase{"JamDeletedBit", 'J', 'S', false, "write@INBOX.JHR:1", Ends::warning, 0,
                  "Cannot delete message 1 from %IN", {kB}, {}, {kA}},
        // The last-read record at the end of the scan: named in a warning;
        // the next run finds its place by the stored MSGID.
        // (The first writes of the last-read file store 0 at the start of
        // the scan; a new *.MSG lastread file also gets the 0 of user 0.)
        FaultCase{"SquishLastRead", 'S', 'M', false, "write@INBOX.SQL:2", Ends::warning, 0,
                  "Cannot write the last-read file %SQL: No space left on device", {kA, kB}, {},
                  {}, true},
        FaultCase{"JamLastRead", 'J', 'S', false, "write@INBOX.JLR:2", Ends::warning, 0,
                  "Cannot write the last-read file %JLR: No space left on device", {kA, kB}, {},
                  {}, true},
        FaultCase{"MsgLastRead", 'M', 'J', false, "write@INBOX/lastread:3", Ends::warning, 0,
                  "Cannot write the last-read file %LASTREAD: No space left on device",
                  {kA, kB}, {}, {}, true},
        // The stored-MSGID file at the end of the scan.
        FaultCase{"MsgidCreate", 'S', 'M', false, "create@INBOX/msgid:1", Ends::fatal, 255,
                  kNoMsgidFile, {kA, kB}, {}, {}},
        FaultCase{"MsgidWrite", 'J', 'S', false, "write@INBOX/msgid:1", Ends::runtime_error, 101,
                  "I/O ERROR: Disk write error.", {kA, kB}, {}, {}},
        // The inbox itself.
        FaultCase{"InboxOpen", 'S', 'J', false, "open@INBOX.SQD:1", Ends::fatal, 255,
                  "unable to open messagebase - %IN", {}, {kA, kB}, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The stored-MSGID file is read on the run after one that stored a
// position; a short read ends the run with a run-time error, a failed open
// with a fatal message, and nothing in the inbox changes.
struct ReadCase {
  const char* name;
  std::string plan;
  int exit_code;
  std::string last_line;
};

class StoredMsgidRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StoredMsgidRead, EndsTheRunAndChangesNothing) {
  const ReadCase& c = GetParam();
  for (char in : {'S', 'J', 'M'}) {
    SCOPED_TRACE(std::string("inbox ") + in);
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    const std::string id = std::string(1, in) + "INBOX";
    write_messages(dir.path(), id, inbox_messages());
    write_file(dir.file("q.cfg"), "NETMAIL " + id +
                                      "\nPRIORITY TO\nTO Sysop,SOUT\nMOVE YES\nUSELASTREAD YES\n"
                                      "USERNUMBER 1\n");
    ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
    ASSERT_NE(stored_lastread(dir.path(), id, 1), 0);  // a position is stored: it is checked
    const std::vector<AreaMessage> before = read_all(dir.path(), id);
    write_messages(dir.path(), id, {letter("Sysop", "eeee0005", 1)});

    RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", c.plan}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back(), c.last_line) << r.out;
    std::vector<AreaMessage> after = read_all(dir.path(), id);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(serial_of(after.back()), "eeee0005");  // the new message was not moved
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoredMsgidRead,
    ::testing::Values(ReadCase{"ShortRead", "read@INBOX/msgid:1", 100, "I/O ERROR: Disk read error."},
                      ReadCase{"Open", "open@INBOX/msgid:1", 255, "Error: " + kNoMsgidFile}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// In front of its fatal text, a failing run says what failed and why, on
// the console and in the log: the area and the message, the format's
// status and the system's reason. A run-time error report goes to the log
// as well. Here the disk is full (or a file cannot be made) at one step.
struct NamedCase {
  const char* name;
  char out;
  std::string plan;
  std::vector<std::string> ending;  // the last console lines; the log ends alike
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name << " (" << c.plan << ")"; }

class NamedFailure : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedFailure, TheEntryInFrontOfTheFatalTextSaysWhatAndWhy) {
  const NamedCase& c = GetParam();
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", inbox_messages());
  write_file(dir.file("q.cfg"), std::string("LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,") +
                                    c.out + "OUT\nMOVE YES\nDUPEFILE q.dup\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", c.plan}});
  EXPECT_NE(r.exit_code, 0);
  // The last lines are the expected ones; one that ends in ", line " is
  // followed by the line number of the source.
  auto ends_with = [](const std::vector<std::string>& lines, const std::vector<std::string>& ending) {
    if (lines.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i) {
      const std::string& got = lines[lines.size() - ending.size() + i];
      if (ending[i].ends_with(", line ") ? !got.starts_with(ending[i]) : got != ending[i]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(ends_with(r.lines(), c.ending)) << r.out;
  // The log: '?' for the detail, '!' for the fatal text or the report.
  std::vector<std::string> expected_log;
  for (std::size_t i = 0; i < c.ending.size(); ++i) {
    expected_log.push_back(std::string(i == 0 ? "? " : "! ") + "<stamp> QV 1.08b2 " + c.ending[i]);
  }
  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  EXPECT_TRUE(ends_with(log, expected_log)) << testing::PrintToString(log);
  // Nothing is lost: every letter is in the inbox or in OUT (when a copy
  // was stored, the area opens).
  std::map<std::string, int> found;
  for (const AreaMessage& m : read_all(dir.path(), "MINBOX")) ++found[serial_of(m)];
  if (found.size() < 3) {
    for (const AreaMessage& m : read_all(dir.path(), std::string(1, c.out) + "OUT")) {
      ++found[serial_of(m)];
    }
  }
  for (const std::string& s : {kA, kB, kC}) EXPECT_GE(found[s], 1) << s << " is lost";
}

const std::string kFull = "No space left on device";
// A destination the run made, as it shows it.
std::string made_out(char format) { return std::string(1, format) + made("OUT"); }

INSTANTIATE_TEST_SUITE_P(
    Faults, NamedFailure,
    ::testing::Values(
        NamedCase{"SquishFrame", 'S', "write@OUT.SQD:2",
                  {"Cannot write message 1 of MINBOX to " + made_out('S') + ", status 12296: " + kFull,
                   "Error: Cannot write message 1 of MINBOX to " + made_out('S') + ": " + kFull}},
        NamedCase{"JamText", 'J', "write@OUT.JDT:1",
                  {"Cannot write message 1 of MINBOX to " + made_out('J') + ", status 8210: " + kFull,
                   "Error: Cannot write message 1 of MINBOX to " + made_out('J') + ": " + kFull}},
        NamedCase{"MsgFile", 'M', "write@OUT/:1",
                  {"Cannot write message 1 of MINBOX to " + made_out('M') + ", status 4096: " + kFull,
                   "Error: Cannot write message 1 of MINBOX to " + made_out('M') + ": " + kFull}},
        NamedCase{"SquishCreated", 'S', "write@OUT.SQD:1",
                  {"Cannot open or create the destination " + made_out('S') + ", status 12297: " + kFull,
                   "Error: unable to open destination messagebase - " + made_out('S')}},
        NamedCase{"JamNotMade", 'J', "create@OUT.JHR:1",
                  {"Cannot open or create the destination JOUT, status 8202: Permission denied",
                   "Error: unable to open destination messagebase - JOUT"}},
        NamedCase{"History", 'M', "write@Q.DUP:2",
                  {"Cannot write the duplicate history " + made("Q.DUP") + ": " + kFull,
                   "Error: unable to use duplicate history - " + made("Q.DUP")}},
        NamedCase{"StoredMsgid", 'M', "write@INBOX/msgid:1",
                  {"Cannot write the stored-MSGID file " + shown("INBOX/msgid", "INBOX\\msgid") + ": " +
                       kFull,
                   "Error number 101: " + kFull, "I/O ERROR: Disk write error."}}),
    [](const ::testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.name); });

// A run killed while it compacts the Squish index, right before the new
// index takes the old one's place, leaves the old index with its dead
// records (a sound index) and the new one under its temporary name. The next
// run reads the same messages and drops the dead records; no temporary file
// stays.
TEST(KilledIndexCompaction, TheDeadRecordsAreDroppedByTheNextRun) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "SINBOX", inbox_messages());  // C, which stays, is last
  write_file(dir.file("q.cfg"), "NETMAIL SINBOX\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n");
  // The deletes of A and B mark their records dead (mutations 1 and 2 of
  // INBOX.SQI); closing the area writes the compacted index as INBOX.QSX
  // and renames it over INBOX.SQI (3), where the kill falls.
  RunResult killed = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "kill@INBOX.SQI:3"}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.err;
  ASSERT_NE(killed.err.find("kill before #"), std::string::npos);
  ASSERT_NE(killed.err.find(" rename "), std::string::npos) << killed.err;
  const std::string index = read_file(dir.file(made_here("INBOX.SQI")));
  ASSERT_EQ(index.size(), 3u * 12);  // A and B dead (frame offset 0), then C
  EXPECT_EQ(index.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(index.substr(12, 4), std::string(4, '\0'));
  EXPECT_EQ(std::filesystem::file_size(dir.file(made_here("INBOX.QSX"))), 12u);
  std::vector<AreaMessage> kept = read_all(dir.path(), "SINBOX");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(serial_of(kept[0]), kC);

  RunResult again = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(again.exit_code, 0) << again.out;
  std::vector<AreaMessage> left = read_all(dir.path(), "SINBOX");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(serial_of(left[0]), kC);
  EXPECT_EQ(std::filesystem::file_size(dir.file(made_here("INBOX.SQI"))), 12u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(made_here("INBOX.QSX"))));
  std::map<std::string, int> out;
  for (const AreaMessage& m : read_all(dir.path(), "MOUT")) ++out[serial_of(m)];
  EXPECT_EQ(out[kA], 1);
  EXPECT_EQ(out[kB], 1);
}

}  // namespace
}  // namespace qv::test
