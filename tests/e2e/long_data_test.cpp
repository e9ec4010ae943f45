// Whole runs of the binary that move long and odd data between JAM (J),
// Squish (S) and *.MSG (M) areas: a message of several megabytes, many
// thousands of messages in one *.MSG directory, message numbers far above
// 32767, names and subjects as wide as their fields, control lines at the
// limits of the line buffers (254, 255, 16383 bytes) and of the Squish
// control area (65518 bytes) and the JAM subfields (12288 bytes), 8-bit
// bytes in every field, and empty texts.
//
// What a move must do with them: the copy holds the same data (names and
// subject within the width of the destination's fields, after the 36 and
// 72 characters the scan keeps), or the run is refused with a fatal message
// and the source message stays. JAM keeps the control lines as subfields and
// rebuilds a text from them in its own order: MSGID, REPLY, PID, the other
// control lines and FLAGS, the stored body, Via, SEEN-BY, PATH, with INTL,
// FMPT and TOPT regenerated from the addresses. The fixtures are written in
// that order, so that one expected text holds for every destination.
//
// Messages are built with the program's own message-base code
// (tests/testutil/big_areas.h) or, for *.MSG, as bytes
// (tests/testutil/msg_files.h); what the Squish and JAM files store is read
// back from their bytes as well, so that a format that stores less than it
// reads back cannot hide it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/big_areas.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

std::vector<std::string> console(const std::vector<std::string>& after_banner) {
  std::vector<std::string> lines{kBanner, ""};
  lines.insert(lines.end(), after_banner.begin(), after_banner.end());
  return lines;
}

// "Scanning" and the inbox as the run shows it: the *.MSG directory INBOX
// made here, or the base files the program's code named.
std::string scanning(char in) {
  return "Scanning " + (in == 'M' ? std::string("INBOX") : shown(made_here("INBOX"), "INBOX"));
}

std::vector<std::string> moved_console(std::size_t count, char in = 'M') {
  return console({scanning(in), std::to_string(count) + " message(s) scanned",
                  std::to_string(count) + " message(s) founded"});
}

std::string format_name(char f) {
  switch (f) {
    case 'J': return "Jam";
    case 'S': return "Squish";
    default: return "Msg";
  }
}

// --- message fixtures ------------------------------------------------------

// Even seconds throughout, so that the packed dates of Squish and of the
// *.MSG arrival date keep them.
const MsgDateTime kWritten = msg_date(2004, 2, 3, 4, 5, 6);
const MsgDateTime kArrived = msg_date(2004, 2, 3, 4, 5, 8);
constexpr std::uint32_t kPrivateSent = 0x0009;  // stored by every format

const std::string kMsgid = "\x01MSGID: 2:5020/100 0a1b2c3d";
const std::string kIntl = "\x01INTL 2:5020/1 2:5020/100";

// A netmail from 2:5020/100 to 2:5020/1 whose text is `text` as given.
AreaMessage netmail(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& text) {
  AreaMessage m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = kWritten;
  m.arrived = kArrived;
  m.attributes = attributes_of(kPrivateSent);
  m.text = text;
  return m;
}

// A short netmail to Sysop that each format gives back as it is.
AreaMessage plain(const std::string& serial) {
  return netmail(
      "John Doe", "Sysop", "plain " + serial,
      "\x01MSGID: 2:5020/100 " + serial + "\r" + kIntl + "\rPlain letter " + serial + ".\r");
}

// Printable and 8-bit bytes (no blank, no control character), taken in turn
// from a fixed sequence so that each of them occurs.
std::string serial_bytes(std::size_t n, std::size_t phase) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = phase; s.size() < n; ++i) {
    const auto c = static_cast<unsigned char>(i % 256);
    if (c > ' ' && c != 0x7F) s.push_back(static_cast<char>(c));
  }
  return s;
}

// A control line of exactly n bytes, SOH included, CR not: an unknown
// control word followed by 8-bit bytes. No SOH but the first byte.
std::string kludge(std::size_t n, std::size_t phase = 0) {
  const std::string head = "\x01X-LONG: ";
  std::string line = head;
  std::size_t i = phase;
  while (line.size() < n) {
    const auto c = static_cast<unsigned char>(i++ % 256);
    if (c == 0 || c == 1 || c == 13) continue;
    line.push_back(static_cast<char>(c));
  }
  line.resize(n);
  return line;
}

// The text MSGID, the given control lines, INTL, one body line.
std::string text_with(const std::vector<std::string>& kludges, const std::string& msgid = kMsgid) {
  std::string t = msgid + "\r";
  for (const std::string& k : kludges) t += k + "\r";
  return t + kIntl + "\rBody line.\r";
}

// --- running a move ----------------------------------------------------------

class Job {
 public:
  std::string id(char format, const std::string& name) const {
    return std::string(1, format) + name;
  }
  // The inbox and the directory INBOX: the *.MSG area itself, or where the
  // stored-MSGID file of a JAM or Squish inbox lives.
  void put_inbox(char format, const std::vector<AreaMessage>& messages) {
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), id(format, "INBOX"), messages);
  }
  std::vector<AreaMessage> all(char format, const std::string& name) const {
    return read_all(dir.path(), id(format, name));
  }
  RunResult run(const std::string& config) {
    write_file(dir.file("q.cfg"), "LOG q.log\n" + config);
    return run_quorvel(dir.path(), {"q.cfg"});
  }
  // MOVE of everything from 2:5020/100 in the inbox into OUT.
  RunResult move(char in, char out) {
    return run("NETMAIL " + id(in, "INBOX") + "\nPRIORITY FROMADDR\nFROMADDR 2:5020/100," +
               id(out, "OUT") + "\nMOVE YES\n");
  }
  std::vector<std::string> log() const { return log_lines(dir.file(made("Q.LOG"))); }

  TempDir dir;
};

// Every field of the copy but the text equals the expected message; the
// text is compared on its own, by text_difference.
void expect_same_message(const AreaMessage& expected, const AreaMessage& got) {
  AreaMessage a = expected;
  AreaMessage b = got;
  a.text.clear();
  b.text.clear();
  EXPECT_EQ(b, a);
  EXPECT_EQ(text_difference(expected.text, got.text), "");
}

// The run ended on the refused JAM store: fatal message on the console and
// in the log, no "End work.".
// The fatal line names the message (the second of the inbox) and the
// destination the run made.
void expect_write_refused(const RunResult& r, const Job& job, char in, char out) {
  EXPECT_EQ(r.exit_code, 255);
  const std::string refused = "Cannot write message 2 of " + std::string(1, in) +
                              scanning(in).substr(std::string_view("Scanning ").size()) + " to " +
                              std::string(1, out) + made("OUT");
  std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: " + refused);
  std::vector<std::string> log = job.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "! <stamp> QV 1.08b2 Error: " + refused);
  EXPECT_EQ(std::count(log.begin(), log.end(), "e <stamp> QV 1.08b2 End work."), 0);
}

// =============================================================================
// A message of several megabytes
// =============================================================================

// About 3 MB of body: lines of 0 to 299 bytes and one line of 1 MiB, every
// byte value but 0 and CR inside the lines. No body line begins with SOH,
// with LF (it would be taken as part of the line end before it) or with
// "SEEN-BY: ", so that every format keeps every line where it is.
std::string big_body() {
  std::string body;
  body.reserve(3'200'000);
  std::uint32_t seed = 20040203;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto add_line = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c;
      do {
        c = next() & 0xFF;
      } while (c == 0 || c == 13 || (i == 0 && (c == 1 || c == 10 || c == 'S')));
      body.push_back(static_cast<char>(c));
    }
    body.push_back('\r');
  };
  while (body.size() < 1'000'000) add_line(next() % 300);
  add_line(std::size_t{1} << 20);
  while (body.size() < 3'000'000) add_line(next() % 300);
  return body;
}

const std::string kBigLeading = kMsgid + "\r\x01PID: Bulk 1.0\r" + kIntl + "\r";
const std::string kBigTrailing =
    "\x01Via 2:5020/100 @20040203.040506 Bulk\rSEEN-BY: 5020/1 5020/100\r\x01PATH: 5020/100\r";

using PairParam = std::tuple<char, char>;  // inbox, destination

std::string pair_name(const ::testing::TestParamInfo<PairParam>& info) {
  return format_name(std::get<0>(info.param)) + "To" + format_name(std::get<1>(info.param));
}

class BigMessage : public ::testing::TestWithParam<PairParam> {};

TEST_P(BigMessage, IsMovedWholeAndStoredWhole) {
  const auto [in, out] = GetParam();
  static const std::string body = big_body();
  const std::string text = kBigLeading + body + kBigTrailing;
  ASSERT_GT(text.size(), 3'000'000u);
  Job job;
  job.put_inbox(
      in, {netmail("Bulk Sender \xE9\xF1", "Sysop", "Three megabytes", text), plain("00000002")});
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(text_difference(text, before[0].text), "") << "the inbox does not hold the fixture";

  RunResult r = job.move(in, out);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(2, in));
  EXPECT_TRUE(job.all(in, "INBOX").empty());
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 2u);
  expect_same_message(before[0], copies[0]);
  expect_same_message(before[1], copies[1]);

  // What the destination stores, not only what it reads back: the whole
  // text in a *.MSG file, the leading control lines packed and the rest as
  // body in Squish, the body alone in the JAM text file.
  const std::string base = job.dir.file(made("OUT"));
  if (out == 'M') {
    std::optional<StoredMsg> stored = parse_msg(read_file(base + "/" + made("1.MSG")));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->ends_with_zero);
    EXPECT_EQ(text_difference(text, stored->text), "");
  } else if (out == 'S') {
    std::optional<SquishStored> stored = stored_squish(base, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->control, kMsgid + "\x01PID: Bulk 1.0" + kIntl + std::string(1, '\0'));
    EXPECT_EQ(text_difference(body + kBigTrailing, stored->body), "");
  } else {
    std::optional<JamStored> stored = stored_jam(base, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(text_difference(body, stored->text), "");
  }
}

INSTANTIATE_TEST_SUITE_P(LongData, BigMessage,
                         ::testing::Combine(::testing::Values('M', 'S', 'J'),
                                            ::testing::Values('M', 'S', 'J')),
                         pair_name);

// =============================================================================
// Control lines at the limits
// =============================================================================

// What a destination of one format must do with the case's text.
enum class Expect {
  same,             // the copy reads back as the source text (or jam_text)
  same_or_refused,  // as `same`, or the run ends on the refused store
  refused,          // the run ends on the refused store; the source stays
};

struct LineCase {
  const char* name;
  std::string text;     // the inbox message's text, in the order JAM rebuilds
  std::string sources;  // inbox formats that hold the text as it is
  Expect into_squish;
  Expect into_jam;
  // For a Squish copy: how many of the leading control lines are packed
  // into the control area; the rest of the text is the stored body. -1: not
  // looked at.
  int squish_packed;
  std::string jam_text = {};        // what a JAM copy reads back, when not the text
  std::uint32_t jam_subfields = 0;  // subfield_length of a JAM copy, 0: not looked at
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Lines of exactly the given lengths, each with its own filler.
std::vector<std::string> kludges(const std::vector<std::size_t>& lengths) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < lengths.size(); ++i) lines.push_back(kludge(lengths[i], 37 * i));
  return lines;
}

// The control lines of text_with(...) for a Squish control area of exactly
// `total` bytes (SOH included, CR and the closing zero byte not): MSGID,
// control lines of at most 16383 bytes, INTL.
std::vector<std::size_t> control_area_of(std::size_t total) {
  std::size_t rest = total - kMsgid.size() - kIntl.size();
  std::vector<std::size_t> lengths;
  while (rest > 0) {
    lengths.push_back(std::min<std::size_t>(rest, 16383));
    rest -= lengths.back();
  }
  return lengths;
}

// The JAM subfield bytes the copy of a text_with(kludges) message gets:
// sender, origin "2:5020/100.0", receiver, destination "2:5020/1.0",
// subject, then MSGID and each other control line (SOH dropped); INTL is not
// stored. Each subfield has an 8-byte head.
constexpr const char* kLimitFrom = "John Doe";
constexpr const char* kLimitTo = "Sysop";
constexpr const char* kLimitSubject = "Limit";

std::size_t jam_subfield_bytes(const std::vector<std::string>& lines) {
  std::size_t total = (8 + std::string(kLimitFrom).size()) + (8 + 12) +
                      (8 + std::string(kLimitTo).size()) + (8 + 10) +
                      (8 + std::string(kLimitSubject).size()) +
                      (8 + kMsgid.size() - std::string("\x01MSGID: ").size());
  for (const std::string& l : lines) total += 8 + l.size() - 1;
  return total;
}

// Control lines of at most 255 bytes that give exactly `total` subfield
// bytes.
std::vector<std::string> jam_lines_for(std::size_t total) {
  std::vector<std::string> lines;
  while (jam_subfield_bytes(lines) + 8 + 254 < total) lines.push_back(kludge(255, lines.size()));
  const std::size_t last = total - jam_subfield_bytes(lines) - 8 + 1;
  lines.push_back(kludge(last, 99));
  return lines;
}

// A MSGID line of exactly n bytes: address, then a serial of printable and
// 8-bit bytes.
std::string long_msgid(std::size_t n) {
  const std::string head = "\x01MSGID: 2:5020/100 ";
  return head + serial_bytes(n - head.size(), 160);
}

std::vector<LineCase> line_cases() {
  const std::string soh_inside = "\x01X-TWO: first\x01second";
  std::vector<LineCase> cases = {
      {"Kludge254", text_with(kludges({254})), "MSJ", Expect::same, Expect::same, 3},
      {"Kludge255", text_with(kludges({255})), "MSJ", Expect::same, Expect::same, 3},
      // A JAM subfield holds at most 255 bytes: a longer control line cannot
      // be stored whole there.
      {"Kludge256", text_with(kludges({256})), "MS", Expect::same, Expect::same_or_refused, 3},
      {"Kludge300", text_with(kludges({300})), "MS", Expect::same, Expect::same_or_refused, 3},
      // Squish packs control lines of up to 16383 bytes; a longer one stays
      // in the body with everything behind it.
      {"Kludge16383", text_with(kludges({16383})), "MS", Expect::same, Expect::same_or_refused, 3},
      {"Kludge16384", text_with(kludges({16384})), "MS", Expect::same, Expect::same_or_refused, 1},
      // The Squish control area holds 65518 bytes of control lines; the line
      // that would go beyond stays in the body with everything behind it.
      {"ControlArea65518", text_with(kludges(control_area_of(65518))), "MS", Expect::same,
       Expect::same_or_refused, 6},
      {"ControlArea65519", text_with(kludges(control_area_of(65519))), "MS", Expect::same,
       Expect::same_or_refused, 5},
      // A SOH inside a control line: Squish separates its packed control
      // lines by their SOH bytes.
      {"SohInsideControlLine", text_with({soh_inside}), "MJ", Expect::same_or_refused, Expect::same,
       -1},
      // JAM subfields of 12288 bytes are the most a message may have.
      {"JamSubfields12288", text_with(jam_lines_for(12288)), "MS", Expect::same, Expect::same,
       static_cast<int>(jam_lines_for(12288).size()) + 2, "", 12288},
      {"JamSubfields12289", text_with(jam_lines_for(12289)), "MS", Expect::same, Expect::refused,
       static_cast<int>(jam_lines_for(12289).size()) + 2},
      {"Msgid254", text_with({}, long_msgid(254)), "MSJ", Expect::same, Expect::same, 2},
      // A MSGID line comes back from a JAM area byte for byte, also when it
      // is longer than what the control-line search returns (254 bytes).
      {"Msgid255", text_with({}, long_msgid(255)), "MSJ", Expect::same, Expect::same, 2},
  };
  return cases;
}

using LineParam = std::tuple<LineCase, char, char>;  // case, inbox, destination

std::vector<LineParam> line_params() {
  std::vector<LineParam> params;
  for (const LineCase& c : line_cases()) {
    for (char in : c.sources) {
      for (char out : std::string("MSJ")) params.emplace_back(c, in, out);
    }
  }
  return params;
}

class ControlLineLimit : public ::testing::TestWithParam<LineParam> {};

TEST_P(ControlLineLimit, IsCopiedWholeOrRefused) {
  const auto& [c, in, out] = GetParam();
  Job job;
  // The case's message comes second, behind one that moves normally.
  job.put_inbox(in, {plain("00000001"), netmail(kLimitFrom, kLimitTo, kLimitSubject, c.text)});
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(text_difference(c.text, before[1].text), "") << "the inbox does not hold the fixture";

  const Expect expect = out == 'M' ? Expect::same : out == 'S' ? c.into_squish : c.into_jam;
  RunResult r = job.move(in, out);
  const bool refused =
      expect == Expect::refused || (expect == Expect::same_or_refused && r.exit_code != 0);
  if (refused) {
    SCOPED_TRACE("refused store");
    expect_write_refused(r, job, in, out);
    // The message before it was moved; the refused one stays as it was.
    const std::vector<AreaMessage> left = job.all(in, "INBOX");
    ASSERT_EQ(left.size(), 1u);
    expect_same_message(before[1], left[0]);
    const std::vector<AreaMessage> copies = job.all(out, "OUT");
    ASSERT_EQ(copies.size(), 1u);
    expect_same_message(before[0], copies[0]);
    return;
  }

  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(2, in));
  EXPECT_TRUE(job.all(in, "INBOX").empty());
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 2u);
  expect_same_message(before[0], copies[0]);
  AreaMessage expected = before[1];
  if (out == 'J' && !c.jam_text.empty()) expected.text = c.jam_text;
  expect_same_message(expected, copies[1]);

  const std::string base = job.dir.file(made("OUT"));
  if (out == 'S' && c.squish_packed >= 0) {
    // The first squish_packed lines make the control area (without their
    // CR, closed by one zero byte); the body is the rest of the text.
    std::string control;
    std::size_t at = 0;
    for (int i = 0; i < c.squish_packed; ++i) {
      const std::size_t cr = c.text.find('\r', at);
      control += c.text.substr(at, cr - at);
      at = cr + 1;
    }
    control.push_back('\0');
    std::optional<SquishStored> stored = stored_squish(base, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->control_size, control.size());
    EXPECT_EQ(text_difference(control, stored->control), "");
    EXPECT_EQ(text_difference(c.text.substr(at), stored->body), "");
  }
  if (out == 'J' && c.jam_subfields != 0) {
    std::optional<JamStored> stored = stored_jam(base, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->subfield_length, c.jam_subfields);
    EXPECT_EQ(stored->text, "Body line.\r");
  }
}

INSTANTIATE_TEST_SUITE_P(LongData, ControlLineLimit, ::testing::ValuesIn(line_params()),
                         [](const ::testing::TestParamInfo<LineParam>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  format_name(std::get<1>(info.param)) + "To" +
                                  format_name(std::get<2>(info.param));
                         });

// The fixtures above hit the limits they are named after.
TEST(LongData, ControlLineFixturesHaveTheirSizes) {
  std::size_t area = 0;
  for (std::size_t n : control_area_of(65518)) area += n;
  EXPECT_EQ(area + kMsgid.size() + kIntl.size(), 65518u);
  EXPECT_EQ(kludge(16383).size(), 16383u);
  EXPECT_EQ(jam_subfield_bytes(jam_lines_for(12288)), 12288u);
  EXPECT_EQ(jam_subfield_bytes(jam_lines_for(12289)), 12289u);
  for (const std::string& l : jam_lines_for(12289)) {
    EXPECT_GT(l.size(), 9u);
    EXPECT_LE(l.size(), 255u);
  }
  EXPECT_EQ(long_msgid(255).size(), 255u);
  EXPECT_EQ(long_msgid(255).find(' ', 19), std::string::npos);
}

// =============================================================================
// The stored MSGID at the 254-byte limit of the control-line search
// =============================================================================

struct MsgidCase {
  char format;
  std::size_t length;  // of the MSGID line
};

void PrintTo(const MsgidCase& c, std::ostream* os) {
  *os << format_name(c.format) << " inbox, MSGID line of " << c.length << " bytes";
}

class LongMsgidPosition : public ::testing::TestWithParam<MsgidCase> {};

// The stored value is the last 8 bytes of what the control-line search
// returns, the first 254 bytes of the MSGID line; the next run derives the
// same value and finds nothing new.
TEST_P(LongMsgidPosition, StoresTheTailOfTheFirst254BytesAndFindsItAgain) {
  const MsgidCase& c = GetParam();
  Job job;
  const std::string msgid = long_msgid(c.length);
  job.put_inbox(c.format, {netmail("John Doe", "Alice", "kept", text_with({}, msgid))});
  const std::string config = "NETMAIL " + job.id(c.format, "INBOX") +
                             "\nPRIORITY TO\nTO Sysop,MOUT\nUSELASTREAD YES\nUSERNUMBER 1\n";
  RunResult first = job.run(config);
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(first.lines(),
            console({scanning(c.format), "1 message(s) scanned", "0 message(s) founded"}));
  EXPECT_EQ(read_file(job.dir.file("INBOX/msgid")), msgid.substr(246, 8));
  RunResult second = job.run(config);
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(second.lines(), console({scanning(c.format), "", "Nothing to scan !"}));
}

INSTANTIATE_TEST_SUITE_P(LongData, LongMsgidPosition,
                         ::testing::Values(MsgidCase{'M', 254}, MsgidCase{'M', 255},
                                           MsgidCase{'M', 300}, MsgidCase{'S', 255},
                                           MsgidCase{'S', 300}, MsgidCase{'J', 254},
                                           MsgidCase{'J', 300}),
                         [](const ::testing::TestParamInfo<MsgidCase>& info) {
                           return format_name(info.param.format) +
                                  std::to_string(info.param.length);
                         });

// =============================================================================
// Names and subjects as wide as their fields
// =============================================================================

// 8-bit bytes, CR and SOH included, without the zero byte that ends a field.
std::string name_bytes(std::size_t n, std::size_t phase) {
  std::string s;
  for (std::size_t i = phase; s.size() < n; ++i) {
    if (i % 256 != 0) s.push_back(static_cast<char>(i % 256));
  }
  return s;
}

// Fills a text field of the Squish message header of index record k with
// `bytes` (no zero byte when it is as wide as the field).
void patch_squish_field(const std::string& base, std::size_t k, std::size_t field_offset,
                        const std::string& bytes) {
  const std::string index = read_file(area_file(base, ".SQI"));
  std::string data = read_file(area_file(base, ".SQD"));
  ASSERT_GE(index.size(), 12 * (k + 1));
  std::size_t frame = 0;
  for (int i = 3; i >= 0; --i) frame = (frame << 8) | static_cast<unsigned char>(index[12 * k + i]);
  ASSERT_LE(frame + 28 + field_offset + bytes.size(), data.size());
  data.replace(frame + 28 + field_offset, bytes.size(), bytes);
  write_file(area_file(base, ".SQD"), data);
}

class FieldWidth : public ::testing::TestWithParam<PairParam> {};

// Message 1 has names of 35 and a subject of 71 bytes, which every format
// stores whole. Message 2 has its fields as full as the inbox format allows:
// 36, 36 and 72 bytes without a closing zero in *.MSG and Squish, 255 bytes
// in JAM. The scan keeps 36, 36 and 72 of them; *.MSG and Squish
// destinations store 35, 35 and 71, JAM all it gets.
TEST_P(FieldWidth, NamesAndSubjectArriveCutOnlyToTheFieldWidths) {
  const auto [in, out] = GetParam();
  Job job;
  const std::string text1 = "\x01MSGID: 2:5020/100 00000001\r" + kIntl + "\rFirst.\r";
  const std::string text2 = "\x01MSGID: 2:5020/100 00000002\r" + kIntl + "\rSecond.\r";
  const std::size_t wide = in == 'J' ? 255 : 36;
  const std::string from2 = name_bytes(wide, 1);
  const std::string to2 = name_bytes(wide, 128);
  const std::string subject2 = name_bytes(in == 'J' ? 255 : 72, 200);
  AreaMessage first = netmail(name_bytes(35, 7), name_bytes(35, 90), name_bytes(71, 150), text1);
  AreaMessage second = netmail(from2, to2, subject2, text2);
  if (in == 'M') {
    make_dirs(job.dir.file("INBOX"));
    const std::uint32_t written = pack_msg_date(2004, 2, 3, 4, 5, 6);
    const std::uint32_t arrived = pack_msg_date(2004, 2, 3, 4, 5, 8);
    for (const AreaMessage* m : {&first, &second}) {
      const std::string name = m == &first ? "1.MSG" : "2.MSG";
      write_file(job.dir.file("INBOX/" + name),
                 build_msg(m->from, m->to, m->subject, "03 Feb 04  04:05:06", 5020, 100, 5020, 1,
                           written, arrived, kPrivateSent, m->text));
    }
  } else {
    job.put_inbox(in, {first, second});
    if (in == 'S') {
      // The message header's from_name, to_name and subject fields.
      patch_squish_field(job.dir.file(made_here("INBOX")), 1, 4, from2);
      patch_squish_field(job.dir.file(made_here("INBOX")), 1, 40, to2);
      patch_squish_field(job.dir.file(made_here("INBOX")), 1, 76, subject2);
    }
  }
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].from, first.from);
  ASSERT_EQ(before[1].from, from2);
  ASSERT_EQ(before[1].to, to2);
  ASSERT_EQ(before[1].subject, subject2);

  RunResult r = job.move(in, out);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(2, in));
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 2u);
  const std::size_t name_width = out == 'J' ? 36 : 35;
  const std::size_t subject_width = out == 'J' ? 72 : 71;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    AreaMessage expected = before[i];
    expected.from = expected.from.substr(0, name_width);
    expected.to = expected.to.substr(0, name_width);
    expected.subject = expected.subject.substr(0, subject_width);
    EXPECT_EQ(copies[i], expected);
  }
}

INSTANTIATE_TEST_SUITE_P(LongData, FieldWidth,
                         ::testing::Combine(::testing::Values('M', 'S', 'J'),
                                            ::testing::Values('M', 'S', 'J')),
                         pair_name);

// A TO rule written in lower-case letters of code page 866 picks a message
// whose recipient is written in mixed case; the copy keeps the name as
// written, and a name that is one letter longer is not picked.
class Cp866Name : public ::testing::TestWithParam<PairParam> {};

TEST_P(Cp866Name, PicksByTheUpperCasedNameAndKeepsTheBytes) {
  const auto [in, out] = GetParam();
  Job job;
  const std::string ivan = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";  // Ivan Petrov, mixed case
  const std::string rule = "\xA8\xA2\xA0\xAD \xAF\xA5\xE2\xE0\xAE\xA2";  // all small letters
  const std::string upper = "\x88\x82\x80\x8D \x8F\x85\x92\x90\x8E\x82";
  job.put_inbox(in, {netmail("\x91\xA8\xE1\xAE\xAF", ivan, "\x8F\xE0\xA8\xA2\xA5\xE2 \xF1",
                             text_with({"\x01X-CHARS: \xC0\xFF\x80"})),
                     netmail("John Doe", ivan + "\xA0", "other", text_with({}))});
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 2u);
  RunResult r = job.run("NETMAIL " + job.id(in, "INBOX") + "\nPRIORITY TO\nTO " + rule + "," +
                        job.id(out, "OUT") + "\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), console({scanning(in), "2 message(s) scanned", "1 message(s) founded"}));
  const std::vector<std::string> log = job.log();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "\xF9 <stamp> QV 1.08b2 Found mail to `" + upper + "`"),
      1);
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], before[0]);
  const std::vector<AreaMessage> left = job.all(in, "INBOX");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], before[1]);
}

INSTANTIATE_TEST_SUITE_P(LongData, Cp866Name,
                         ::testing::Values(PairParam{'M', 'J'}, PairParam{'S', 'M'},
                                           PairParam{'J', 'S'}),
                         pair_name);

// =============================================================================
// Empty texts
// =============================================================================

// What each format gives back for a message stored with an empty text:
// nothing from *.MSG and JAM; from Squish the one empty line that a message
// without control lines reads back with.
std::string empty_read_back(char format) { return format == 'S' ? "\r" : ""; }

// True when text is `tail` behind nothing but control lines.
bool control_lines_then(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string head = text.substr(0, text.size() - tail.size());
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t cr = head.find('\r', at);
    if (head[at] != '\x01' || cr == std::string::npos) return false;
    at = cr + 1;
  }
  return true;
}

class EmptyText : public ::testing::TestWithParam<PairParam> {};

// An empty text, with an empty sender name and subject as well. The copy
// stores exactly the text the inbox gave. Reading it back adds
// what the destination format adds to every message of its kind: Squish
// the empty line of a message without control lines, JAM the address
// control lines it regenerates for a message with an origin address.
TEST_P(EmptyText, IsStoredAsTheEmptyTextItIs) {
  const auto [in, out] = GetParam();
  Job job;
  if (in == 'M') {
    make_dirs(job.dir.file("INBOX"));
    write_file(job.dir.file("INBOX/1.MSG"),
               build_msg("", "Sysop", "", "03 Feb 04  04:05:06", 5020, 100, 5020, 1,
                         pack_msg_date(2004, 2, 3, 4, 5, 6), pack_msg_date(2004, 2, 3, 4, 5, 8),
                         kPrivateSent, ""));
  } else {
    // No control lines, so no addresses either.
    AreaMessage m = netmail("", "Sysop", "", "");
    m.orig = {};
    m.dest = {};
    job.put_inbox(in, {m});
  }
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 1u);
  const std::string source_text = empty_read_back(in);
  ASSERT_EQ(before[0].text, source_text);

  RunResult r = job.run("NETMAIL " + job.id(in, "INBOX") + "\nPRIORITY TO\nTO Sysop," +
                        job.id(out, "OUT") + "\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(1, in));
  EXPECT_TRUE(job.all(in, "INBOX").empty());
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 1u);
  // The addresses of a message without address control lines are the
  // subject of HeaderAddresses below.
  AreaMessage expected = before[0];
  expected.text = copies[0].text;
  expected.orig = copies[0].orig;
  expected.dest = copies[0].dest;
  EXPECT_EQ(copies[0], expected);

  const std::string base = job.dir.file(made("OUT"));
  if (out == 'M') {
    std::optional<StoredMsg> stored = parse_msg(read_file(base + "/" + made("1.MSG")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, source_text);
    EXPECT_TRUE(stored->ends_with_zero);
    EXPECT_EQ(copies[0].text, source_text);
  } else if (out == 'S') {
    std::optional<SquishStored> stored = stored_squish(base, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, source_text);
    if (in == 'M') {
      // The addresses of the *.MSG header travel as address control lines.
      EXPECT_TRUE(control_lines_then(copies[0].text, source_text)) << copies[0];
    } else {
      EXPECT_EQ(stored->control, std::string(1, '\0'));
      EXPECT_EQ(copies[0].text, "\r" + source_text);
    }
  } else {
    std::optional<JamStored> stored = stored_jam(base, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, source_text);
    EXPECT_TRUE(control_lines_then(copies[0].text, source_text)) << copies[0];
  }
}

INSTANTIATE_TEST_SUITE_P(LongData, EmptyText,
                         ::testing::Combine(::testing::Values('M', 'S', 'J'),
                                            ::testing::Values('M', 'S', 'J')),
                         pair_name);

// A *.MSG message keeps net and node of both addresses in its header; its
// text need not carry them. Moved into any format, the copy must still be
// from 2:5020/100 to 2:5020/1 (zone 2, the zone of *.MSG messages without
// one), with its text as it was.
class HeaderAddresses : public ::testing::TestWithParam<char> {};

TEST_P(HeaderAddresses, OfAMsgMessageWithoutAddressLinesArrive) {
  const char out = GetParam();
  Job job;
  make_dirs(job.dir.file("INBOX"));
  const std::string text = "\x01PID: Writer 1\rNo address lines here.\r";
  write_file(job.dir.file("INBOX/1.MSG"),
             build_msg("John Doe", "Sysop", "header only", "03 Feb 04  04:05:06", 5020, 100, 5020,
                       1, pack_msg_date(2004, 2, 3, 4, 5, 6), pack_msg_date(2004, 2, 3, 4, 5, 8),
                       kPrivateSent, text));
  const std::vector<AreaMessage> before = job.all('M', "INBOX");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(format_address(before[0].orig).str(), "2:5020/100");
  ASSERT_EQ(format_address(before[0].dest).str(), "2:5020/1");
  RunResult r =
      job.run("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop," + job.id(out, "OUT") + "\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(1));
  const std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(format_address(copies[0].orig).str(), "2:5020/100");
  EXPECT_EQ(format_address(copies[0].dest).str(), "2:5020/1");
  EXPECT_TRUE(control_lines_then(copies[0].text, "No address lines here.\r")) << copies[0];
  EXPECT_NE(copies[0].text.find("\x01PID: Writer 1\r"), std::string::npos) << copies[0];
}

INSTANTIATE_TEST_SUITE_P(LongData, HeaderAddresses, ::testing::Values('M', 'S', 'J'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_name(info.param);
                         });

// =============================================================================
// Many messages in one *.MSG directory
// =============================================================================

std::string hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string numbered_text(std::uint32_t i) {
  return "\x01MSGID: 2:5020/100 " + hex8(i) + "\r" + kIntl + "\rMessage " + std::to_string(i) +
         " \xE0\xA4\xE0\xAE\r";
}

std::string numbered_file(std::uint32_t i, const std::string& to) {
  return build_msg("Sender " + std::to_string(i), to, "Subject " + std::to_string(i),
                   "03 Feb 04  04:05:06", 5020, 100, 5020, 1, pack_msg_date(2004, 2, 3, 4, 5, 6),
                   pack_msg_date(2004, 2, 3, 4, 5, 8), kPrivateSent, numbered_text(i));
}

// Writes messages 1 to n as files, moves them all to another *.MSG area
// and checks every copy. Copies are numbered 1 to n in scan order, so copy
// i is the copy of message i.
void move_many(std::uint32_t n) {
  Job job;
  make_dirs(job.dir.file("INBOX"));
  for (std::uint32_t i = 1; i <= n; ++i) {
    write_file(job.dir.file("INBOX/" + std::to_string(i) + ".MSG"), numbered_file(i, "Sysop"));
  }
  const auto start = std::chrono::steady_clock::now();
  RunResult r = job.run("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("[ timing ] %u messages moved in %.1f s\n", n, took.count());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), moved_console(n));

  std::vector<std::string> expected_names;
  for (std::uint32_t i = 1; i <= n; ++i) expected_names.push_back(made(std::to_string(i) + ".MSG"));
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(list_dir(job.dir.file(made("OUT"))), expected_names);
  std::uint32_t wrong = 0;
  for (std::uint32_t i = 1; i <= n; ++i) {
    std::optional<StoredMsg> copy =
        parse_msg(read_file(job.dir.file(made("OUT/" + std::to_string(i) + ".MSG"))));
    const bool same = copy && copy->text == numbered_text(i) &&
                      copy->from == "Sender " + std::to_string(i) && copy->to == "Sysop" &&
                      copy->subject == "Subject " + std::to_string(i) &&
                      copy->attributes == kPrivateSent && copy->ends_with_zero;
    if (!same && ++wrong <= 5) ADD_FAILURE() << "copy " << i << " differs from message " << i;
  }
  EXPECT_EQ(wrong, 0u);
  // The msgid and lastread files are all that is left in the inbox.
  EXPECT_EQ(list_dir(job.dir.file("INBOX")), (std::vector<std::string>{"lastread", "msgid"}));
  const std::vector<std::string> log = job.log();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "+ <stamp> QV 1.08b2 Copy message to destination messagebase - M" + made("OUT")),
            static_cast<long>(n));
  EXPECT_EQ(std::count(log.begin(), log.end(), "- <stamp> QV 1.08b2 moving or kill message"),
            static_cast<long>(n));
}

// Each copy takes at least a hundredth of a second (the new message's
// MSGID serial waits for the next tick of the clock) and lists the
// destination directory again, so the time grows faster than the count:
// 1000 messages take about 10 s, 6000 more than a minute, 60000 hours.
TEST(LongData, ManyMessagesMove1000) { move_many(1000); }
TEST(LongData, DISABLED_ManyMessagesMove6000) { move_many(6000); }
TEST(LongData, DISABLED_ManyMessagesMove60000) { move_many(60000); }

// Message numbers above 32767 and at the end of what a *.MSG area can hold
// (61439): the scan and the copies handle them like any other number. A
// file numbered 61440 or more is not a message of the area: the scan leaves
// it alone. A copy that would need a number above 61439 is refused (it could
// never be seen again): the run ends there and the source stays.
TEST(LongData, MessageNumbersUpTo61439AreMovedAndBeyondRefused) {
  Job job;
  make_dirs(job.dir.file("INBOX"));
  make_dirs(job.dir.file("OUT"));
  const std::vector<std::uint32_t> numbers = {1, 32767, 32768, 61439};
  for (std::uint32_t i : numbers) {
    write_file(job.dir.file("INBOX/" + std::to_string(i) + ".MSG"), numbered_file(i, "Sysop"));
  }
  const std::string beyond = numbered_file(61440, "Sysop");
  write_file(job.dir.file("INBOX/61440.MSG"), beyond);
  const std::string existing = numbered_file(61437, "Somebody");
  write_file(job.dir.file("OUT/61437.MSG"), existing);

  RunResult r = job.run("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n");
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_EQ(r.lines().back(), "Error: Cannot create message: 4100");
  EXPECT_EQ(list_dir(job.dir.file("INBOX")),
            (std::vector<std::string>{"32768.MSG", "61439.MSG", "61440.MSG"}));
  EXPECT_EQ(read_file(job.dir.file("INBOX/61440.MSG")), beyond);
  EXPECT_EQ(list_dir(job.dir.file("OUT")),
            (std::vector<std::string>{"61437.MSG", "61438.MSG", "61439.MSG"}));
  EXPECT_EQ(read_file(job.dir.file("OUT/61437.MSG")), existing);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("message " + std::to_string(numbers[k]));
    std::optional<StoredMsg> copy =
        parse_msg(read_file(job.dir.file("OUT/" + std::to_string(61438 + k) + ".MSG")));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, numbered_text(numbers[k]));
    EXPECT_EQ(copy->subject, "Subject " + std::to_string(numbers[k]));
  }
}

}  // namespace
}  // namespace qv::test
