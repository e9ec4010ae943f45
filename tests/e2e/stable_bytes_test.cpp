// The bytes a run writes are a contract: for a fixed inbox and configuration,
// every file the run leaves (the inbox after its moves and kills, the
// destinations, the last-read records, the stored-MSGID files and the log,
// time stamps aside) must be exactly what the reference build wrote. The
// reference files live in tests/e2e/data/stable_bytes/: one inbox per format
// and, per pair of inbox and destination format, the whole tree a run left.
//
// The configuration sends mail to two destinations of one format, kills
// some, keeps protected and unpicked mail in the inbox, and scans the first
// destination afterwards as a second NETMAIL area: copies lose "sent"
// (UNSENT) and are local, so that scan only counts them, which shows that
// every copy is in that area by the time it is scanned.
//
// Regenerating the reference (only after a change of stored bytes that is
// meant): run the disabled tests with QUORVEL_WRITE_STABLE_BYTES=1,
//   build/quorvel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='StableBytesReference.*'
// WriteInboxes makes new inboxes (their JAM creation dates and MSGID serials
// are not reproducible); WriteExpected runs the built binary over the
// committed inboxes and writes what it left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/big_areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(QUORVEL_SOURCE_DIR) + "/tests/e2e/data/stable_bytes";
const char kFormats[] = {'M', 'S', 'J'};

constexpr std::uint32_t kPrivate = 0x0001, kCrash = 0x0002, kSent = 0x0008,
                        kFileAttached = 0x0010, kKillSent = 0x0080, kLocal = 0x0100,
                        kHold = 0x0200;

AreaMessage message(const std::string& from, FidoAddress orig, const std::string& to,
                    FidoAddress dest, const std::string& subject, std::uint32_t codes,
                    const std::string& text, int day) {
  AreaMessage m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.orig = orig;
  m.dest = dest;
  m.written = msg_date(2026, 11, day, 10 + day % 12, 2 * day, 4 * day);
  m.arrived = msg_date(2026, 11, day, 11 + day % 12, 3 * day, 2 * day);
  m.attributes = attributes_of(codes);
  m.text = text;
  return m;
}

std::string long_body() {
  std::string body;
  for (int i = 0; i < 130; ++i) {
    body += "Line " + std::to_string(i) + " of a long report, long enough to need more than one block.\r";
  }
  return body;
}

// The inbox: picked for the sysop area (TO), for the point area (TOADDR),
// killed (FROM), kept because no rule picks it, kept because it is local
// and unsent. Texts keep the order in which every format gives them back.
std::vector<AreaMessage> inbox_messages() {
  const FidoAddress sysop{2, 5020, 1, 0}, point{2, 5020, 1, 7}, john{2, 5020, 100, 0},
      anna{2, 5030, 55, 0}, mike{2, 5030, 55, 3};
  const std::uint32_t in = kPrivate | kSent | kLocal;  // what the sysop area gets
  return {
      message("John Doe", john, "Sysop", sysop, "Hello from the next net", in,
              "\x01MSGID: 2:5020/100 6a0b1c01\r\x01PID: Writer 2\r\x01INTL 2:5020/1 2:5020/100\r"
              "Hi Sysop,\rcan you link me to the new file echo?\r\x01Via 2:5020/100 @20261101.100203 Tosser\r",
              1),
      message("AreaFix", sysop, "John Doe", john, "Re: your request", kPrivate | kSent | kLocal,
              "\x01MSGID: 2:5020/1 6a0b1c02\r\x01INTL 2:5020/100 2:5020/1\rArea SU.GENERAL linked.\r",
              2),
      message("Anna Smith", anna, "Point One", point, "Files for you", kPrivate | kCrash | kSent,
              "\x01MSGID: 2:5030/55 6a0b1c03\r\x01INTL 2:5020/1 2:5030/55\r\x01TOPT 7\r"
              "The files you asked for are on hold for you.\r",
              3),
      message("Mike Jones", mike, "Mike Jones", sysop, "Note to self", kPrivate | kSent,
              "\x01MSGID: 2:5030/55.3 6a0b1c04\r\x01INTL 2:5020/1 2:5030/55\r\x01" "FMPT 3\r"
              "Remember the meeting.\r",
              4),
      message("Bob Brown", anna, "SYSOP", sysop, "Monthly report", in | kHold,
              "\x01MSGID: 2:5030/55 6a0b1c05\r\x01INTL 2:5020/1 2:5030/55\r" + long_body() +
                  "SEEN-BY: 5020/1 5030/55\r\x01PATH: 5030/55\r",
              5),
      message("Sysop", sysop, "Sysop", sysop, "Draft reply", kPrivate | kLocal,
              "\x01MSGID: 2:5020/1 6a0b1c06\r\x01INTL 2:5020/1 2:5020/1\rLocal mail, not sent yet.\r", 6),
      message("Fred", john, "sysop", sysop, "NODELIST.ZIP", in | kFileAttached | kKillSent,
              "\x01MSGID: 2:5020/100 6a0b1c07\r\x01INTL 2:5020/1 2:5020/100\r", 7),
      message("Anna Smith", anna, "Point One", point, "\x8F\xE0\xA8\xA2\xA5\xE2",
              kPrivate | kSent,
              "\x01MSGID: 2:5030/55 6a0b1c08\r\x01INTL 2:5020/1 2:5030/55\r\x01TOPT 7\r"
              "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0!\r",
              8),
      message("Kate", john, "All", sysop, "Network news", kPrivate | kSent,
              "\x01MSGID: 2:5020/100 6a0b1c09\r\x01INTL 2:5020/1 2:5020/100\r"
              "The segment will be updated on Friday.\r",
              9),
      message("AreaFix", sysop, "Kate", john, "Re: areas", kPrivate | kSent,
              "\x01MSGID: 2:5020/1 6a0b1c0a\r\x01INTL 2:5020/100 2:5020/1\rNo areas changed.\r", 10),
      message("Ed", john, "Sysop", sysop, "Line ends", in,
              "\x01MSGID: 2:5020/100 6a0b1c0b\r\x01INTL 2:5020/1 2:5020/100\rone\ntwo\rthree\r", 11),
      message("Zed", anna, "Point One", point, "Last one", kPrivate | kSent,
              "\x01MSGID: 2:5030/55 6a0b1c0c\r\x01INTL 2:5020/1 2:5030/55\r\x01TOPT 7\rThe end.\r", 12),
  };
}

std::string config(char inbox, char dest) {
  const std::string d(1, dest);
  return std::string("NETMAIL ") + inbox + "INBOX\r\n"
         "NETMAIL " + d + "SYSOP\r\n"
         "TO SYSOP," + d + "SYSOP\r\n"
         "TOADDR 2:5020/1.7," + d + "POINT\r\n"
         "FROM AREAFIX,KILL\r\n"
         "PRIORITY TO TOADDR FROM\r\n"
         "MOVE YES\r\n"
         "USELASTREAD YES\r\n"
         "USERNUMBER 7\r\n"
         "UNSENT YES\r\n"
         "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL YES\r\n"
         "LOG QUORVEL.LOG\r\n";
}

// Every regular file under root, by path relative to it.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return files;
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// What may differ between two runs of the same build: the creation date of
// a JAM area (bytes 4 to 7 of its .JHR) and the time stamps of the log.
std::string masked(const std::string& name, std::string bytes) {
  const std::string lower = lower_ascii(name);
  const std::string ext = lower.size() >= 4 ? lower.substr(lower.size() - 4) : "";
  if (ext == ".jhr" && bytes.size() >= 8) bytes.replace(4, 4, 4, '\0');
  if (lower == "quorvel.log") {
    std::string joined;
    for (const std::string& line : log_lines_of(bytes)) joined += line + "\n";
    return joined;
  }
  return bytes;
}

std::string pair_name(char inbox, char dest) { return std::string(1, inbox) + "-to-" + dest; }

struct PairRun {
  RunResult result;
  std::map<std::string, std::string> files;
};

// Lays out the committed inbox with the directories the stored-MSGID files
// need, runs the binary once and collects what it left.
PairRun run_pair(char inbox, char dest) {
  TempDir dir;
  copy_tree(kData + "/inbox-" + inbox, dir.path());
  make_dirs(dir.file("INBOX"));
  make_dirs(dir.file("SYSOP"));
  write_file(dir.file("QUORVEL.CFG"), config(inbox, dest));
  PairRun run;
  run.result = run_quorvel(dir.path(), {"QUORVEL.CFG"});
  run.files = tree(dir.path());
  run.files.erase("QUORVEL.CFG");
  run.files["console.txt"] = run.result.out;
  run.files["exit-code.txt"] = std::to_string(run.result.exit_code) + "\n";
  return run;
}

bool writing_reference() { return std::getenv("QUORVEL_WRITE_STABLE_BYTES") != nullptr; }

class StableBytes : public ::testing::TestWithParam<std::pair<char, char>> {};

TEST_P(StableBytes, ARunWritesExactlyTheReferenceBytes) {
  const auto [inbox, dest] = GetParam();
  const std::string expected_dir = kData + "/" + pair_name(inbox, dest);
  ASSERT_TRUE(fs::is_directory(expected_dir)) << expected_dir;
  const std::map<std::string, std::string> expected = tree(expected_dir);
  const PairRun run = run_pair(inbox, dest);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.out;

  std::vector<std::string> expected_names, actual_names;
  for (const auto& [name, bytes] : expected) expected_names.push_back(name);
  for (const auto& [name, bytes] : run.files) actual_names.push_back(name);
  EXPECT_EQ(actual_names, expected_names);
  for (const auto& [name, bytes] : expected) {
    auto it = run.files.find(name);
    if (it == run.files.end()) continue;
    EXPECT_EQ(text_difference(masked(name, bytes), masked(name, it->second)), "") << name;
  }
}

std::vector<std::pair<char, char>> all_pairs() {
  std::vector<std::pair<char, char>> pairs;
  for (char in : kFormats) {
    for (char out : kFormats) pairs.emplace_back(in, out);
  }
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, StableBytes, ::testing::ValuesIn(all_pairs()),
                         [](const auto& info) {
                           return std::string(1, info.param.first) + "to" + info.param.second;
                         });

// ---- regenerating the reference ------------------------------------------

TEST(StableBytesReference, DISABLED_WriteInboxes) {
  if (!writing_reference()) GTEST_SKIP() << "QUORVEL_WRITE_STABLE_BYTES is not set";
  for (char format : kFormats) {
    const std::string target = kData + "/inbox-" + format;
    fs::remove_all(target);
    make_dirs(target);
    write_messages(target, std::string(1, format) + "INBOX", inbox_messages());
    const std::vector<AreaMessage> written = read_all(target, std::string(1, format) + "INBOX");
    ASSERT_EQ(written.size(), inbox_messages().size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_TRUE(written[i] == inbox_messages()[i]) << format << " message " << i + 1;
    }
  }
}

TEST(StableBytesReference, DISABLED_WriteExpected) {
  if (!writing_reference()) GTEST_SKIP() << "QUORVEL_WRITE_STABLE_BYTES is not set";
  for (const auto& [inbox, dest] : all_pairs()) {
    const PairRun run = run_pair(inbox, dest);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out;
    const std::string target = kData + "/" + pair_name(inbox, dest);
    fs::remove_all(target);
    for (const auto& [name, bytes] : run.files) {
      make_dirs(fs::path(target + "/" + name).parent_path().string());
      write_file(target + "/" + name, bytes);
    }
  }
}

}  // namespace
}  // namespace qv::test
