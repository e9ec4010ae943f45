// FILTER expressions: what parses, what each test matches, and the texts of
// the errors. The messages are in-memory: a LineReader over a memory stream
// with the attributes given.
#include "mover/filter_expr.h"

#include <gtest/gtest.h>

#include <string>

#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"

namespace qv {
namespace {

using namespace std::string_literals;

// A LineReader over a stream it also owns, since the base class is handed only the raw pointer.
// The attribute bits come straight from the test, so no message base or file is needed to answer
// for the flags.
class TestMessage : public LineReader {
 public:
  // Base classes are initialised before members, so text.get() reads the pointer before std::move
  // hands the stream to text_. The move changes the owner and not the stream's address, so the
  // pointer given to the base stays good.
  TestMessage(StreamPtr text, std::uint32_t codes)
      : LineReader(text.get()), text_(std::move(text)), codes_(codes) {}
  // A code counts as set when it shares a bit with codes_. With the default attributes,
  // kAttrPrivate gives true and the code behind CRASH gives false.
  bool has_attribute(std::uint32_t code) override { return (codes_ & code) != 0; }

 private:
  StreamPtr text_;
  std::uint32_t codes_;
};

// The default message that the large case table below is written against. Changing a field here
// changes expected results there: orig has point 3 and dest point 0, for example, and the cases
// with and without a point in the pattern depend on both.
struct Message {
  std::string to = "Sysop";
  std::string from = "Robot Jones";
  std::string subject = "Re: AreaFix report";
  FidoAddress dest{2, 5020, 1, 0};
  FidoAddress orig{2, 5030, 55, 3};
  std::uint32_t attributes = kAttrPrivate | kAttrLocal;
  // The lines end in CR LF, in CR, in a zero byte and, for the last, in nothing, so each way to
  // end a line is covered. The s suffix is needed: a plain literal would be read as a C string and
  // stop at the zero byte, which would lose the SEEN-BY line.
  std::string text =
      "\x01MSGID: 2:5030/55.3 1a2b3c4d\r\n"
      "\x01PID: Robot 2.0\r"
      "Hello Sysop,\r"
      "your links: 5020/1, 5020/2\r"
      "\x01Via 2:5030/55 Tosser\0"
      "SEEN-BY: 5020/1"s;
};

// Evaluates the expression on the message; a parse failure fails the test.
bool match(const std::string& expression, const Message& m = Message()) {
  platform::set_env(nullptr);
  FilterExpr expr;
  FilterError error;
  EXPECT_TRUE(expr.parse(expression, error))
      << expression << ": " << error.expected.str() << " at `" << error.rest.str() << "`";
  StreamPtr text = new_memory_stream(64);
  // The length is passed as 16 bits, so a test's text has to stay below 65536 bytes or the cast
  // would cut it.
  text->write(m.text.data(), static_cast<std::uint16_t>(m.text.size()));
  // Five bytes in, the SOH and "MSGI" are already behind the position. A match that read on from
  // here would see "D: 2:5030/55.3" first, so the case KLUDGES|"MSGID: 2" holds only if matching
  // goes back to the start by itself.
  text->seek(5);  // wherever the scan left it
  TestMessage open(std::move(text), m.attributes);
  // The message gets a pointer to open, which therefore has to be declared first and live until
  // matches() has returned.
  FilterMessage message(ShortString(m.to), ShortString(m.from), ShortString(m.subject), m.dest,
                        m.orig, &open);
  return expr.matches(message);
}

// A '?' stands for exactly one character: S?OP fails on SYSOP because after S and Y the pattern
// wants O and finds S. A '*' may stand for nothing, so 5*5 matches node 55. Number wildcards work
// on the decimal digits: 50? has three places and cannot match 5030. An empty text after '|' is
// found in any name, while SUBJECT="" has to equal the whole subject and so fails.
TEST(FilterExpr, EachTestMatchesItsValue) {
  struct Case {
    const char* expression;
    bool expected;
  } cases[] = {
      // names and subject: whole-value patterns, letter case ignored
      {"TONAME=SYSOP", true},
      {"TONAME=sysop", true},
      {"TONAME=SYS", false},
      {"TONAME=SYS*", true},
      {"TONAME=S?SOP", true},
      {"TONAME=S?OP", false},
      {"FROMNAME=*ROBOT*", true},
      {"FROMNAME=*JONES", true},
      {"FROMNAME=ROBOT", false},
      {"FROMNAME=\"ROBOT JONES\"", true},
      {"FROMNAME=\"ROBOT*\"", true},
      {"SUBJECT=*", true},
      {"SUBJECT=\"\"", false},
      // '|': anywhere in the value
      {"SUBJECT|AREAFIX", true},
      {"SUBJECT|areafix", true},
      {"SUBJECT|\"RE: A\"", true},
      {"SUBJECT|REPORTS", false},
      {"TONAME|YSO", true},
      {"FROMNAME|\"\"", true},
      // addresses
      {"TOADDR=2:5020/1", true},
      {"TOADDR=2:5020/1.0", true},
      {"TOADDR=2:5020/*", true},
      {"TOADDR=2:5020/2", false},
      {"FROMADDR=2:5030/55", false},  // no point means point 0
      {"FROMADDR=2:5030/55.*", true},
      {"FROMADDR=2:5030/55.3", true},
      {"FROMADDR=*:*/*.*", true},
      {"FROMADDR=1:*/*.*", false},
      // wildcards inside the numbers
      {"FROMADDR=2:503*/5?.*", true},
      {"FROMADDR=2:*/55*.*", true},
      {"FROMADDR=2:*/5*5.3", true},
      {"FROMADDR=2:*/550*.*", false},
      {"FROMADDR=2:50?/55.3", false},
      {"TOADDR=2:*0*/1", true},
      {"TOADDR=2:*/1?", false},
      {"TOADDR=?:5020/1", true},
      // text and control lines, each seen only by its own variable
      {"TEXT|\"HELLO SYSOP\"", true},
      {"TEXT|LINKS", true},
      {"TEXT|SEEN-BY", true},  // the last line, without a line end
      {"TEXT|MSGID", false},
      {"TEXT|TOSSER", false},
      {"KLUDGES|\"PID: ROBOT\"", true},
      {"KLUDGES|tosser", true},   // ended by a zero byte
      {"KLUDGES|\"VIA 2\"", true},
      {"KLUDGES|HELLO", false},
      {"KLUDGES|\"\x01MSGID\"", false},  // the SOH is not part of the line
      {"KLUDGES|\"MSGID: 2\"", true},
      // flags
      {"PRIVATE", true},
      {"PRIVATE=TRUE", true},
      {"PRIVATE = FALSE", false},
      {"CRASH", false},
      {"CRASH=FALSE", true},
      {"LOCAL", true},
      // operators and precedence
      {"NOT CRASH", true},
      {"NOT NOT CRASH", false},
      {"NOT(PRIVATE)", false},
      {"CRASH OR PRIVATE", true},
      {"CRASH AND PRIVATE", false},
      {"PRIVATE OR CRASH AND HOLD", true},     // AND first: PRIVATE OR (CRASH AND HOLD)
      {"(PRIVATE OR CRASH) AND HOLD", false},
      {"NOT PRIVATE AND CRASH", false},         // (NOT PRIVATE) AND CRASH
      {"NOT (PRIVATE AND CRASH)", true},
      {"CRASH OR HOLD OR SENT OR LOCAL", true},
      {"PRIVATE AND LOCAL AND NOT SENT", true},
      {"  ( TONAME = SYSOP )AND(FROMADDR=2:5030/55.3)  ", true},
      {"tonaME=sysop and not crash", true},
  };
  // The failing expression is printed with the mismatch, because the loop goes on and one run can
  // report several cases.
  for (const Case& c : cases) EXPECT_EQ(match(c.expression), c.expected) << c.expression;
}

// The place of a name in the array is the number of its attribute bit, so the order of the list is
// part of the test. HOLD is at index 9 and must answer to 1<<9, which is 512.
TEST(FilterExpr, EveryFlagNamesItsAttributeCode) {
  const char* names[] = {"PRIVATE",     "CRASH",       "RECEIVED",       "SENT",
                         "FILEATTACH",  "INTRANSIT",   "ORPHAN",         "KILLSENT",
                         "LOCAL",       "HOLD",        "FILEREQUEST",    "RECEIPTREQUEST",
                         "ISRECEIPT",   "AUDITREQUEST", "UPDATEREQUEST"};
  for (int i = 0; i < 15; ++i) {
    Message m;
    // This replaces the default private and local bits, so exactly one flag is set.
    m.attributes = 1u << i;
    // Each name is tried against each single bit, 225 pairs in all. A name tied to two bits, or
    // two names tied to the same bit, would fail at some pair where i and j differ.
    for (int j = 0; j < 15; ++j) EXPECT_EQ(match(names[j], m), i == j) << names[j] << " on 1<<" << i;
  }
}

// These cases make a star take back its first choice. For *AB on AAB the star first takes nothing,
// A matches, then B meets the second A, so the star has to take one character and try again. A*A*A
// needs three separate letters, which is why AA fails.
TEST(FilterExpr, PatternsHandleStarsAndLongValues) {
  struct Case {
    const char* pattern;
    const char* value;
    bool expected;
  } cases[] = {
      {"", "", true},           {"*", "", true},           {"?", "", false},
      {"A*B*C", "AXXBYYC", true}, {"A*B*C", "AXXBYY", false}, {"*AB", "AAB", true},
      {"**A", "BA", true},      {"A*A*A", "AAAA", true},    {"A*A*A", "AA", false},
      {"?*?", "AB", true},      {"*.MSG", "1.MSG.BAK", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.value), c.expected) << c.pattern << " / " << c.value;
  }
  // Many stars against a long value that does not match must end soon.
  std::string value(4000, 'A');
  // Eight letters A can be placed among 4000 in the order of 10^24 ways, and none of them is
  // followed by a B. A matcher that tried every combination of star lengths would never finish;
  // one that only goes back to the latest star is done quickly.
  EXPECT_FALSE(wildcard_match("*A*A*A*A*A*A*A*A*B", value));
}

// With a null message the flag and both text tests are false, so each NOT holds. Even the empty
// text is not found in TEXT or KLUDGES, unlike FROMNAME|"" above: here there is no line to find it
// in.
TEST(FilterExpr, WithoutAnOpenMessageNoFlagIsSetAndTheTextIsEmpty) {
  FilterExpr expr;
  FilterError error;
  ASSERT_TRUE(expr.parse("NOT PRIVATE AND NOT TEXT|\"\" AND NOT KLUDGES|\"\"", error));
  FilterMessage message("A", "B", "C", FidoAddress{}, FidoAddress{}, nullptr);
  EXPECT_TRUE(expr.matches(message));
  FilterExpr never;
  // An expression without a successful parse has to match nothing, so that it cannot pick a
  // message by accident.
  EXPECT_FALSE(never.matches(message));  // never parsed
}

// TOLOCALAKA and the like against the node's addresses: an address of the
// node, a point of one of them, and neither; without ADDRESS none holds.
TEST(FilterExpr, NodesOwnAddresses) {
  // The third address is itself a point. It shows that POINT means the same zone, net and node as
  // an own address with another point number: 1:100/1.5 is a local point, while 1:100/1.4 is in
  // the list and so counts as an AKA only.
  const std::vector<FidoAddress> own = {{2, 5020, 1, 0}, {2, 5030, 55, 0}, {1, 100, 1, 4}};
  struct Case {
    FidoAddress dest, orig;
    const char* expression;
    bool expected;
  } cases[] = {
      {{2, 5020, 1, 0}, {2, 5030, 55, 3}, "TOLOCALAKA", true},
      {{2, 5020, 1, 0}, {2, 5030, 55, 3}, "TOLOCALPOINT", false},
      {{2, 5020, 1, 0}, {2, 5030, 55, 3}, "FROMLOCALAKA", false},
      {{2, 5020, 1, 0}, {2, 5030, 55, 3}, "FROMLOCALPOINT=TRUE", true},
      {{2, 5020, 1, 2}, {9, 9, 9, 0}, "TOLOCALPOINT AND NOT TOLOCALAKA AND FROMLOCALAKA=FALSE", true},
      {{1, 100, 1, 4}, {9, 9, 9, 0}, "TOLOCALAKA AND NOT TOLOCALPOINT", true},
      {{1, 100, 1, 5}, {9, 9, 9, 0}, "TOLOCALPOINT", true},
      {{2, 5020, 2, 0}, {2, 5020, 1, 1}, "TOLOCALAKA OR TOLOCALPOINT OR FROMLOCALAKA", false},
      {{2, 5020, 2, 0}, {2, 5020, 1, 1}, "fromlocalpoint", true},
  };
  for (const Case& c : cases) {
    FilterExpr expr;
    FilterError error;
    ASSERT_TRUE(expr.parse(c.expression, error)) << c.expression << ": " << error.expected.str();
    FilterMessage message("A", "B", "C", c.dest, c.orig, nullptr);
    // The list is passed by pointer; own is declared outside the loop and outlives every message
    // made in it.
    message.set_own_addresses(&own);
    EXPECT_EQ(expr.matches(message), c.expected) << c.expression;
  }
  for (const char* variable : {"TOLOCALAKA", "FROMLOCALAKA", "TOLOCALPOINT", "FROMLOCALPOINT"}) {
    FilterExpr expr;
    FilterError error;
    ASSERT_TRUE(expr.parse(variable, error));
    // The recipient equals own[0] and the sender is a point of it, so TOLOCALAKA and
    // FROMLOCALPOINT would hold if the list were set. That they are false here comes from the
    // missing set_own_addresses() call alone.
    FilterMessage without("A", "B", "C", own[0], FidoAddress{2, 5020, 1, 7}, nullptr);
    EXPECT_FALSE(expr.matches(without)) << variable;
  }
  FilterExpr expr;
  FilterError error;
  EXPECT_FALSE(expr.parse("TOLOCALAKA=MAYBE", error));
  EXPECT_EQ(error.expected.str(), "TRUE or FALSE expected");
}

// The rest begins at the word or value that could not be used and runs to the end of the
// expression. An unquoted pattern ends at a blank, not at a keyword: in TONAME=*ROBOT*AND PRIVATE
// the pattern is *ROBOT*AND, so PRIVATE is the surprise. For a missing closing quote the rest
// starts at the opening one, and a bad node pattern is given from its first character.
TEST(FilterExpr, ErrorsSayWhatWasExpectedAndWhereTheRestBegins) {
  struct Case {
    const char* expression;
    const char* expected;
    const char* rest;
  } cases[] = {
      {"", "a variable, a flag, NOT or \"(\" expected", ""},
      {"   ", "a variable, a flag, NOT or \"(\" expected", ""},
      {"TONAME=X AND", "a variable, a flag, NOT or \"(\" expected", ""},
      {"TONAME=X AND OR PRIVATE", "a variable, a flag, NOT or \"(\" expected", "OR PRIVATE"},
      {"NOTPRIVATE", "a variable, a flag, NOT or \"(\" expected", "NOTPRIVATE"},
      {"BODY|X", "a variable, a flag, NOT or \"(\" expected", "BODY|X"},
      {"PRIVATE ORPHAN", "AND, OR or the end expected", "ORPHAN"},
      {"PRIVATE)", "AND, OR or the end expected", ")"},
      {"TONAME=*ROBOT*AND PRIVATE", "AND, OR or the end expected", "PRIVATE"},
      {"(PRIVATE", "AND, OR or \")\" expected", ""},
      {"((PRIVATE) CRASH)", "AND, OR or \")\" expected", "CRASH)"},
      {"TONAME SYSOP", "\"=\" or \"|\" expected", "SYSOP"},
      {"TOADDR|2:5020/1", "\"=\" expected", "|2:5020/1"},
      {"TEXT=HELLO", "\"|\" expected", "=HELLO"},
      {"TONAME=", "a pattern expected", ""},
      {"TONAME= )", "a pattern expected", ")"},
      {"SUBJECT|(X)", "a text expected", "(X)"},
      {"SUBJECT=\"OPEN AND CRASH", "a closing double quote expected", "\"OPEN AND CRASH"},
      {"PRIVATE=YES", "TRUE or FALSE expected", "YES"},
      {"PRIVATE=", "TRUE or FALSE expected", ""},
      {"TOADDR=5020/1", "a node pattern zone:net/node.point expected", "5020/1"},
      {"TOADDR=2:5020", "a node pattern zone:net/node.point expected", "2:5020"},
      {"TOADDR=2:5020/1.2.3", "a node pattern zone:net/node.point expected", "2:5020/1.2.3"},
      {"TOADDR=2:5020/1x OR CRASH", "a node pattern zone:net/node.point expected",
       "2:5020/1x OR CRASH"},
      {"TOADDR=2:65536/1", "a node pattern zone:net/node.point expected", "2:65536/1"},
      {"TOADDR=2:50*x/1", "a node pattern zone:net/node.point expected", "2:50*x/1"},
      {"TOADDR=2:5020/1****************", "a node pattern zone:net/node.point expected", "2:5020/1****************"},
      {"TOADDR=2:5020/-1", "a node pattern zone:net/node.point expected", "2:5020/-1"},
      {"TOADDR=", "a node pattern zone:net/node.point expected", ""},
  };
  for (const Case& c : cases) {
    FilterExpr expr;
    FilterError error;
    EXPECT_FALSE(expr.parse(c.expression, error)) << c.expression;
    EXPECT_EQ(error.expected.str(), c.expected) << c.expression;
    EXPECT_EQ(error.rest.str(), c.rest) << c.expression;
  }
}

TEST(FilterExpr, ParenthesesNestUpTo32Deep) {
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "PRIVATE" +
           std::string(static_cast<std::size_t>(depth), ')');
  };
  EXPECT_TRUE(match(nested(32)));
  FilterExpr expr;
  FilterError error;
  EXPECT_FALSE(expr.parse(nested(33), error));
  EXPECT_EQ(error.expected.str(), "at most 32 nested parentheses allowed");
  // The first 32 parentheses have been read, so the rest starts at the 33rd, the one too many,
  // with all 33 closing ones still behind it.
  EXPECT_EQ(error.rest.str(), "(PRIVATE" + std::string(33, ')'));
  // Depth is nesting, not the number of groups.
  std::string side_by_side;
  // Twenty groups, each 20 deep, open 400 parentheses without ever nesting deeper than 20. A
  // counter that was not lowered at each closing one would reach 40 in the second group and refuse
  // the line.
  for (int i = 0; i < 20; ++i) side_by_side += (i ? " OR " : "") + nested(20);
  EXPECT_TRUE(match(side_by_side));
}

// Commas inside quotes belong to the pattern, and of those outside only the last one splits, so
// SUBJECT=A,B,MOUT keeps A,B as its pattern. Blanks around both halves are dropped.
TEST(FilterExpr, RuleLinesSplitAtTheLastCommaOutsideQuotes) {
  struct Case {
    const char* value;
    const char* expression;
    const char* destination;
  } cases[] = {
      {"TONAME=SYSOP,JSYSOP", "TONAME=SYSOP", "JSYSOP"},
      {"  TONAME=SYSOP ,  KILL  ", "TONAME=SYSOP", "KILL"},
      {"SUBJECT=\"A, B\",MOUT", "SUBJECT=\"A, B\"", "MOUT"},
      {"SUBJECT=A,B,MOUT", "SUBJECT=A,B", "MOUT"},
      {"SUBJECT|\",\" OR TONAME=X,SOUT", "SUBJECT|\",\" OR TONAME=X", "SOUT"},
  };
  for (const Case& c : cases) {
    FilterRule rule;
    FilterError error;
    ASSERT_TRUE(parse_filter_rule(c.value, rule, error)) << c.value << ": " << error.expected.str();
    EXPECT_EQ(rule.expression.str(), c.expression);
    EXPECT_EQ(rule.destination.str(), c.destination);
  }
  // A fault in the expression is reported ahead of a missing destination: TONAME=SYSOP JSYSOP
  // complains about JSYSOP, not about the comma. An unclosed quote hides the comma behind it, and
  // a destination of blanks counts as none.
  struct Bad {
    const char* value;
    const char* expected;
    const char* rest;
  } bad[] = {
      {"TONAME=SYSOP", "\",\" and a destination expected", ""},
      {"TONAME=SYSOP,  ", "\",\" and a destination expected", ""},
      {"TONAME=SYSOP JSYSOP", "AND, OR or the end expected", "JSYSOP"},
      {"SUBJECT=\"A,JSYSOP", "a closing double quote expected", "\"A,JSYSOP"},
      {",KILL", "a variable, a flag, NOT or \"(\" expected", ""},
  };
  for (const Bad& b : bad) {
    FilterRule rule;
    FilterError error;
    EXPECT_FALSE(parse_filter_rule(b.value, rule, error)) << b.value;
    EXPECT_EQ(error.expected.str(), b.expected) << b.value;
    EXPECT_EQ(error.rest.str(), b.rest) << b.value;
  }
}

}  // namespace
}  // namespace qv
