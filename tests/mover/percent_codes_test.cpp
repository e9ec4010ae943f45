// %-codes: every code's value, codes in either case, values that hold
// codes or percent signs themselves, and the codes the check refuses.
#include "mover/percent_codes.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The sender holds a %t and the subject a lone percent sign, to show that inserted values are not
// expanded again; otherwise %f would give "Robot Sysop". The parts of the date differ from each
// other, so swapped ones would show.
PercentValues values() {
  PercentValues v;
  v.from_name = "Robot %t";
  v.to_name = "Sysop";
  v.subject = "50% off; $(reboot)";
  v.orig_address = {2, 5030, 55, 3};
  v.dest_address = {2, 5020, 1, 0};
  v.written = MsgDateTime{9, 5, 7, 0, 3, 2, 2026};
  v.area_id = "MNET\\IN";
  v.number = 42;
  v.msg_file = "/tmp/q/42.msg";
  v.rfc_file = "/tmp/q/42.txt";
  return v;
}

// Codes work in either letter case. An unknown code and a percent sign at the end stay as they
// are, and %% gives one sign.
TEST(PercentCodes, EachCodeGivesItsValue) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"%f", "Robot %t"},
      {"%t", "Sysop"},
      {"%a", "2:5030/55.3"},
      {"%b", "2:5020/1"},
      {"%s", "50% off; $(reboot)"},
      {"%d", "03 Feb 26 09:05:07"},
      {"%e", "MNET\\IN"},
      {"%n", "42"},
      {"%m %r", "/tmp/q/42.msg /tmp/q/42.txt"},
      {"100%%", "100%"},
      {"%F|%T|%N", "Robot %t|Sysop|42"},
      {"%x and %", "%x and %"},
      {"", ""},
      {"mail for %t from %f (%a) in %e", "mail for Sysop from Robot %t (2:5030/55.3) in MNET\\IN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_percent_codes(c.text, values()), c.expanded) << c.text;
  }
}

// The first unknown code is returned, or an empty text when there is none. The second argument
// decides whether %m is allowed. A %% has to be passed over as a pair, or its second sign would be
// taken as the start of a code.
TEST(PercentCodes, UnknownCodesAreNamed) {
  EXPECT_EQ(unknown_percent_code("%f %t %A %b %s %d %e %n %%", false), "");
  EXPECT_EQ(unknown_percent_code("%m", true), "");
  EXPECT_EQ(unknown_percent_code("%m", false), "%m");
  EXPECT_EQ(unknown_percent_code("ok %% then %q and %z", false), "%q");
  EXPECT_EQ(unknown_percent_code("ends in %", false), "%");
}

}  // namespace
}  // namespace qv
