// The actions of a rule line: what each text parses into, that a line
// naming one destination keeps its meaning, the errors, and where a FILTER
// expression ends.
#include "mover/action_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strings.h"

namespace qv {
namespace {

// Parses as the configuration does: the upper-cased text, and the raw one.
std::vector<Action> parse_ok(const std::string& raw) {
  // The parser gets the same text twice: action words and areas come out upper-cased, while names,
  // log texts and program words keep the letters of the raw text.
  const std::string upper = upper_case(ShortString(raw)).str();
  std::vector<Action> actions;
  ActionError error;
  // EXPECT and not ASSERT, because an ASSERT returns without a value and so does not compile in a
  // function that returns one. After a failure the caller still gets the list, so tests check its
  // size before indexing further.
  EXPECT_TRUE(parse_actions(upper, raw, actions, error))
      << raw << ": " << error.expected.str() << " at `" << error.rest.str() << "`";
  return actions;
}

// Joined with " | " rather than a comma, since a comma may also stand inside an action, as in LOG
// "say ""hi"", twice".
std::string described(const std::vector<Action>& actions) {
  std::string out;
  for (const Action& a : actions) out += (out.empty() ? "" : " | ") + describe_action(a);
  return out;
}

TEST(ActionSyntax, ListsParseIntoTheirActions) {
  struct Case {
    std::string text;
    std::string described;
  };
  // The right side is the normal form: an unquoted LOG text gains quotes, areas turn upper case,
  // and an address loses its domain, so 2:5020/10@fidonet reads 2:5020/10. EXEC shows a time limit
  // where the line gave one.
  const Case cases[] = {
      {"COPY JC:\\FIDO\\SYSOP", "COPY JC:\\FIDO\\SYSOP"},
      {"copy Jsysop, Copy Sbackup ,LOG \"mail for %t from %a\"",
       "COPY JSYSOP | COPY SBACKUP | LOG \"mail for %t from %a\""},
      {"MOVE Mnet\\robot, CONTINUE", "MOVE MNET\\ROBOT | CONTINUE"},
      {"KILL, LOG Killed %n: %S", "KILL | LOG \"Killed %n: %S\""},
      {"LOG \"say \"\"hi\"\", twice\"", "LOG \"say \"\"hi\"\", twice\""},
      {"EXEC /usr/bin/Robot --msg %m \"two words\" \"\"", "EXEC /usr/bin/Robot --msg %m \"two words\" \"\""},
      {"EXEC 5 ./slow", "EXEC 5 ./slow"},
      {"REMAP \"New Name\" 2:5020/1.7 Jmoved", "REMAP \"New Name\" 2:5020/1.7 JMOVED"},
      {"REMAP * 2:5020/10@fidonet", "REMAP * 2:5020/10"},
      {"REMAP Sysop *", "REMAP Sysop *"},
      {"BOUNCE \"No such user %t here\" Mout", "BOUNCE \"No such user %t here\" MOUT"},
      {"CONTINUE", "CONTINUE"},
      {"  KILL  ", "KILL"},
  };
  for (const Case& c : cases) {
    const std::vector<Action> actions = parse_ok(c.text);
    EXPECT_EQ(described(actions), c.described) << c.text;
    // What the dry run and the log say reads back as the same list.
    std::string again;
    // Joined with ", " this time, the separator the parser itself expects between actions.
    for (const Action& a : actions) again += (again.empty() ? "" : ", ") + describe_action(a);
    EXPECT_EQ(described(parse_ok(again)), c.described) << again;
  }
}

TEST(ActionSyntax, FieldsKeepTheFilesLetterCaseWhereItMatters) {
  // The EXEC words split at blanks alone and shell characters mean nothing: $(rm -rf x) becomes
  // the three words $(rm, -rf and x). The comma after it ends the action.
  std::vector<Action> a = parse_ok("EXEC 30 /opt/Bin/tool A;b $(rm -rf x), REMAP \"Ann Lee\" 2:1/2.3 jarea");
  // Stops the test here if the count is wrong, since a[1] is read below.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].kind, ActionKind::exec);
  EXPECT_EQ(a[0].seconds, 30);
  EXPECT_EQ(a[0].words, (std::vector<std::string>{"/opt/Bin/tool", "A;b", "$(rm", "-rf", "x)"}));
  EXPECT_EQ(a[1].kind, ActionKind::remap);
  EXPECT_FALSE(a[1].keep_name);
  EXPECT_EQ(a[1].name, "Ann Lee");
  EXPECT_FALSE(a[1].keep_address);
  EXPECT_EQ(a[1].address, (FidoAddress{2, 1, 2, 3}));
  EXPECT_EQ(a[1].area, "JAREA");
  EXPECT_EQ(parse_ok("EXEC prog")[0].seconds, kDefaultExecSeconds);
  EXPECT_TRUE(parse_ok("REMAP * *")[0].keep_name);
  EXPECT_TRUE(parse_ok("REMAP * *")[0].area.empty());
}

// A destination as rule lines always named it stays one destination: a
// copy under the MOVE switch, or KILL.
TEST(ActionSyntax, OneDestinationKeepsItsMeaning) {
  // A text that does not start with a complete action and its blank is one area, commas and blanks
  // included. COPY or MOVE alone is an area too, LOGS\X and MOVEX Y merely begin like action
  // words, and the empty text gives a copy to an empty area.
  const char* areas[] = {"JC:\\FIDO\\SYSOP", "Sbox", "MNET\\A,B", "", "COPY", "MOVE",
                         "LOGS\\X", "MOVEX Y", "Jmy area"};
  for (const char* text : areas) {
    std::vector<Action> a = parse_ok(text);
    ASSERT_EQ(a.size(), 1u) << text;
    EXPECT_EQ(a[0].kind, ActionKind::copy) << text;
    EXPECT_TRUE(a[0].follows_move_switch) << text;
    EXPECT_EQ(a[0].area, upper_case(ShortString(text))) << text;
  }
  for (const char* text : {"KILL", "kill", " KILL "}) {
    std::vector<Action> a = parse_ok(text);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, ActionKind::kill) << text;
    EXPECT_TRUE(is_kill_destination(text)) << text;
  }
  // KILL has to be the whole text apart from blanks around it; a longer word or a second word
  // makes it something else.
  for (const char* text : {"KILLS", "JKILL", "MKILL", "KILL X", ""}) {
    EXPECT_FALSE(is_kill_destination(text)) << text;
  }
  // The second argument is the MOVE switch. It decides for a bare destination, but an explicit
  // COPY ignores it, and one MOVE in the list is enough to delete with the switch off.
  EXPECT_FALSE(deletes_message(parse_ok("JAREA"), false));
  EXPECT_TRUE(deletes_message(parse_ok("JAREA"), true));
  EXPECT_FALSE(deletes_message(parse_ok("COPY JAREA, COPY SB"), true));
  EXPECT_TRUE(deletes_message(parse_ok("COPY JAREA, MOVE SB"), false));
  EXPECT_TRUE(deletes_message(parse_ok("REMAP * 1:2/3"), false));
}

TEST(ActionSyntax, ErrorsSayWhatWasExpectedAndWhere) {
  struct Case {
    std::string text;
    std::string expected;
    std::string rest;
  };
  // The rest begins at the piece that failed, in upper case, and is empty when the line ended too
  // early. In EXEC 30 the number is taken as the time limit, so the program is what is missing; 0
  // and 3601 lie just outside the limits.
  const Case cases[] = {
      {"COPY JA, FROB X", "an action word (COPY, MOVE, KILL, LOG, EXEC, REMAP, BOUNCE, CONTINUE) expected", "FROB X"},
      {"COPY JA,", "an action word (COPY, MOVE, KILL, LOG, EXEC, REMAP, BOUNCE, CONTINUE) expected", ""},
      {"COPY , KILL", "an area identifier expected", ", KILL"},
      {"MOVE JA JB", "\",\" and the next action expected", "JB"},
      {"KILL now", "\",\" and the next action expected", "NOW"},
      {"LOG \"open", "a closing double quote expected", "\"OPEN"},
      {"LOG , KILL", "a text expected", ", KILL"},
      {"BOUNCE \"text\"", "an area identifier expected", ""},
      {"EXEC , KILL", "a program expected", ", KILL"},
      {"EXEC 0 prog", "a time limit of 1 to 3600 seconds expected", "0 PROG"},
      {"EXEC 3601 prog", "a time limit of 1 to 3600 seconds expected", "3601 PROG"},
      {"EXEC 30", "a program expected", ""},
      {"EXEC prog \"x", "a closing double quote expected", "\"X"},
      {"REMAP Bob 5020/1", "an address zone:net/node[.point] (or *) expected", "5020/1"},
      {"REMAP Bob 0:5020/1", "an address zone:net/node[.point] (or *) expected", "0:5020/1"},
      {"REMAP Bob 2:5020", "an address zone:net/node[.point] (or *) expected", "2:5020"},
      {"REMAP Bob", "an address zone:net/node[.point] (or *) expected", ""},
      {"REMAP , KILL", "a name (or *) expected", ", KILL"},
  };
  for (const Case& c : cases) {
    std::vector<Action> actions;
    ActionError error;
    const std::string upper = upper_case(ShortString(c.text)).str();
    EXPECT_FALSE(parse_actions(upper, c.text, actions, error)) << c.text;
    EXPECT_EQ(error.expected.str(), c.expected) << c.text;
    EXPECT_EQ(error.rest.str(), c.rest) << c.text;
    // One bad action discards the whole list: in "COPY JA, FROB X" the COPY parses, yet it must
    // not be left behind to run alone.
    EXPECT_TRUE(actions.empty()) << c.text;
  }
}

TEST(ActionSyntax, FilterExpressionEndsInFrontOfItsActions) {
  struct Case {
    std::string text;
    std::string expression;
  };
  // The last comma would not do for a list: in the row ending in LOG "a, b" it stands before LOG,
  // which would leave both COPY actions in the expression.
  const Case cases[] = {
      // One destination: the last comma outside quotes, as always.
      {"TONAME=A,B, JAREA", "TONAME=A,B"},
      {"SUBJECT|\"X, Y\", JAREA", "SUBJECT|\"X, Y\""},
      {"TONAME=SYSOP, KILL", "TONAME=SYSOP"},
      // An action list: the first comma that one follows.
      {"TONAME=SYSOP, COPY JA, COPY JB, LOG \"a, b\"", "TONAME=SYSOP"},
      {"SUBJECT|\"COPY X, COPY Y\" AND LOCAL, MOVE JA, CONTINUE", "SUBJECT|\"COPY X, COPY Y\" AND LOCAL"},
      {"TONAME=X,CONTINUE", "TONAME=X"},
      {"TONAME=X", "TONAME=X"},
  };
  for (const Case& c : cases) {
    // Without a comma the result has to lie at or past the end of the text, so that substr returns
    // all of it, as for TONAME=X.
    const std::size_t comma = filter_actions_comma(c.text);
    EXPECT_EQ(std::string(c.text.substr(0, comma)), c.expression) << c.text;
  }
}

}  // namespace
}  // namespace qv
