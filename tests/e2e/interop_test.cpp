// Interop with a real tosser: crashmail, the JAM and *.MSG tosser Debian
// packages, run as a black box. Its crashwrite makes the packets (one
// netmail each); crashmail tosses them into a JAM netmail area and a *.MSG
// netmail area; quorvel sorts both into JAM, Squish and *.MSG destinations
// with MOVE; crashmail then tosses more mail into the same areas, and its
// scan reads the *.MSG area quorvel wrote and exports from it. Every copy
// is checked field by field against the packet it came from.
//
// The tests are skipped when crashmail is not installed; .ci/run installs
// it, so they run there.
//
// What crashmail does that the tests take as given (learned from its
// manual pages, its ReadMe and by running crashmail 1.7):
//   - Names: a JAM area's files are its configured path with lower-case
//     extensions (NETJAM.jhr for NETJAM); *.MSG files are lower case
//     (2.msg), and its scan only sees lower-case *.msg files.
//   - *.MSG numbering starts at 2, also without MSG_HIGHWATER: 1.msg is its
//     high-water mark, and its scan never exports message 1.
//   - Imported netmail gets the sent attribute, so that it is not exported
//     again; the local attribute of a packet does not survive the toss, and
//     its scan exports only local mail that is not sent.
//   - Its *.MSG headers carry the zone and point words of FTS-0001's other
//     header variant where this program keeps the two packed dates (which
//     it therefore takes for no arrival date), and the unused bytes of the
//     name and subject fields behind their zero hold whatever was in its
//     memory.
//   - JAM: INTL, FMPT and TOPT become the address subfields (3D, with a
//     point only when there is one); a PATH line is stored as an ordinary
//     control-line subfield; the file header's password_crc is not
//     0xFFFFFFFF; the MSGID checksums it writes are not those of its
//     MSGIDs; the PID subfield does not hold the PID line's text; the
//     last-read file stays empty.
//   - crashwrite writes its own MSGID as zone:net/node.point with ".0" for a
//     node, INTL first, turns the text file's LF into CR, and sets only the
//     private attribute (and file attached with FILEATTACH); the other
//     attributes here are set in its packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/jam_invariants.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
      return candidate;
    }
  }
  return "";
}

bool crashmail_installed() {
  return !find_in_path("crashmail").empty() && !find_in_path("crashwrite").empty();
}

// --- packets ------------------------------------------------------------------

std::uint16_t le16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// A message of an FTS-0001 packet (type 2): its packed header fields and
// its texts.
struct PacketMessage {
  std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attributes = 0;
  std::string date, to, from, subject, text;
};

// The zero-terminated text at `at`, which moves behind its zero.
std::string take_text(const std::string& b, std::size_t& at) {
  const std::size_t end = b.find('\0', at);
  const std::string text = b.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? b.size() : end + 1;
  return text;
}

std::vector<PacketMessage> parse_packet(const std::string& b) {
  std::vector<PacketMessage> messages;
  std::size_t at = 58;  // the packet header
  while (at + 14 <= b.size() && le16_at(b, at) == 2) {
    PacketMessage m;
    m.orig_node = le16_at(b, at + 2);
    m.dest_node = le16_at(b, at + 4);
    m.orig_net = le16_at(b, at + 6);
    m.dest_net = le16_at(b, at + 8);
    m.attributes = le16_at(b, at + 10);
    at += 14;
    m.date = b.substr(at, 20);
    m.date = m.date.substr(0, m.date.find('\0'));
    at += 20;
    m.to = take_text(b, at);
    m.from = take_text(b, at);
    m.subject = take_text(b, at);
    m.text = take_text(b, at);
    messages.push_back(m);
  }
  return messages;
}

// The lines of a text (ended by CR), and the line that begins with prefix.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return lines;
}

std::string line_with(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// Every line that is no control line.
std::vector<std::string> body_of(const std::string& text) {
  std::vector<std::string> body;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] != '\x01') body.push_back(line);
  }
  return body;
}

std::string word(const std::string& line, int n) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i < n && in >> w; ++i) {
  }
  return w;
}

// The addresses a packet message names: net and node from its header,
// zones from its INTL line, points from FMPT and TOPT.
FidoAddress address_of(const std::string& intl_word, std::uint16_t net, std::uint16_t node,
                       const std::string& point_line) {
  FidoAddress a{};
  parse_address(ShortString(intl_word), a);
  a.net = static_cast<std::int16_t>(net);
  a.node = static_cast<std::int16_t>(node);
  if (!point_line.empty()) a.point = static_cast<std::int16_t>(std::stoi(word(point_line, 2)));
  return a;
}
FidoAddress orig_of(const PacketMessage& p) {
  return address_of(word(line_with(p.text, "\x01INTL "), 3), p.orig_net, p.orig_node,
                    line_with(p.text, "\x01" "FMPT "));
}
FidoAddress dest_of(const PacketMessage& p) {
  return address_of(word(line_with(p.text, "\x01INTL "), 2), p.dest_net, p.dest_node,
                    line_with(p.text, "\x01TOPT "));
}

// "25 Dec 26  03:01:23" as a date (hundredths 0).
MsgDateTime date_of(const std::string& text) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream in(text);
  int day = 0, year = 0;
  std::string month, time;
  in >> day >> month >> year >> time;
  MsgDateTime d{};
  d.day = static_cast<std::uint16_t>(day);
  for (int m = 0; m < 12; ++m) {
    if (month == kMonths[m]) d.month = static_cast<std::uint16_t>(m + 1);
  }
  d.year = static_cast<std::uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  d.hour = static_cast<std::uint16_t>(std::stoi(time.substr(0, 2)));
  d.minute = static_cast<std::uint16_t>(std::stoi(time.substr(3, 2)));
  d.second = static_cast<std::uint16_t>(std::stoi(time.substr(6, 2)));
  return d;
}

// --- the netmails -------------------------------------------------------------

constexpr std::uint16_t kPrivate = 0x0001, kCrash = 0x0002, kFileAttached = 0x0010,
                        kHold = 0x0200;

struct Netmail {
  std::string from, orig, to, dest, subject;
  std::string text;        // the text file: control lines of its own and the body, LF ends
  bool own_msgid = false;  // crashwrite's MSGID (else NOMSGID)
  bool file_attach = false;
  std::uint16_t attributes = 0;  // set in the packet when not 0
};

const std::string kCp866Name = "\x88\xa2\xa0\xad";  // a Cyrillic name in code page 866

std::string long_body() {
  std::string body;
  for (int i = 0; i < 800; ++i) {
    body += "Line " + std::to_string(i) + " of a long report that fills some space.\n";
  }
  return body;
}

// The mix of netmail the tosser gets, with where the rules of kConfig send
// each: JSYSOP, SPOINT, MOUT, killed, or left in the inbox (the last).
std::vector<Netmail> first_mail() {
  return {
      {"Anna Smith", "2:5030/55", "Sysop", "2:5020/1", "own msgid", "Hello Sysop.\n", true},
      {"Paul Point", "2:5030/56.3", "Sysop", "2:5020/1.7", "point to point", "From a point.\n"},
      {"Dora Domain", "2:5030/55", "Sysop", "2:5020/1", "domain msgid",
       "\x01MSGID: 2:5030/55@fidonet 1a2b3c4d\nWith a domain.\n"},
      {"Gate Way", "2:5030/57", "Sysop", "2:5020/1", "gated",
       "\x01MSGID: <abc@example.org> 5e6f7a8b\n\x01REPLY: 2:5020/1 11111111\nFrom the gateway.\n"},
      {"Zone One", "1:100/234", "Sysop", "2:5020/1", "FILES.ZIP", "Across zones.\n", true, true},
      {"Long Body", "2:5030/55", "Sysop", "2:5020/1", "long report", long_body(), true},
      {"J\xf6rg M\xfcller", "2:5030/58", "Sysop", "2:5020/1", "\xe4\xf6\xfc 8-bit", "Gr\xfc\xdf" "e.\n",
       true},
      {"Crash Man", "2:5030/55", "Sysop", "2:5020/1", "crash and hold", "Urgent.\n", true, false,
       kPrivate | kCrash | kHold},
      {"AreaFix", "2:5030/55", "Sysop", "2:5020/1", "ping", "%HELP\n", true},
      {"Nobody", "2:5030/55", kCp866Name, "2:5020/1", "stays", "For someone else.\n", true},
  };
}

const std::string kConfig =
    "LOG q.log\n"
    "NETMAIL JNETJAM\n"
    "NETMAIL MNETMSG\n"
    "PRIORITY FROM FROMADDR TOADDR TO\n"
    "FROM AreaFix,KILL\n"
    "FROM Long Body,MOUT\n"
    "FROMADDR 1:100/234,MOUT\n"
    "TOADDR 2:5020/1.7,SPOINT\n"
    "TO Sysop,JSYSOP\n"
    "TO Remote Guy,MOUT\n"
    "MOVE YES\n"
    "USELASTREAD YES\n"
    "USERNUMBER 1\n"
    "UNSENT YES\n";

// The node: crashmail's directories and configurations, its two netmail
// areas, and quorvel's configuration, all in one temporary directory.
class Node {
 public:
  Node() {
    for (const char* d : {"ftn/inbound", "ftn/outbound", "ftn/tmp", "ftn/pkt", "netmsg"}) {
      make_dirs(dir.file(d));
    }
    write_prefs("jam.prefs", "NETMAIL \"NETMAIL\" 2:5020/1 JAM \"" + dir.file("netjam") + "\"\n", true);
    write_prefs("msg.prefs", "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + dir.file("netmsg") + "\"\n", true);
    // Its scan of the *.MSG area quorvel writes: mail for other nodes goes
    // to 2:5030/55.
    write_prefs("scan.prefs",
                "NODE 2:5030/55 \"\" \"\"\nROUTE \"*:*/*.*\" \"2:5030/55\" 2:5020/1\n"
                "NETMAIL \"OUT\" 2:5020/1 MSG \"" + dir.file("out") + "\"\n",
                false);
    write_file(dir.file("q.cfg"), kConfig);
  }

  // Writes one packet per netmail with crashwrite into ftn/pkt; returns
  // what the packets hold, in order.
  std::vector<PacketMessage> write_packets(const std::vector<Netmail>& mail) {
    std::vector<PacketMessage> written;
    for (const Netmail& m : mail) {
      const std::vector<std::string> before = list_dir(dir.file("ftn/pkt"));
      write_file(dir.file("ftn/text.txt"), m.text);
      std::vector<std::string> args = {"DIR",     dir.file("ftn/pkt"), "FROMNAME", m.from,
                                       "FROMADDR", m.orig,             "TONAME",   m.to,
                                       "TOADDR",  m.dest,              "SUBJECT",  m.subject,
                                       "TEXT",    dir.file("ftn/text.txt")};
      if (!m.own_msgid) args.push_back("NOMSGID");
      if (m.file_attach) args.push_back("FILEATTACH");
      const RunResult r = tool("crashwrite", args);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      std::vector<std::string> after = list_dir(dir.file("ftn/pkt"));
      std::vector<std::string> made_now;
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                          std::back_inserter(made_now));
      if (made_now.size() != 1) {
        ADD_FAILURE() << "crashwrite made " << made_now.size() << " packets for " << m.subject;
        continue;
      }
      const std::string packet = dir.file("ftn/pkt/" + made_now[0]);
      std::string bytes = read_file(packet);
      if (m.attributes != 0 && bytes.size() > 70) {
        bytes[68] = static_cast<char>(m.attributes & 0xFF);
        bytes[69] = static_cast<char>(m.attributes >> 8);
        write_file(packet, bytes);
      }
      std::vector<PacketMessage> in_packet = parse_packet(bytes);
      EXPECT_EQ(in_packet.size(), 1u) << made_now[0];
      written.insert(written.end(), in_packet.begin(), in_packet.end());
    }
    return written;
  }

  // Tosses the packets of ftn/pkt into the JAM area and into the *.MSG
  // area (a copy of each packet for each).
  void toss() {
    const std::string copy = dir.file("ftn/pkt-msg");
    fs::remove_all(copy);
    fs::copy(dir.file("ftn/pkt"), copy);
    for (const auto& [prefs, packets] : {std::pair<std::string, std::string>{"jam.prefs", "ftn/pkt"},
                                         {"msg.prefs", "ftn/pkt-msg"}}) {
      const RunResult r = tool("crashmail", {"SETTINGS", dir.file("ftn/" + prefs), "TOSSDIR",
                                             dir.file(packets), "NOSECURITY"});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Bad messages:      0"), std::string::npos) << r.out;
      EXPECT_TRUE(list_dir(dir.file(packets)).empty()) << prefs << ": packets left untossed";
    }
    fs::remove_all(copy);
  }

  RunResult scan() { return tool("crashmail", {"SETTINGS", dir.file("ftn/scan.prefs"), "SCAN"}); }

  RunResult quorvel() { return run_quorvel(dir.path(), {"q.cfg"}); }
  std::vector<std::string> log() const { return log_lines(dir.file(made("Q.LOG"))); }

  TempDir dir;

 private:
  RunResult tool(const std::string& name, const std::vector<std::string>& args) {
    // Dates as they are written, whatever the machine's time zone.
    return run_program(Program{find_in_path(name), {}}, dir.path(), args, {{"TZ", "UTC"}});
  }
  void write_prefs(const std::string& name, const std::string& areas, bool toss) {
    const std::string ftn = dir.file("ftn");
    std::string prefs = "SYSOP \"Test Sysop\"\n"
                        "LOGFILE \"" + ftn + "/" + name + ".log\"\n"
                        "LOGLEVEL 6\n"  // up to its debug lines ("Inspecting message N")
                        "DUPEFILE \"" + ftn + "/" + name + ".dupes\" 200\n"
                        "DUPEMODE IGNORE\n"
                        "INBOUND \"" + ftn + "/inbound\"\n"
                        "OUTBOUND \"" + ftn + "/outbound\"\n"
                        "TEMPDIR \"" + ftn + "/tmp\"\n"
                        "CREATEPKTDIR \"" + ftn + "/tmp\"\n"
                        "PACKETDIR \"" + ftn + "/outbound\"\n"
                        "STATSFILE \"" + ftn + "/" + name + ".stats\"\n"
                        "AKA 2:5020/1\n";
    if (toss) prefs += "NOROUTE\nIMPORTEMPTYNETMAIL\n";
    prefs += areas + "AREA \"BAD\" 2:5020/1 MSG \"" + ftn + "/bad\"\n";
    write_file(dir.file("ftn/" + name), prefs);
  }
};

// The copy is the packet message, field by field: names, subject,
// addresses, written date, attributes (the sent attribute crashmail adds on
// tossing goes again with UNSENT), MSGID and REPLY lines byte for byte or
// none, every line of the body.
void expect_copy_of(const PacketMessage& p, const AreaMessage& copy, char format) {
  SCOPED_TRACE(std::string("copy in ") + format + " of \"" + p.subject + "\"");
  EXPECT_EQ(copy.from, p.from);
  EXPECT_EQ(copy.to, p.to);
  EXPECT_EQ(copy.subject, p.subject);
  EXPECT_EQ(copy.orig, orig_of(p)) << format_address(copy.orig).str();
  EXPECT_EQ(copy.dest, dest_of(p)) << format_address(copy.dest).str();
  MsgDateTime written = date_of(p.date);
  if (format == 'S') written.second = static_cast<std::uint16_t>(written.second & ~1);
  EXPECT_EQ(copy.written, written) << p.date;
  // Not the zone and point words of crashmail's *.MSG header read as a date.
  EXPECT_GT(copy.arrived.year, 1980) << format;
  EXPECT_GE(copy.arrived.year, written.year) << format;
  EXPECT_EQ(codes_of(copy.attributes), p.attributes);
  EXPECT_EQ(line_with(copy.text, "\x01MSGID:"), line_with(p.text, "\x01MSGID:"));
  EXPECT_EQ(line_with(copy.text, "\x01REPLY:"), line_with(p.text, "\x01REPLY:"));
  EXPECT_EQ(body_of(copy.text), body_of(p.text));
}

const PacketMessage* by_subject(const std::vector<PacketMessage>& packets, const std::string& s) {
  for (const PacketMessage& p : packets) {
    if (p.subject == s) return &p;
  }
  return nullptr;
}

// A local netmail written into the JAM inbox as the sysop's mail reader
// writes it: for another node, not sent yet.
AreaMessage outgoing_netmail() {
  AreaMessage m;
  m.from = "Sysop";
  m.to = "Remote Guy";
  m.subject = "outgoing";
  m.orig = {2, 5020, 1, 0};
  m.dest = {2, 5030, 55, 0};
  m.written = {10, 11, 12, 0, 3, 11, 2026};
  m.arrived = m.written;
  m.attributes = attributes_of(kPrivate | 0x0100);  // private, local
  m.text = "\x01MSGID: 2:5020/1 0bad0001\r\x01INTL 2:5030/55 2:5020/1\rA reply for you.\r";
  return m;
}

// The JAM file of the inbox crashmail made: its path with a lower-case
// extension.
std::string netjam_file(const Node& node, const std::string& ext) {
  return node.dir.file("netjam." + ext);
}

std::uint32_t le32_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(le16_at(b, at)) |
         static_cast<std::uint32_t>(le16_at(b, at + 2)) << 16;
}

class InteropCrashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crashmail_installed()) {
      GTEST_SKIP() << "crashmail is not installed (Debian package crashmail): the interop tests "
                      "need its crashmail and crashwrite; .ci/run installs it";
    }
    packets_ = node_.write_packets(first_mail());
    ASSERT_EQ(packets_.size(), first_mail().size());
    node_.toss();
    // The sysop's reader adds an outgoing netmail to the JAM area and keeps
    // its own last-read record there, at the last message.
    write_messages(node_.dir.path(), "JNETJAM", {outgoing_netmail()});
    write_file(netjam_file(node_, "jlr"), std::string("\x4d\0\0\0\x4d\0\0\0\x0b\0\0\0\x0b\0\0\0", 16));
    first_run_ = node_.quorvel();
  }

  Node node_;
  std::vector<PacketMessage> packets_;
  RunResult first_run_;
};

TEST_F(InteropCrashmail, TossedNetmailArrivesFieldForFieldInJamSquishAndMsg) {
  ASSERT_EQ(first_run_.exit_code, 0) << first_run_.out;
  EXPECT_EQ(first_run_.lines(),
            (std::vector<std::string>{expected_banner(), "", "Scanning " + shown("netjam", "NETJAM"),
                                      "11 message(s) scanned", "10 message(s) founded",
                                      "Scanning " + shown("netmsg", "NETMSG"), "10 message(s) scanned",
                                      "9 message(s) founded"}));
  // Each inbox in its order, then the other.
  const std::vector<std::string> to_sysop = {"own msgid", "domain msgid", "gated",
                                             "\xe4\xf6\xfc 8-bit", "crash and hold"};
  const std::vector<std::string> to_point = {"point to point"};
  const std::vector<std::string> to_out_from_msg = {"FILES.ZIP", "long report"};
  struct Destination {
    char format;
    const char* name;
    std::vector<std::string> subjects;
  };
  std::vector<std::string> sysop = to_sysop, point = to_point, out = to_out_from_msg;
  sysop.insert(sysop.end(), to_sysop.begin(), to_sysop.end());
  point.insert(point.end(), to_point.begin(), to_point.end());
  out.push_back("outgoing");
  out.insert(out.end(), to_out_from_msg.begin(), to_out_from_msg.end());
  for (const Destination& d : {Destination{'J', "SYSOP", sysop}, Destination{'S', "POINT", point},
                               Destination{'M', "OUT", out}}) {
    const std::vector<AreaMessage> copies = read_all(node_.dir.path(), std::string(1, d.format) + d.name);
    EXPECT_EQ(subjects(copies), d.subjects) << d.name;
    for (const AreaMessage& copy : copies) {
      if (const PacketMessage* p = by_subject(packets_, copy.subject)) expect_copy_of(*p, copy, d.format);
    }
  }
  // The destinations are named as Linux tools name them.
  EXPECT_TRUE(fs::exists(node_.dir.file(made("SYSOP.JHR"))));
  EXPECT_TRUE(fs::exists(node_.dir.file(made("POINT.SQD"))));
  EXPECT_EQ(list_dir(node_.dir.file(made("OUT"))),
            (std::vector<std::string>{made("1.MSG"), made("2.MSG"), made("3.MSG"), made("4.MSG"),
                                      made("5.MSG")}));
}

TEST_F(InteropCrashmail, InboxesStayTheTossersAndTheNextRunScansOnlyNewMail) {
  ASSERT_EQ(first_run_.exit_code, 0) << first_run_.out;
  // What is left: the unpicked message, in both.
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")), (std::vector<std::string>{"stays"}));
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "MNETMSG")), (std::vector<std::string>{"stays"}));
  // crashmail numbered the ten *.MSG files from 2: the last one, 11, stays.
  EXPECT_EQ(list_dir(node_.dir.file("netmsg")),
            (std::vector<std::string>{"11.msg", "lastread", "msgid"}));
  // Numbers never move: the reader's record stays at the last message (11),
  // the run's own names the one left (10); the removed messages keep their
  // records, marked deleted, and their headers carry the deleted bit.
  EXPECT_EQ(read_file(netjam_file(node_, "jlr")),
            std::string("\x4d\0\0\0\x4d\0\0\0\x0b\0\0\0\x0b\0\0\0"
                        "\x01\0\0\0\x01\0\0\0\x0a\0\0\0\x0a\0\0\0", 32));
  const std::string jhr = read_file(netjam_file(node_, "jhr"));
  int deleted = 0, kept = 0;
  for (std::size_t at = 1024; at + 76 <= jhr.size(); at += 76 + le32_at(jhr, at + 8)) {
    ++((le32_at(jhr, at + 52) & 0x80000000u) != 0 ? deleted : kept);
  }
  EXPECT_EQ(deleted, 10);
  EXPECT_EQ(kept, 1);
  const JamCheck moved = check_jam_area(node_.dir.file("netjam"));
  EXPECT_TRUE(moved.violations.empty()) << jam_report(moved);
  EXPECT_EQ(moved.records, 11u);
  EXPECT_EQ(moved.live, 1u);

  // More mail: crashmail tosses it into the same areas, behind what is
  // there (JAM messages 12 and 13, *.MSG files 12 and 13).
  const std::vector<PacketMessage> more = node_.write_packets(
      {{"Anna Smith", "2:5030/55", "Sysop", "2:5020/1", "second batch", "Again.\n", true},
       {"Anna Smith", "2:5030/55", "Carol", "2:5020/1", "for carol", "Not for the sysop.\n", true}});
  node_.toss();
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")),
            (std::vector<std::string>{"stays", "second batch", "for carol"}));
  const JamCheck tossed = check_jam_area(node_.dir.file("netjam"));
  EXPECT_TRUE(tossed.violations.empty()) << jam_report(tossed);
  EXPECT_EQ(tossed.records, 13u);
  EXPECT_EQ(list_dir(node_.dir.file("netmsg")),
            (std::vector<std::string>{"11.msg", "12.msg", "13.msg", "lastread", "msgid"}));

  // The next run finds its position in both and looks at the new mail alone.
  const RunResult second = node_.quorvel();
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(second.lines(),
            (std::vector<std::string>{expected_banner(), "", "Scanning " + shown("netjam", "NETJAM"),
                                      "2 message(s) scanned", "1 message(s) founded",
                                      "Scanning " + shown("netmsg", "NETMSG"), "2 message(s) scanned",
                                      "1 message(s) founded"}));
  const std::vector<std::string> log = node_.log();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "i <stamp> QV 1.08b2 store MSGiD = new MSGiD, but found next msg, then "
                       "Lastread+1"),
            2);
  const std::vector<AreaMessage> sysop = read_all(node_.dir.path(), "JSYSOP");
  ASSERT_EQ(sysop.size(), 12u);
  expect_copy_of(more[0], sysop[10], 'J');
  expect_copy_of(more[0], sysop[11], 'J');
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")),
            (std::vector<std::string>{"stays", "for carol"}));
}

TEST_F(InteropCrashmail, APackedJamInboxIsTossedIntoAgainAndScannedFromItsPosition) {
  ASSERT_EQ(first_run_.exit_code, 0) << first_run_.out;
  // Eleven records, one live ("stays", 10): packed to one message, number
  // 1, the reader's record (11) and the run's (10) on it.
  const RunResult pack = run_quorvel(node_.dir.path(), {"--pack", "JNETJAM"});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  EXPECT_EQ(pack.lines().at(3).rfind("1 message(s) kept, 10 deleted removed, ", 0), 0u) << pack.out;
  const JamCheck packed = check_jam_area(node_.dir.file("netjam"));
  EXPECT_TRUE(packed.violations.empty()) << jam_report(packed);
  EXPECT_EQ(packed.records, 1u);
  EXPECT_EQ(read_file(netjam_file(node_, "jlr")),
            std::string("\x4d\0\0\0\x4d\0\0\0\x01\0\0\0\x01\0\0\0"
                        "\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0", 32));

  // crashmail tosses into the packed area behind the message there.
  node_.write_packets(
      {{"Anna Smith", "2:5030/55", "Sysop", "2:5020/1", "after the pack", "Again.\n", true},
       {"Anna Smith", "2:5030/55", "Carol", "2:5020/1", "for carol", "Not for the sysop.\n", true}});
  node_.toss();
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")),
            (std::vector<std::string>{"stays", "after the pack", "for carol"}));
  const JamCheck tossed = check_jam_area(node_.dir.file("netjam"));
  EXPECT_TRUE(tossed.violations.empty()) << jam_report(tossed);
  EXPECT_EQ(tossed.records, 3u);

  // The next run finds its position (message 1, "stays") and sorts the new
  // mail alone.
  const RunResult second = node_.quorvel();
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(second.lines().at(3), "2 message(s) scanned") << second.out;
  EXPECT_EQ(second.lines().at(4), "1 message(s) founded") << second.out;
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JSYSOP")).back(), "after the pack");
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")),
            (std::vector<std::string>{"stays", "for carol"}));
  const JamCheck after = check_jam_area(node_.dir.file("netjam"));
  EXPECT_TRUE(after.violations.empty()) << jam_report(after);
}

TEST_F(InteropCrashmail, AFileAttachWithSeveralNamesKeepsThemAllInItsCopy) {
  ASSERT_EQ(first_run_.exit_code, 0) << first_run_.out;
  node_.write_packets({{"Anna Smith", "2:5030/55", "Remote Guy", "2:5020/1", "one.zip two.zip",
                        "Two files.\n", true, true}});
  node_.toss();
  // crashmail stored one file subfield per name.
  const std::string jhr = read_file(netjam_file(node_, "jhr"));
  std::size_t last = 1024;
  for (std::size_t at = 1024; at + 76 <= jhr.size(); at += 76 + le32_at(jhr, at + 8)) last = at;
  std::vector<std::string> files;
  for (std::size_t p = last + 76; p + 8 <= last + 76 + le32_at(jhr, last + 8);) {
    const std::uint32_t length = le32_at(jhr, p + 4);
    if (le16_at(jhr, p) == 9) files.push_back(jhr.substr(p + 8, length));
    p += 8 + length;
  }
  ASSERT_EQ(files, (std::vector<std::string>{"one.zip", "two.zip"}));
  // Moved into the *.MSG area, the only copy left has both: the one from
  // the JAM inbox (scanned first) as the one from the *.MSG inbox.
  const RunResult r = node_.quorvel();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> out = read_all(node_.dir.path(), "MOUT");
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2].subject, "one.zip two.zip");
  EXPECT_EQ(out.back().subject, "one.zip two.zip");
  EXPECT_EQ(subjects(read_all(node_.dir.path(), "JNETJAM")), (std::vector<std::string>{"stays"}));
}

TEST_F(InteropCrashmail, TheTossersScanReadsTheMsgAreaQuorvelWrote) {
  if (binary_is_windows()) {
    GTEST_SKIP() << "the Windows build names *.MSG files as written, and crashmail on Linux "
                    "scans lower-case *.msg files only";
  }
  ASSERT_EQ(first_run_.exit_code, 0) << first_run_.out;
  const RunResult scan = node_.scan();
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  // It sees every file but its high-water mark 1, and exports the one
  // local netmail that is not sent, message 3.
  for (int n = 2; n <= 5; ++n) {
    EXPECT_NE(scan.out.find("Inspecting message " + std::to_string(n) + "\n"), std::string::npos)
        << scan.out;
  }
  EXPECT_NE(scan.out.find("1 message exported"), std::string::npos) << scan.out;
  // The packet for 2:5030/55 (net 5030 = 0x13a6, node 55 = 0x37) holds the
  // netmail as the reader wrote it, with crashmail's Via line behind.
  const std::string packet = node_.dir.file("ftn/outbound/13a60037.out");
  ASSERT_TRUE(fs::exists(packet)) << scan.out;
  const std::vector<PacketMessage> exported = parse_packet(read_file(packet));
  ASSERT_EQ(exported.size(), 1u);
  const AreaMessage original = outgoing_netmail();
  const PacketMessage& p = exported[0];
  EXPECT_EQ(p.from, original.from);
  EXPECT_EQ(p.to, original.to);
  EXPECT_EQ(p.subject, original.subject);
  EXPECT_EQ(date_of(p.date), original.written) << p.date;
  EXPECT_EQ(orig_of(p), original.orig);
  EXPECT_EQ(dest_of(p), original.dest);
  EXPECT_EQ(p.attributes, kPrivate);  // the local attribute does not travel
  EXPECT_EQ(line_with(p.text, "\x01MSGID:"), "\x01MSGID: 2:5020/1 0bad0001");
  EXPECT_EQ(body_of(p.text), body_of(original.text));
  EXPECT_TRUE(line_with(p.text, "\x01Via ").starts_with("\x01Via 2:5020/1 @")) << p.text;
}

// A *.MSG outbound area crashmail exports from. crashmail never exports
// message 1 (it is its high-water mark, kept there with MSG_HIGHWATER): a
// netmail quorvel copies into a new outbound area as 1.msg is never sent,
// while with MSG_HIGHWATER YES it is 2.msg and goes out. Once crashmail
// keeps its mark in 1.msg, quorvel takes the mark for no message and
// copies the next netmail behind it, and crashmail exports that one too.
TEST(InteropCrashmailOutbound, OneMsgIsTheTossersAndNeverANetmail) {
  if (!crashmail_installed()) {
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail): the interop tests "
                    "need its crashmail and crashwrite; .ci/run installs it";
  }
  if (binary_is_windows()) {
    GTEST_SKIP() << "the Windows build names *.MSG files as written, and crashmail on Linux "
                    "scans lower-case *.msg files only";
  }
  struct Case {
    const char* what;
    bool keyword;
    const char* file;
    bool exported;
  } cases[] = {{"a new outbound area", false, "1.msg", false},
               {"MSG_HIGHWATER YES", true, "2.msg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    write_messages(node.dir.path(), "JNETJAM", {outgoing_netmail()});
    write_file(node.dir.file("q.cfg"), std::string("LOG q.log\nNETMAIL JNETJAM\nPRIORITY TO\n"
                                                   "TO Remote Guy,MOUT\nMOVE YES\n") +
                                           (c.keyword ? "MSG_HIGHWATER YES\n" : ""));
    const RunResult run = node.quorvel();
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(list_dir(node.dir.file("out")), (std::vector<std::string>{c.file}));
    // crashmail keeps its own high-water mark in 1.msg from now on.
    const std::string prefs = node.dir.file("ftn/scan-hw.prefs");
    write_file(prefs, read_file(node.dir.file("ftn/scan.prefs")) + "MSG_HIGHWATER\n");
    const RunResult scan = run_program(Program{find_in_path("crashmail"), {}}, node.dir.path(),
                                       {"SETTINGS", prefs, "SCAN"}, {{"TZ", "UTC"}});
    ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
    const std::string packet = node.dir.file("ftn/outbound/13a60037.out");
    EXPECT_EQ(fs::exists(packet), c.exported) << scan.out;
    if (!c.exported) continue;
    std::vector<PacketMessage> exported = parse_packet(read_file(packet));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].subject, "outgoing");
    // Its mark is there now; the next netmail goes behind it and out.
    ASSERT_TRUE(fs::exists(node.dir.file("out/1.msg"))) << scan.out;
    fs::remove(packet);
    AreaMessage next = outgoing_netmail();
    next.subject = "second outgoing";
    next.text = "\x01MSGID: 2:5020/1 0bad0002\r\x01INTL 2:5030/55 2:5020/1\rAgain.\r";
    write_messages(node.dir.path(), "JNETJAM", {next});
    write_file(node.dir.file("q.cfg"), "LOG q.log\nNETMAIL JNETJAM\nNETMAIL MOUT\nPRIORITY TO\n"
                                       "TO Remote Guy,MOUT\nTO All,KILL\nMOVE YES\n");
    const RunResult again = node.quorvel();
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(list_dir(node.dir.file("out")),
              (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "lastread", "msgid"}));
    const RunResult second_scan = run_program(Program{find_in_path("crashmail"), {}},
                                              node.dir.path(), {"SETTINGS", prefs, "SCAN"},
                                              {{"TZ", "UTC"}});
    ASSERT_EQ(second_scan.exit_code, 0) << second_scan.out << second_scan.err;
    ASSERT_TRUE(fs::exists(packet)) << second_scan.out;
    exported = parse_packet(read_file(packet));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].subject, "second outgoing");
  }
}

}  // namespace
}  // namespace qv::test
