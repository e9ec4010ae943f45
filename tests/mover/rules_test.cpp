/*
 * Checks which configured rule decides about a message and what outcome it leaves. Each test turns
 * configuration lines into a MoverConfig, builds a message snapshot in memory and hands both to
 * apply_rules(), which fills a RuleOutcome. The words of PRIORITY are tried from left to right,
 * and within one kind the lines are tried in the order they were given; the first match ends the
 * search. Several tests use one outcome for more than one call, which works because every call
 * starts it afresh.
 */
#include "mover/rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Lines are parsed in the order given, which fixes the order of rules of the same kind.
MoverConfig config_with(std::initializer_list<std::string> lines) {
  MoverConfig config;
  for (const std::string& line : lines) parse_config_line(ShortString(line), config);
  return config;
}

// Sender name and address are the same in each message, so a FROM Someone or FROMADDR 2:5020/99
// rule matches all of them, whatever the recipient.
MessageSnapshot message_to(const char* to, FidoAddress dest = {2, 5020, 1, 0}) {
  MessageSnapshot m;
  m.to_name = to;
  m.from_name = "Someone";
  m.dest_address = dest;
  m.orig_address = {2, 5020, 99, 0};
  return m;
}

// Both configurations hold the same two matching rules, so only the order in PRIORITY can make the
// results differ.
TEST(Rules, PriorityDecidesBetweenNotTouchAndTo) {
  MoverConfig blocked = config_with({"PRIORITY NOT_TOUCH TO", "NOT_TOUCH Sysop", "TO Sysop,MSYS"});
  MoverConfig picked = config_with({"PRIORITY TO NOT_TOUCH", "NOT_TOUCH Sysop", "TO Sysop,MSYS"});
  RuleOutcome out;
  apply_rules(blocked, message_to("sysop"), out);
  EXPECT_FALSE(out.picked);
  EXPECT_TRUE(out.not_touched);
  apply_rules(picked, message_to("sysop"), out);
  EXPECT_TRUE(out.picked);
  EXPECT_FALSE(out.not_touched);
  EXPECT_EQ(out.destination, "MSYS");
}

TEST(Rules, KindsMissingFromPriorityAreNeverTried) {
  MoverConfig c = config_with({"PRIORITY FROM", "TO Sysop,MSYS"});
  RuleOutcome out;
  apply_rules(c, message_to("Sysop"), out);
  EXPECT_FALSE(out.picked);
}

TEST(Rules, UnknownWordIsSkippedButEmptyWordStops) {
  RuleOutcome out;
  apply_rules(config_with({"PRIORITY BOGUS TO", "TO Sysop,MSYS"}), message_to("Sysop"), out);
  EXPECT_TRUE(out.picked);
  MoverConfig c = config_with({"TO Sysop,MSYS"});
  // Word 1 stays empty between FROM and TO. The search ends there and never reaches TO, although
  // its rule would match; BOGUS above is not empty and is merely passed over.
  c.priority[0] = "FROM";
  c.priority[2] = "TO";  // behind an empty word
  apply_rules(c, message_to("Sysop"), out);
  EXPECT_FALSE(out.picked);
}

// Blanks count too, so " Sysop" does not match. Of two equal rules the first one wins, hence
// MFIRST.
TEST(Rules, NameMatchingIsWholeTextAfterUpperCasing) {
  MoverConfig c = config_with({"PRIORITY TO", "TO Sysop,MFIRST", "TO Sysop,MSECOND"});
  struct Case {
    const char* to;
    bool picked;
  } cases[] = {{"sysop", true}, {"SYSOP", true}, {"Sysop Jr", false}, {"Sys", false}, {" Sysop", false}};
  for (const Case& k : cases) {
    RuleOutcome out;
    apply_rules(c, message_to(k.to), out);
    EXPECT_EQ(out.picked, k.picked) << k.to;
    if (out.picked) {
      EXPECT_EQ(out.destination, "MFIRST");
    }
  }
}

TEST(Rules, AddressRules) {
  MoverConfig c = config_with({"PRIORITY TOADDR FROMADDR", "TOADDR 2:5020/1,MNODE", "FROMADDR 2:5020/99,MFROM"});
  RuleOutcome out;
  apply_rules(c, message_to("x", {2, 5020, 1, 0}), out);
  EXPECT_EQ(out.destination, "MNODE");
  // With point 3 the TOADDR rule fails, the search moves on to FROMADDR, and the fixed sender
  // 2:5020/99 gives MFROM.
  apply_rules(c, message_to("x", {2, 5020, 1, 3}), out);  // a point does not match the node rule
  EXPECT_EQ(out.destination, "MFROM");
}

// An address without a zone is read as zone 0, and such an entry ends its list. The second line
// would match 2:5020/1 but is not reached.
TEST(Rules, ZoneZeroRuleDisablesTheRestOfItsList) {
  MoverConfig c = config_with({"PRIORITY TOADDR", "TOADDR 5020/1,MNOZONE", "TOADDR 2:5020/1,MLATER"});
  RuleOutcome out;
  apply_rules(c, message_to("x", {2, 5020, 1, 0}), out);
  EXPECT_FALSE(out.picked);
}

// The word KILL is recognised in lower case as well, and a killed message still counts as picked.
TEST(Rules, KillDestination) {
  MoverConfig c = config_with({"PRIORITY FROM", "FROM Someone,kill"});
  RuleOutcome out;
  apply_rules(c, message_to("x"), out);
  EXPECT_TRUE(out.picked);
  EXPECT_TRUE(out.kill);
}

TEST(Rules, OutcomeIsResetOnEveryCall) {
  MoverConfig c = config_with({"PRIORITY TO", "TO Sysop,KILL"});
  RuleOutcome out;
  apply_rules(c, message_to("Sysop"), out);
  ASSERT_TRUE(out.kill);
  apply_rules(c, message_to("Other"), out);
  EXPECT_FALSE(out.picked);
  EXPECT_FALSE(out.kill);
}

// Sysop fits both FILTER patterns and gets MFIRST from the first; Bishop fits only *OP and gets
// MSECOND.
TEST(Rules, FilterLinesTakePartAtTheirPlaceInPriority) {
  std::initializer_list<std::string> rules = {"NOT_TOUCH Sysop", "TO Sysop,MTO",
                                              "FILTER TONAME=SYS*,MFIRST",
                                              "FILTER TONAME=*OP,MSECOND"};
  struct Case {
    const char* priority;
    const char* to;
    const char* destination;  // "" when nothing is picked
    const char* kind;
  } cases[] = {
      {"PRIORITY FILTER TO", "Sysop", "MFIRST", "FILTER"},  // the first matching line wins
      {"PRIORITY TO FILTER", "Sysop", "MTO", "TO"},
      {"PRIORITY NOT_TOUCH FILTER", "Sysop", "", ""},
      {"PRIORITY FILTER NOT_TOUCH", "Sysop", "MFIRST", "FILTER"},
      {"PRIORITY FILTER", "Bishop", "MSECOND", "FILTER"},
      {"PRIORITY TO", "Bishop", "", ""},  // FILTER lines without FILTER in PRIORITY
      {"PRIORITY A B C D E FILTER", "Bishop", "MSECOND", "FILTER"},  // a sixth word counts
  };
  for (const Case& c : cases) {
    MoverConfig config = config_with(rules);
    // PRIORITY is parsed after the rules here, so its place among the lines does not matter.
    parse_config_line(ShortString(c.priority), config);
    RuleOutcome out;
    apply_rules(config, message_to(c.to), out);
    EXPECT_EQ(out.picked, *c.destination != '\0') << c.priority << " / " << c.to;
    EXPECT_EQ(out.destination, c.destination) << c.priority << " / " << c.to;
    EXPECT_STREQ(out.rule_kind, c.kind) << c.priority << " / " << c.to;
  }
}

// The key is upper-cased and loses the blanks at its ends, so it is not the line as typed.
TEST(Rules, FilterMatchKeyIsTheExpressionAsReadAndKillWorks) {
  MoverConfig c = config_with({"PRIORITY FILTER", "filter  fromname=someone and not toname=x ,  kill"});
  RuleOutcome out;
  apply_rules(c, message_to("Sysop"), out);
  EXPECT_TRUE(out.picked);
  EXPECT_TRUE(out.kill);
  EXPECT_EQ(out.rule_key, "FROMNAME=SOMEONE AND NOT TONAME=X");
}

}  // namespace
}  // namespace qv
