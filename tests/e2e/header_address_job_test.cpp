// Whole runs over messages whose addresses are not all in their control
// lines: a Squish message editor's local netmail, whose 4D addresses are
// only in the message header, is picked by the address rules and copied
// with those addresses into every format; a *.MSG message without INTL
// whose header has no net and node gets no made-up INTL line in its copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// The text's lines that are not control lines.
std::string without_control_lines(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t cr = text.find('\r', at);
    cr = cr == std::string::npos ? text.size() : cr + 1;
    if (text[at] != '\x01') out += text.substr(at, cr - at);
    at = cr;
  }
  return out;
}

std::string format_name(char f) { return f == 'J' ? "Jam" : f == 'S' ? "Squish" : "Msg"; }

class SquishHeaderAddresses : public ::testing::TestWithParam<char> {};

// The inbox holds one message without any control line; its header (the
// first frame at 256, the message header behind the 28-byte frame header)
// says from 2:5030/55.3 to 2:5020/1.2. The TOADDR rule for the point picks
// it, the run moves it, and the copy is from and to the same
// addresses, its text the inbox's body with nothing in front.
TEST_P(SquishHeaderAddresses, PickAndTravelWithTheCopy) {
  const char out = GetParam();
  TempDir dir;
  AreaMessage m;
  m.from = "Editor User";
  m.to = "Point Two";
  m.subject = "local netmail";
  m.written = msg_date(2026, 3, 4, 5, 6, 8);
  m.arrived = m.written;
  m.text = "Hello from the editor.\r";
  write_messages(dir.path(), "SINBOX", {m});
  const std::string sqd = dir.file(made("INBOX.SQD"));
  std::string data = read_bytes(sqd);
  ASSERT_GT(data.size(), 256u + 28 + 164);
  const std::size_t header = 256 + 28;
  const std::uint16_t orig[] = {2, 5030, 55, 3}, dest[] = {2, 5020, 1, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    put_u16(data, header + 148 + 2 * i, orig[i]);
    put_u16(data, header + 156 + 2 * i, dest[i]);
  }
  write_bytes(sqd, data);

  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL SINBOX\nPRIORITY TOADDR\nTOADDR 2:5020/1.2," +
                                    std::string(1, out) + "OUT\nMOVE YES\n");
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), (std::vector<std::string>{expected_banner(), "", "Scanning " + shown(made_here("INBOX"), "INBOX"),
                                                 "1 message(s) scanned", "1 message(s) founded"}));
  EXPECT_TRUE(read_all(dir.path(), "SINBOX").empty());
  const std::vector<AreaMessage> copies = read_all(dir.path(), std::string(1, out) + "OUT");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(format_address(copies[0].orig).str(), "2:5030/55.3");
  EXPECT_EQ(format_address(copies[0].dest).str(), "2:5020/1.2");
  // The body as it was, with whatever address lines the format needs, and
  // no empty line.
  EXPECT_EQ(without_control_lines(copies[0].text), "Hello from the editor.\r") << copies[0].text;
}

INSTANTIATE_TEST_SUITE_P(HeaderAddressJob, SquishHeaderAddresses,
                         ::testing::Values('J', 'S', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_name(info.param);
                         });

class MsgWithoutNetAndNode : public ::testing::TestWithParam<char> {};

// A *.MSG message without INTL whose header names no net and node (0/0 on
// one side) has no address of its own there: its copy gets no INTL line
// made up with 2:0/0 in it.
TEST_P(MsgWithoutNetAndNode, GetsNoMadeUpIntlLine) {
  const char out = GetParam();
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_file(dir.file("INBOX/1.MSG"),
             build_msg("John Doe", "Sysop", "no addresses", "03 Feb 04  04:05:06", 0, 0, 0, 0,
                       pack_msg_date(2004, 2, 3, 4, 5, 6), pack_msg_date(2004, 2, 3, 4, 5, 8),
                       0x0001, "\x01PID: Writer 1\rNo address anywhere.\r"));
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop," +
                                    std::string(1, out) + "OUT\nMOVE YES\n");
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> copies = read_all(dir.path(), std::string(1, out) + "OUT");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].text.find("\x01INTL"), std::string::npos) << copies[0].text;
  EXPECT_NE(copies[0].text.find("No address anywhere.\r"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(HeaderAddressJob, MsgWithoutNetAndNode, ::testing::Values('J', 'S'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_name(info.param);
                         });

}  // namespace
}  // namespace qv::test
