/*
 * Checks reading, writing, clearing and comparing of addresses made of zone, net, node and point.
 * Parsing runs over a preset address, which shows which fields a text sets, which it resets and
 * which it leaves alone. The three written forms are compared with fixed texts, and two of them
 * are parsed back to the address they came from. Numbers are signed 16-bit throughout, which
 * affects the written text as well as the sort order.
 */
#include "msgbase/fido_address.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Each number keeps its low 16 bits, so a table can say 40000 and get the stored -25536.
FidoAddress make(int zone, int net, int node, int point) {
  FidoAddress a;
  a.zone = static_cast<std::int16_t>(zone);
  a.net = static_cast<std::int16_t>(net);
  a.node = static_cast<std::int16_t>(node);
  a.point = static_cast<std::int16_t>(point);
  return a;
}

// Every case starts from the same preset, so the fields a text leaves alone
// are visible.
const FidoAddress kPreset = make(9, 99, 999, 9999);

struct ParseCase {
  const char* text;
  bool ok;
  FidoAddress expected;
};

TEST(FidoAddressTest, ParseTable) {
  // A missing zone or net keeps its preset, but once a node is given a missing point becomes 0:
  // "5020/7" turns 9:99/999.9999 into 9:5020/7.0. A text without node or point, such as "2:5020",
  // is accepted and changes nothing, so true does not mean that a field was set.
  const ParseCase cases[] = {
      {"2:5020/7.3", true, make(2, 5020, 7, 3)},
      {"2:5020/7.3@fidonet", true, make(2, 5020, 7, 3)},
      {"2:5020/7", true, make(2, 5020, 7, 0)},
      {"2:5020//7", true, make(2, 5020, 7, 0)},
      {"2::5020/7", true, make(2, 5020, 7, 0)},
      {"/2:5020/7", true, make(2, 5020, 7, 0)},
      {"5020/7", true, make(9, 5020, 7, 0)},
      {"5020/7.1", true, make(9, 5020, 7, 1)},
      {"/7", true, make(9, 99, 7, 0)},
      {"7", true, make(9, 99, 7, 0)},
      {"7.3", true, make(9, 99, 7, 3)},
      {".3", true, make(9, 99, 999, 3)},
      {"2:5020", true, kPreset},
      {"2:5020@net", true, kPreset},
      // Numbers keep their low 16 bits: 70000 is 4464, 40000 is -25536.
      {"2:70000/1", true, make(2, 4464, 1, 0)},
      {"1:40000/65535.65536", true, make(1, -25536, -1, 0)},
      // A number too long for 32 bits reads as 0.
      {"2:99999999999/7", true, make(2, 0, 7, 0)},
      // Rejected texts leave the address unchanged.
      {"", false, kPreset},
      {"/", false, kPreset},
      {"@fidonet", false, kPreset},
      {"/@fidonet", false, kPreset},
      {"2:5020/7 ", false, kPreset},
      {" 2:5020/7", false, kPreset},
      {"2:5020/7x", false, kPreset},
      {"-2:5020/7", false, kPreset},
      {"$1F:5020/7", false, kPreset},
      {"2:5020/7\t", false, kPreset},
      {"\x01\xff:/", false, kPreset},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    FidoAddress a = kPreset;
    EXPECT_EQ(parse_address(c.text, a), c.ok);
    // Compared after a rejection too, since a failed parse must not leave a half-written address.
    EXPECT_EQ(a, c.expected);
  }
}

TEST(FidoAddressTest, ParseOddShapesNeverCrash) {
  // Texts made only of allowed characters, in shapes the rules do not expect.
  const char* texts[] = {":", ".", "::", "//", "..", ":/.", "./:", "1.2.3.4.5",
                         "1/2/3/4", "1:2:3/4", "1:2/3/4.5.6", "....5"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    FidoAddress a = kPreset;
    // Only acceptance is checked here; the resulting fields are left open.
    EXPECT_TRUE(parse_address(text, a));
  }
  FidoAddress a = kPreset;
  EXPECT_TRUE(parse_address(ShortString(255, '/'), a));
  // Unlike the single "/", which is rejected, a run of slashes is accepted and sets net, node and
  // point to 0, while the zone stays.
  EXPECT_EQ(a, make(9, 0, 0, 0));
  a = kPreset;
  EXPECT_TRUE(parse_address(ShortString(255, '9'), a));
  // All the nines form one node number, too long for 32 bits and so read as 0; zone and net stay.
  EXPECT_EQ(a, make(9, 99, 0, 0));
}

TEST(FidoAddressTest, Format) {
  struct Case {
    FidoAddress addr;
    const char* plain;
    const char* four_d;
    const char* three_d;
  };
  // The plain form drops a point only when it is 0, the 4D form always writes it and the 3D form
  // never does. Negative numbers are written with a minus sign, which parse_address rejects, so
  // such texts cannot be read back.
  const Case cases[] = {
      {make(2, 5020, 7, 0), "2:5020/7", "2:5020/7.0", "2:5020/7"},
      {make(2, 5020, 7, 3), "2:5020/7.3", "2:5020/7.3", "2:5020/7"},
      {make(0, 0, 0, 0), "0:0/0", "0:0/0.0", "0:0/0"},
      {make(1, 40000, -1, -32768), "1:-25536/-1.-32768", "1:-25536/-1.-32768", "1:-25536/-1"},
      {make(32767, 32767, 32767, 32767), "32767:32767/32767.32767", "32767:32767/32767.32767",
       "32767:32767/32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(format_address(c.addr), c.plain);
    EXPECT_EQ(format_address_4d(c.addr), c.four_d);
    EXPECT_EQ(format_address_3d(c.addr), c.three_d);
  }
}

TEST(FidoAddressTest, FormattedAddressParsesBack) {
  // No field is negative, as the way back requires. The row with point 0 relies on the parser
  // filling in the point that the plain form leaves out.
  const FidoAddress addrs[] = {make(2, 5020, 7, 3), make(1, 1, 1, 0), make(32767, 0, 65, 1)};
  for (const FidoAddress& addr : addrs) {
    SCOPED_TRACE(format_address_4d(addr).str());
    FidoAddress from_plain = kPreset;
    FidoAddress from_4d = kPreset;
    EXPECT_TRUE(parse_address(format_address(addr), from_plain));
    EXPECT_TRUE(parse_address(format_address_4d(addr), from_4d));
    EXPECT_EQ(from_plain, addr);
    EXPECT_EQ(from_4d, addr);
  }
}

TEST(FidoAddressTest, ClearAndCompare) {
  // All four fields start nonzero, so one that is not cleared would show.
  FidoAddress a = make(1, 2, 3, 4);
  clear_address(a);
  EXPECT_EQ(a, make(0, 0, 0, 0));

  struct Case {
    FidoAddress a, b;
    int expected;
  };
  // Zone decides first, then net, node and point: 2:0/0.0 sorts above 1:9/9.9 whatever the later
  // fields hold.
  const Case cases[] = {
      {make(1, 2, 3, 4), make(1, 2, 3, 5), -1},
      {make(1, 2, 3, 5), make(1, 2, 3, 4), 1},
      {make(1, 2, 3, 4), make(1, 2, 3, 4), 0},
      {make(2, 0, 0, 0), make(1, 9, 9, 9), 1},
      {make(1, 2, 9, 9), make(1, 3, 0, 0), -1},
      {make(1, 2, 3, 9), make(1, 2, 4, 0), -1},
      // Signed: a stored 40000 is negative and sorts below 1.
      {make(1, 40000, 0, 0), make(1, 1, 0, 0), -1},
      {make(-1, 0, 0, 0), make(0, 0, 0, 0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_address_4d(c.a).str() + " vs " + format_address_4d(c.b).str());
    // The result is exactly -1, 0 or 1, not just a sign.
    EXPECT_EQ(compare_addresses(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace qv
