/*
 * Checks dos_name_match, which ignores letter case, against wildcard_match, which folds case only
 * on request.
 */
#include "support/wildcard.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Wildcard, DosNamesMatchLetterCaseAsideAndStarDotStarMatchesEverything) {
  struct Case {
    const char* pattern;
    const char* name;
    bool expected;
  };
  // A "?" takes exactly one character, so "?.MSG" refuses "10.msg". "*.*" accepts "lastread"
  // although it has no dot, while "*.MSG" refuses an empty name.
  const Case cases[] = {
      {"*.MSG", "12.msg", true},    {"*.MSG", "12.MSG", true},   {"*.MSG", "12.msgx", false},
      {"*.QVT", "7.qvt", true},     {"*.QVT", "7.MSG", false},   {"*.*", "lastread", true},
      {"*", "NOTES", true},         {"?.MSG", "1.msg", true},    {"?.MSG", "10.msg", false},
      {"AREA.J*", "area.jhr", true}, {"AREA.J*", "area.sqd", false}, {"*.MSG", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_name_match(c.pattern, c.name), c.expected) << c.pattern << " / " << c.name;
  }
  // Outside a directory search the case of letters counts unless folded.
  EXPECT_FALSE(wildcard_match("*.MSG", "1.msg"));
  EXPECT_TRUE(wildcard_match("*.MSG", "1.msg", true));
}

}  // namespace
}  // namespace qv
