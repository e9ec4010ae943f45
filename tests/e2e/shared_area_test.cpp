// Runs of the binary on areas that other programs share: a tosser writes
// the inbox, a mail reader keeps its own last-read record in it, other
// Linux tools look for the files by their lower-case names. One test per
// way this went wrong:
//   - a JAM message without a MSGID gave a new one on every read, so that
//     USELASTREAD never found its position and copied the same mail again;
//   - reading rewrote MSGID lines (points, domains, gateway forms);
//   - the address lines a JAM read adds landed behind the body;
//   - the index compaction of a move left other readers' last-read records
//     on the old numbers and the removed headers without the deleted bit;
//   - names were created in the capitals of the configuration;
//   - a missing stored-MSGID directory ended the run after the moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/big_areas.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;


std::string entry(char mark, const std::string& text) {
  return std::string(1, mark) + " <stamp> QV 1.08b2 " + text;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::string put32(std::uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

// A netmail from 2:5020/100 to the sysop at 2:5020/1 with this text.
AreaMessage netmail(const std::string& to, const std::string& subject, const std::string& text) {
  AreaMessage m;
  m.from = "John Doe";
  m.to = to;
  m.subject = subject;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written.year = m.arrived.year = 2026;
  m.written.month = m.arrived.month = 11;
  m.written.day = m.arrived.day = 3;
  m.attributes = attributes_of(0x0001);
  m.text = text;
  return m;
}

const std::string kIntl = "\x01INTL 2:5020/1 2:5020/100\r";

// The MSGID line of a text, "" when it has none.
std::string msgid_line(const std::string& text) {
  const std::size_t at = text.find("\x01MSGID:");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\r', at) - at);
}

// Every run logs to q.log.
class Node : public JobDir {
 public:
  Node() : JobDir("LOG q.log\n") {}
};

// --- 1. a JAM message without a MSGID and the stored position --------------

TEST(SharedArea, JamMessageWithoutMsgidKeepsItsPositionAndIsCopiedOnce) {
  Node node;
  make_dirs(node.dir.file("INBOX"));
  // The last message, picked but not moved, has no MSGID: the stored
  // position is the tail of the last line of its text.
  node.put('J', "INBOX", {netmail("Carol", "first", "\x01MSGID: 2:5020/100 aaaa0001\r" + kIntl +
                                                       "for Carol\r"),
                          netmail("Sysop", "old software", kIntl + "No MSGID here.\r")});
  const std::string config =
      "NETMAIL JINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nUSELASTREAD YES\nUSERNUMBER 1\n";
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunResult r = node.run(config);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> log = node.last_run_log();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         entry('i', "store MSGiD <> new MSGiD => scan all messages")),
              0);
    if (run > 1) {
      EXPECT_NE(std::find(log.begin(), log.end(), entry(' ', "Nothing to scan !")), log.end());
    }
  }
  EXPECT_EQ(subjects(node.all('M', "SYSOP")), (std::vector<std::string>{"old software"}));

  // New mail is all the next run looks at.
  node.put('J', "INBOX", {netmail("Sysop", "new", "\x01MSGID: 2:5020/100 aaaa0003\r" + kIntl +
                                                     "new mail\r")});
  ASSERT_EQ(node.run(config).exit_code, 0);
  const std::vector<std::string> log = node.last_run_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      entry('i', "store MSGiD = new MSGiD, but found next msg, then Lastread+1")),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), entry('*', "1 message(s) scanned")), log.end());
  EXPECT_EQ(subjects(node.all('M', "SYSOP")), (std::vector<std::string>{"old software", "new"}));
}

// --- 2. MSGIDs kept as they are --------------------------------------------

class MsgidCopy : public ::testing::TestWithParam<std::pair<char, char>> {};

TEST_P(MsgidCopy, ACopyCarriesTheSourceMsgidByteForByteOrNone) {
  const auto [in, out] = GetParam();
  const std::vector<std::string> msgids = {"2:5030/55.0 2db5b800", "2:5030/55@fidonet 1a2b3c4d",
                                           "<abc@example.org> 5e6f7a8b", ""};
  std::vector<AreaMessage> inbox;
  for (const std::string& msgid : msgids) {
    const std::string line = msgid.empty() ? "" : "\x01MSGID: " + msgid + "\r";
    AreaMessage m = netmail("Sysop", msgid.empty() ? "none" : msgid, line + kIntl + "Hello.\r");
    m.orig = {2, 5030, 55, 0};
    m.text = line + "\x01INTL 2:5020/1 2:5030/55\rHello.\r";
    inbox.push_back(m);
  }
  // A *.MSG message whose addresses are in its header alone: the copy gets
  // its address lines, but no MSGID.
  if (in == 'M') inbox.push_back(netmail("Sysop", "header only", "Hello.\r"));
  Node node;
  make_dirs(node.dir.file("INBOX"));
  node.put(in, "INBOX", inbox);
  RunResult r = node.run(std::string("NETMAIL ") + in + "INBOX\nPRIORITY TO\nTO Sysop," + out +
                         "OUT\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> copies = node.all(out, "OUT");
  ASSERT_EQ(copies.size(), inbox.size());
  for (std::size_t i = 0; i < msgids.size(); ++i) {
    EXPECT_EQ(msgid_line(copies[i].text), msgids[i].empty() ? "" : "\x01MSGID: " + msgids[i]);
    EXPECT_EQ(copies[i].orig, (FidoAddress{2, 5030, 55, 0})) << msgids[i];
  }
  if (in == 'M') {
    EXPECT_EQ(msgid_line(copies.back().text), "");
    EXPECT_EQ(copies.back().orig, (FidoAddress{2, 5020, 100, 0}));
    EXPECT_EQ(copies.back().dest, (FidoAddress{2, 5020, 1, 0}));
  }
}

std::vector<std::pair<char, char>> all_pairs() {
  std::vector<std::pair<char, char>> pairs;
  for (char in : {'J', 'S', 'M'}) {
    for (char out : {'J', 'S', 'M'}) pairs.emplace_back(in, out);
  }
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(SharedArea, MsgidCopy, ::testing::ValuesIn(all_pairs()),
                         [](const auto& info) {
                           return std::string(1, info.param.first) + "to" + info.param.second;
                         });

// --- 3. address lines in front ---------------------------------------------

class FrontLines : public ::testing::TestWithParam<char> {};

TEST_P(FrontLines, AddressLinesOfAJamMessageWithoutControlLinesLeadTheCopy) {
  const char out = GetParam();
  Node node;
  // Stored as JAM keeps it: origin and destination in the header, a Via
  // line, and no control line of its own.
  AreaMessage m = netmail("Sysop", "from a point", "");
  m.orig = {2, 5030, 56, 3};
  m.dest = {2, 5020, 1, 7};
  m.text = "\x01INTL 2:5020/1 2:5030/56\r\x01" "FMPT 3\r\x01TOPT 7\rHello.\r"
           "\x01Via 2:5030/56 @20261103.100000 Tosser\r";
  node.put('J', "INBOX", {m});
  RunResult r = node.run(std::string("NETMAIL JINBOX\nPRIORITY TO\nTO Sysop,") + out + "OUT\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string lines = "\x01INTL 2:5020/1 2:5030/56\r\x01" "FMPT 3\r\x01TOPT 7\r";
  const std::string base = node.dir.file(made("OUT"));
  if (out == 'S') {
    // In the control area, not in the body.
    std::optional<SquishStored> stored = stored_squish(base, 0);
    ASSERT_TRUE(stored);
    std::string control = lines;
    std::replace(control.begin(), control.end(), '\r', '\0');
    control.erase(std::remove(control.begin(), control.end(), '\0'), control.end());
    EXPECT_EQ(stored->control, control + std::string(1, '\0'));
    EXPECT_EQ(stored->body, "Hello.\r\x01Via 2:5030/56 @20261103.100000 Tosser\r");
  } else {
    std::optional<StoredMsg> stored = parse_msg(read_file(base + "/" + made("1.MSG")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, lines + "Hello.\r\x01Via 2:5030/56 @20261103.100000 Tosser\r");
  }
  const std::vector<AreaMessage> copies = node.all(out, "OUT");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].orig, m.orig);
  EXPECT_EQ(copies[0].dest, m.dest);
}

INSTANTIATE_TEST_SUITE_P(SharedArea, FrontLines, ::testing::Values('S', 'M'),
                         [](const auto& info) { return std::string(1, info.param); });

// --- 4. other readers' positions and the deleted bit ----------------------

// The last-read file of a JAM area: (user_crc, user_id, last_read, high_read).
using Record = std::array<std::uint32_t, 4>;

std::string lastread_bytes(const std::vector<Record>& records) {
  std::string b;
  for (const Record& r : records) {
    for (std::uint32_t v : r) b += put32(v);
  }
  return b;
}

TEST(SharedArea, ReadersOfAJamAreaKeepTheirPlaceAndDeletedHeadersAreMarked) {
  Node node;
  make_dirs(node.dir.file("INBOX"));
  // Ten messages; the run moves 2, 5, 6 and 9 (those to the sysop).
  std::vector<AreaMessage> inbox;
  for (int n = 1; n <= 10; ++n) {
    const bool sysop = n == 2 || n == 5 || n == 6 || n == 9;
    inbox.push_back(netmail(sysop ? "Sysop" : "Carol", "m" + std::to_string(n),
                            "\x01MSGID: 2:5020/100 0000000" + std::to_string(n % 10) + "\r" +
                                kIntl + "text\r"));
  }
  node.put('J', "INBOX", inbox);
  const std::string jlr = node.dir.file(made_here("INBOX.JLR"));
  // A reader at the end, one on a moved message, one in front of them all.
  const std::string readers =
      lastread_bytes({{100, 100, 10, 10}, {200, 200, 5, 6}, {300, 300, 1, 1}});
  write_file(jlr, readers);
  RunResult r = node.run("NETMAIL JINBOX\nPRIORITY TO\nTO Sysop,JSYSOP\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(subjects(node.all('J', "INBOX")),
            (std::vector<std::string>{"m1", "m3", "m4", "m7", "m8", "m10"}));
  // Numbers never move: every reader's record stays as it was. MOVE also
  // stores user 0 at the last kept, m10, still number 10.
  EXPECT_EQ(read_file(jlr), readers + lastread_bytes({{0, 0, 10, 10}}));

  // Each moved message keeps its index record, marked deleted, and its
  // header carries the deleted bit; active_count counts the six left.
  const std::string jhr = read_file(node.dir.file(made_here("INBOX.JHR")));
  const std::string jdx = read_file(node.dir.file(made_here("INBOX.JDX")));
  std::vector<bool> deleted, marked;
  for (std::size_t at = 1024; at + 76 <= jhr.size(); at += 76 + le32(jhr, at + 8)) {
    deleted.push_back((le32(jhr, at + 52) & 0x80000000u) != 0);
  }
  for (std::size_t at = 0; at + 8 <= jdx.size(); at += 8) {
    marked.push_back(le32(jdx, at) == 0xFFFFFFFFu && le32(jdx, at + 4) == 0xFFFFFFFFu);
  }
  const std::vector<bool> moved = {false, true, false, false, true, true, false, false, true, false};
  EXPECT_EQ(deleted, moved);
  EXPECT_EQ(marked, moved);
  EXPECT_EQ(le32(jhr, 12), 6u);

  // The tosser's next messages come behind every reader's place.
  node.put('J', "INBOX", {netmail("Carol", "m11", kIntl + "later\r")});
  EXPECT_EQ(stored_lastread(node.dir.path(), "JINBOX", 100), 10);
  EXPECT_EQ(subjects(node.all('J', "INBOX")).back(), "m11");
  EXPECT_EQ(node.all('J', "INBOX").size(), 7u);
}

TEST(SharedArea, MessagesAnotherProgramDeletedAreNeitherMovedNorCounted) {
  Node node;
  std::vector<AreaMessage> inbox;
  for (int n = 1; n <= 7; ++n) {
    inbox.push_back(netmail("Carol", "m" + std::to_string(n), kIntl + "text\r"));
  }
  node.put('J', "INBOX", inbox);
  // A message editor deleted m2 and m4: their records marked, their headers
  // given the deleted bit, active_count lowered to 5.
  const std::string jdx_name = node.dir.file(made_here("INBOX.JDX"));
  const std::string jhr_name = node.dir.file(made_here("INBOX.JHR"));
  std::string jdx = read_file(jdx_name);
  std::string jhr = read_file(jhr_name);
  for (std::size_t k : {1u, 3u}) {
    const std::size_t header = le32(jdx, 8 * k + 4);
    jhr.replace(header + 52, 4, put32(le32(jhr, header + 52) | 0x80000000u));
    jdx.replace(8 * k, 8, std::string(8, '\xFF'));
  }
  jhr.replace(12, 4, put32(5));
  write_file(jdx_name, jdx);
  write_file(jhr_name, jhr);
  const std::string jlr = node.dir.file(made_here("INBOX.JLR"));
  const std::string readers = lastread_bytes({{100, 100, 5, 5}, {200, 200, 3, 3}});
  write_file(jlr, readers);
  RunResult r = node.run("NETMAIL JINBOX\nPRIORITY TO\nTO Carol,JCAROL\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(subjects(node.all('J', "CAROL")),
            (std::vector<std::string>{"m1", "m3", "m5", "m6", "m7"}));
  EXPECT_TRUE(node.all('J', "INBOX").empty());
  EXPECT_EQ(le32(read_file(jhr_name), 12), 0u);  // never raised back
  EXPECT_EQ(read_file(jdx_name), std::string(7 * 8, '\xFF'));
  EXPECT_TRUE(read_file(jlr).starts_with(readers));
}

// --- 5. names other Linux tools find ----------------------------------------

// A JAM area whose files are named in capitals, as DOS-bred tools make them.
void put_jam_in_capitals(Node& node, const std::string& name, const std::vector<AreaMessage>& m) {
  node.put('J', name, m);
  for (const char* ext : {".JHR", ".JDX", ".JDT", ".JLR"}) {
    fs::rename(node.dir.file(lower_ascii(name + ext)), node.dir.file(name + ext));
  }
}

TEST(SharedArea, NamesMadeAreLowerCaseOrThoseOfTheAreasFiles) {
  if (binary_is_windows()) GTEST_SKIP() << "the Windows build makes names as given";
  Node node;
  make_dirs(node.dir.file("IN"));
  std::vector<AreaMessage> inbox;
  for (const char* to : {"Sysop", "Old", "Point", "Tossed"}) {
    inbox.push_back(netmail(to, std::string("to ") + to, kIntl + "Hello.\r"));
  }
  node.put('M', "IN", inbox);
  // A *.MSG area as a Linux tosser leaves it; a JAM area in capitals that
  // lacks its last-read file; a JAM inbox in capitals without the
  // directory of its stored MSGID; the directory of the log.
  make_dirs(node.dir.file("tossed"));
  write_file(node.dir.file("tossed/2.msg"),
             build_msg("John Doe", "Sysop", "tossed", "03 Nov 26  10:00:00", 5020, 100, 5020, 1, 0,
                       0, 0x0001, kIntl + "Hello.\r"));
  put_jam_in_capitals(node, "OLD", {});
  fs::remove(node.dir.file("OLD.JLR"));
  put_jam_in_capitals(node, "CAPS", {netmail("Carol", "stays", kIntl + "Hello.\r")});
  make_dirs(node.dir.file("log"));
  write_file(node.dir.file("q.cfg"),
             "LOG log/quorvel.log\nNETMAIL MIN\nNETMAIL JCAPS\nPRIORITY TO\nTO Sysop,JSYSOP\n"
             "TO Old,JOLD\nTO Point,SAREAS\\POINT\nTO Tossed,MTOSSED\nMOVE YES\n");
  RunResult r = run_quorvel(node.dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  std::vector<std::string> top = {"CAPS",     "CAPS.JDT", "CAPS.JDX",  "CAPS.JHR",  "CAPS.JLR",
                                  "IN",       "OLD.JDT",  "OLD.JDX",   "OLD.JHR",   "OLD.JLR",
                                  "areas",    "log",      "q.cfg",     "sysop.jdt", "sysop.jdx",
                                  "sysop.jhr", "sysop.jlr", "tossed"};
  std::sort(top.begin(), top.end());
  EXPECT_EQ(list_dir(node.dir.path()), top);
  EXPECT_EQ(list_dir(node.dir.file("areas")), (std::vector<std::string>{"point.sqd", "point.sqi"}));
  EXPECT_EQ(list_dir(node.dir.file("tossed")), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(list_dir(node.dir.file("log")), (std::vector<std::string>{"quorvel.log"}));
  EXPECT_EQ(list_dir(node.dir.file("CAPS")), (std::vector<std::string>{"msgid"}));
  EXPECT_EQ(list_dir(node.dir.file("IN")), (std::vector<std::string>{"lastread", "msgid"}));
  // Found again under the capitals of the configuration.
  EXPECT_EQ(subjects(node.all('J', "SYSOP")), (std::vector<std::string>{"to Sysop"}));
  EXPECT_EQ(subjects(node.all('J', "OLD")), (std::vector<std::string>{"to Old"}));
  EXPECT_EQ(subjects(node.all('S', "AREAS\\POINT")), (std::vector<std::string>{"to Point"}));
  EXPECT_EQ(subjects(node.all('M', "TOSSED")), (std::vector<std::string>{"tossed", "to Tossed"}));
}

// --- 6. a missing stored-MSGID directory -----------------------------------

class MissingMsgidDirectory : public ::testing::TestWithParam<char> {};

TEST_P(MissingMsgidDirectory, IsMadeAndTheRunGoesOnToTheNextArea) {
  const char in = GetParam();
  Node node;
  node.put(in, "INBOX", {netmail("Sysop", "to move", "\x01MSGID: 2:5020/100 bbbb0002\r" + kIntl +
                                                       "moved\r")});
  node.put('M', "LATER", {netmail("Sysop", "later", "\x01MSGID: 2:5020/100 cccc0003\r" + kIntl +
                                                      "later\r")});
  const std::string config = std::string("NETMAIL ") + in +
                             "INBOX\nNETMAIL MLATER\nPRIORITY TO\nTO Sysop,MSYSOP\nMOVE YES\n";
  RunResult r = node.run(config);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(node.log().back(), entry('e', "End work."));
  EXPECT_EQ(subjects(node.all('M', "SYSOP")), (std::vector<std::string>{"to move", "later"}));
  // Named like the area's files, and holding the stored position.
  EXPECT_TRUE(fs::is_directory(node.dir.file(made("INBOX"))));
  EXPECT_EQ(read_file(node.dir.file(made("INBOX") + "/msgid")), "");

  // A directory that cannot be made still ends the run as before.
  Node blocked;
  blocked.put(in, "INBOX", {netmail("Sysop", "to move", "\x01MSGID: 2:5020/100 bbbb0002\r" +
                                                          kIntl + "moved\r")});
  write_file(blocked.dir.file(made_here("INBOX")), "in the way");
  RunResult failed = blocked.run(config);
  EXPECT_EQ(failed.exit_code, 255);
  ASSERT_FALSE(failed.lines().empty());
  EXPECT_EQ(failed.lines().back(), "Error: Unable to open file with last msgid, rc=00000003");
  EXPECT_EQ(subjects(blocked.all(in, "INBOX")), (std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(SharedArea, MissingMsgidDirectory, ::testing::Values('J', 'S'),
                         [](const auto& info) { return std::string(1, info.param); });

}  // namespace
}  // namespace qv::test
