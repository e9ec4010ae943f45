/*
 * Checks the advice given on a mover configuration: the hint for a mistyped word, and the findings
 * and refusals of a review. Lines go through the real configuration reader, which fills one
 * configuration and one report per line; the review then works from both. Findings are mostly
 * compared as finished text, so wording, order and line numbers are all pinned. Refusals are kept
 * apart from findings, and a configuration can have one without the other.
 */
#include "mover/config_check.h"

#include <gtest/gtest.h>

#include <string>

#include "mover/rules.h"
#include "msgbase/stream.h"
#include "platform/env.h"

namespace qv {
namespace {

// A hint is expected for a slip of a letter or so (T0 for TO) or for punctuation stuck to a known
// word (MOVE=YES). A known word at the start is not enough: MOVEMENT gets no hint.
TEST(ConfigCheck, HintsTheKeywordOrKindATypingSlipMissed) {
  struct Case {
    const char* word;
    const char* hint;  // "" for none
  } keyword_cases[] = {
      {"TOADRR", "TOADDR"},      {"MOVE=YES", "MOVE"},   {"MOVE:", "MOVE"},
      {"NETMAILS", "NETMAIL"},   {"USELASTRAED", "USELASTREAD"},
      {"DONT_TOUCH_LOCAL_AND_UNSENT_MAIL", "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL"},
      {"T0", "TO"},              {"XYZZY", ""},          {"LOGFILE", ""},
      {"MOVEMENT", ""},          {"", ""},
  };
  for (const Case& c : keyword_cases) {
    EXPECT_EQ(nearest_word(ShortString(c.word), known_keywords()), c.hint) << c.word;
  }
  Case kind_cases[] = {{"FORM", "FROM"}, {"FROM,TO", "FROM"}, {"TOADR", "TOADDR"},
                       {"NOTTOUCH", "NOT_TOUCH"}, {"BOGUS", ""}};
  for (const Case& c : kind_cases) {
    EXPECT_EQ(nearest_word(ShortString(c.word), rule_kinds()), c.hint) << c.word;
  }
}

// The review reads what the configuration reader made of each line.
ConfigReview review(std::initializer_list<std::string> lines) {
  platform::set_env(nullptr);
  MoverConfig config;
  std::vector<ConfigLineReport> reports;
  for (const std::string& line : lines) {
    // Every line gets a report, even a blank or unknown one, so a report's place in the list gives
    // its line number. The pointer is used only during the call, so later growth of the vector
    // does no harm.
    reports.emplace_back();
    parse_config_line(ShortString(line), config, &reports.back());
  }
  return review_config(config, reports);
}

std::vector<std::string> texts(const ConfigReview& r) {
  std::vector<std::string> t;
  for (const ConfigFinding& f : r.findings) t.push_back(finding_line(f).str());
  return t;
}

TEST(ConfigCheck, CountsLinesNotFindingsAndKnowsWhatIsFine) {
  // Two findings on one line count as one line. (MX is not looked for: a
  // run makes it before it scans it.)
  ConfigReview r = review({"NETMAIL MX", "PRIORITY TO FORM BOGUS", "TO Sysop,MX"});
  EXPECT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.lines_with_findings(), 1);
  EXPECT_TRUE(r.refusals.empty());
  // Blank lines, comments, KILL, NO, $0 and "-0" are all understood; so is
  // a name of exactly 36 characters.
  r = review({"", "   ", "; comment", "PRIORITY TO FROM", "TO Sysop,kill", "MOVE no",
              "USERNUMBER $0", "USERNUMBER -0", "FROM " + std::string(36, 'n') + ",MX"});
  EXPECT_EQ(texts(r), std::vector<std::string>{});
  // No line here names a netmail area, which refuses the configuration although no single line has
  // a finding.
  EXPECT_EQ(r.refusals, std::vector<ShortString>{"Path to netmail inbox not set. Please fix it."});
}

TEST(ConfigCheck, MsgHighWaterNamesTheWordsItLeavesOut) {
  EXPECT_EQ(texts(review({"MSG_HIGHWATER YES", "MSG_HIGHWATER NO", "MSG_HIGHWATER M/OUT MC:\\OUT2"})),
            std::vector<std::string>{});
  EXPECT_EQ(texts(review({"MSG_HIGHWATER MAYBE", "MSG_HIGHWATER M/OUT J/INBOX YES"})),
            (std::vector<std::string>{
                "line 1: MSG_HIGHWATER MAYBE: only YES switches MSG_HIGHWATER on; it is off",
                "line 2: MSG_HIGHWATER J/INBOX: no *.MSG area identifier (M and a path with \\ or /); "
                "the word is left out",
                "line 2: MSG_HIGHWATER YES: no *.MSG area identifier (M and a path with \\ or /); "
                "the word is left out"}));
}

TEST(ConfigCheck, AZoneLessAddressSwitchesOffItsKindOnly) {
  ConfigReview r = review({"PRIORITY TOADDR FROMADDR", "TOADDR 2:5020/1,MA", "FROMADDR 5020/2,MB",
                           "TOADDR 2:5020/3,MC", "FROMADDR 2:5020/4,MD"});
  EXPECT_EQ(texts(r), (std::vector<std::string>{
                          "line 3: the address `5020/2` has no zone (it reads as 0:5020/2): neither "
                          "this FROMADDR rule nor any behind it is tried (line 5)"}));
}

}  // namespace
}  // namespace qv
