#include "mover/config.h"

#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgdir/msgdir_high_water.h"
#include "platform/env.h"

namespace qv {
namespace {

MoverConfig parse(std::initializer_list<std::string> lines) {
  MoverConfig config;
  for (const std::string& line : lines) parse_config_line(ShortString(line), config);
  return config;
}

// Keywords are recognised in any letter case; on POSIX a path keeps the case
// (and the bytes outside ASCII) it was written in, the Windows build
// upper-cases it with the line.
#ifdef _WIN32
#define AS_WRITTEN(posix, windows) windows
#else
#define AS_WRITTEN(posix, windows) posix
#endif

TEST(ConfigLine, NetmailKeepsThePathAsWrittenAndNeedsItsBlankAtTheStart) {
  MoverConfig c = parse({"netmail Jc:\\fido\\netmail", " NETMAIL MX", "NETMAIL", "NETMAILX MY",
                         "NETMAIL\tMTAB"});
  ASSERT_EQ(c.netmail_areas.size(), 2u);
  EXPECT_EQ(c.netmail_areas[0], AS_WRITTEN("Jc:\\fido\\netmail", "JC:\\FIDO\\NETMAIL"));
  EXPECT_EQ(c.netmail_areas[1], "MTAB");  // a tab counts as the blank
}

TEST(ConfigLine, PathValuesKeepTheirBytesAndNamesAreUpperCased) {
  // "caf\xC3\xA9" is UTF-8 for café: its 0xA9 is a code page 866 letter
  // that upper-casing would turn into 0x89 (a path café would become cafÉ).
  MoverConfig c = parse({"NETMAIL M/srv/caf\xC3\xA9/In", "TO Hans \xC3\xA9,\tJ/srv/Caf\xC3\xA9/Hans ",
                         "FILTER subject=\"Caf\xC3\xA9\",  S/srv/Caf\xC3\xA9/Sub",
                         "TOADDR 2:5020/1, M/srv/Point", "LOG  /var/log/Caf\xC3\xA9.log"});
  ASSERT_EQ(c.netmail_areas.size(), 1u);
  ASSERT_EQ(c.to_rules.size(), 1u);
  ASSERT_EQ(c.filter_rules.size(), 1u);
  ASSERT_EQ(c.to_addr_rules.size(), 1u);
  EXPECT_EQ(c.to_rules[0].name, "HANS \xC3\x89");  // names are compared upper-cased
  EXPECT_EQ(c.netmail_areas[0], AS_WRITTEN("M/srv/caf\xC3\xA9/In", "M/SRV/CAF\xC3\x89/IN"));
  EXPECT_EQ(c.to_rules[0].destination, AS_WRITTEN("J/srv/Caf\xC3\xA9/Hans", "J/SRV/CAF\xC3\x89/HANS"));
  EXPECT_EQ(c.filter_rules[0].destination, AS_WRITTEN("S/srv/Caf\xC3\xA9/Sub", "S/SRV/CAF\xC3\x89/SUB"));
  EXPECT_EQ(c.to_addr_rules[0].destination, AS_WRITTEN("M/srv/Point", "M/SRV/POINT"));
  EXPECT_EQ(c.log_name, AS_WRITTEN("/var/log/Caf\xC3\xA9.log", "/VAR/LOG/CAF\xC3\x89.LOG"));
}

TEST(ConfigLine, NameRules) {
  MoverConfig c = parse({"TO Sysop,MC:\\FIDO\\SYSOP ; mine", "TO Sysop", "FROM ,,Robot , KILL",
                         "TO " + std::string(40, 'n') + ",MX", "TO  Two Words ,  MDEST  "});
  ASSERT_EQ(c.to_rules.size(), 4u);
  EXPECT_EQ(c.to_rules[0].name, "SYSOP");
  EXPECT_EQ(c.to_rules[0].destination, "MC:\\FIDO\\SYSOP");
  EXPECT_EQ(c.to_rules[1].name, "SYSOP");
  EXPECT_EQ(c.to_rules[1].destination, "");
  EXPECT_EQ(c.to_rules[2].name, std::string(36, 'N'));
  EXPECT_EQ(c.to_rules[3].name, "TWO WORDS");
  EXPECT_EQ(c.to_rules[3].destination, "MDEST");
  ASSERT_EQ(c.from_rules.size(), 1u);
  // Leading commas are skipped for the name; the destination follows the first comma.
  EXPECT_EQ(c.from_rules[0].name, "ROBOT");
  EXPECT_EQ(c.from_rules[0].destination, AS_WRITTEN(",Robot , KILL", ",ROBOT , KILL"));
}

TEST(ConfigLine, AddressRules) {
  MoverConfig c = parse({"TOADDR 2:5020/7.3,MPOINT", "TOADDR 5020/7,MNOZONE", "FROMADDR junk!,MJ",
                         "FROMADDR 2:70000/1,MWRAP"});
  ASSERT_EQ(c.to_addr_rules.size(), 2u);
  EXPECT_EQ(c.to_addr_rules[0].address, (FidoAddress{2, 5020, 7, 3}));
  EXPECT_EQ(c.to_addr_rules[0].destination, "MPOINT");
  EXPECT_EQ(c.to_addr_rules[1].address, (FidoAddress{0, 5020, 7, 0}));
  ASSERT_EQ(c.from_addr_rules.size(), 2u);
  EXPECT_EQ(c.from_addr_rules[0].address, (FidoAddress{0, 0, 0, 0}));
  EXPECT_EQ(c.from_addr_rules[1].address.net, static_cast<std::int16_t>(70000 & 0xFFFF));
}

TEST(ConfigLine, SwitchesAcceptOnlyYesAndLaterLinesWin) {
  struct Case {
    std::initializer_list<std::string> lines;
    bool move;
  } cases[] = {
      {{"MOVE yes"}, true},
      {{"MOVE Y"}, false},
      {{"MOVE YES", "MOVE "}, false},
      {{"MOVE YES", "MOVE"}, true},  // no blank: the line is ignored
      {{"MOVE YES;comment"}, true},
      {{"MOVE YES please"}, false},
  };
  for (const Case& k : cases) {
    MoverConfig c = parse(k.lines);
    EXPECT_EQ(c.move_found, k.move) << *k.lines.begin();
  }
  MoverConfig c = parse({"USELASTREAD YES", "UNSENT yes", "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL Yes",
                         "LOG first.log", "LOG second.log", "SKIP_DAMAGED yes"});
  EXPECT_TRUE(c.use_last_read);
  EXPECT_TRUE(c.mark_unsent);
  EXPECT_TRUE(c.dont_touch_local_unsent);
  EXPECT_TRUE(c.skip_damaged);
  EXPECT_EQ(c.log_name, AS_WRITTEN("second.log", "SECOND.LOG"));
  EXPECT_FALSE(parse({"SKIP_DAMAGED Y"}).skip_damaged);
  EXPECT_FALSE(parse({}).skip_damaged);
  // SYNC is on unless switched off with NO.
  EXPECT_TRUE(parse({}).sync);
  EXPECT_FALSE(parse({"SYNC no"}).sync);
  EXPECT_TRUE(parse({"SYNC NO", "SYNC OFF"}).sync);
  EXPECT_TRUE(parse({"SYNC NO", "SYNC YES"}).sync);
}

// MSG_HIGHWATER: YES and NO for every *.MSG area as before; *.MSG area
// identifiers name areas (other words are left out, and a value naming no
// area switches it off); a named area is found however its path is spelt.
TEST(ConfigLine, MsgHighWaterIsAllAreasOrTheAreasNamed) {
  struct Case {
    std::initializer_list<std::string> lines;
    bool all;
    std::vector<std::string> areas;
  } cases[] = {
      {{"MSG_HIGHWATER YES"}, true, {}},
      {{"MSG_HIGHWATER YES", "MSG_HIGHWATER NO"}, false, {}},
      {{"MSG_HIGHWATER YES", "MSG_HIGHWATER MAYBE"}, false, {}},
      {{"MSG_HIGHWATER Mout/a m./out2", "MSG_HIGHWATER Jj/jam Mc:\\third"}, false,
       {AS_WRITTEN("Mout/a", "MOUT/A"), AS_WRITTEN("m./out2", "M./OUT2"), AS_WRITTEN("Mc:\\third", "MC:\\THIRD")}},
      {{"MSG_HIGHWATER YES", "MSG_HIGHWATER M/out"}, true, {"M/out"}},
      {{"MSG_HIGHWATER M"}, false, {}},
      {{"MSG_HIGHWATER YES", "MSG_HIGHWATER FALSE"}, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(*k.lines.begin());
    MoverConfig c = parse(k.lines);
    EXPECT_EQ(c.msg_high_water, k.all);
    std::vector<std::string> areas;
    for (const ShortString& a : c.msg_high_water_areas) areas.push_back(a.str());
    if (k.areas.size() == 1 && k.areas[0] == "M/out") {
      EXPECT_EQ(areas, std::vector<std::string>{AS_WRITTEN("M/out", "M/OUT")});
    } else {
      EXPECT_EQ(areas, k.areas);
    }
  }
  platform::set_env(nullptr);
  apply_msg_high_water(parse({"MSG_HIGHWATER M/var/spool/OUT"}));
  EXPECT_TRUE(msg_high_water_at("/var/spool/OUT\\"));
  EXPECT_TRUE(msg_high_water_at("\\var\\spool\\out\\"));
  EXPECT_TRUE(msg_high_water_at("/var/spool/x/../out/"));
  EXPECT_FALSE(msg_high_water_at("/var/spool/OUT2\\"));
  EXPECT_FALSE(msg_high_water_at("/var/spool\\"));
  apply_msg_high_water(parse({"MSG_HIGHWATER YES"}));
  EXPECT_TRUE(msg_high_water_at("/anywhere\\"));
  apply_msg_high_water(parse({}));
  EXPECT_FALSE(msg_high_water_at("/var/spool/OUT\\"));
}

TEST(ConfigLine, UserNumber) {
  struct Case {
    const char* line;
    std::int32_t value;
  } cases[] = {
      {"USERNUMBER 12", 12},        {"USERNUMBER $1f", 31},        {"USERNUMBER -7", -7},
      {"USERNUMBER 12abc", 0},      {"USERNUMBER 99999999999", 0}, {"USERNUMBER ", 0},
      {"USERNUMBER 2147483647", 2147483647},
  };
  for (const Case& k : cases) EXPECT_EQ(parse({k.line}).user_number, k.value) << k.line;
}

TEST(ConfigLine, PriorityWords) {
  MoverConfig c = parse({"PRIORITY to  from"});
  EXPECT_EQ(c.priority[0], "TO");
  EXPECT_EQ(c.priority[1], "FROM");
  EXPECT_EQ(c.priority[2], "");
  c = parse({"PRIORITY A B C D E FILTER G"});
  EXPECT_EQ(c.priority[5], "FILTER");  // six words; a seventh has no place
  c = parse({"PRIORITY A B C D E F", "PRIORITY NOT_TOUCHXYZ"});
  EXPECT_EQ(c.priority[0], "NOT_TOUCH");  // cut to 9 characters
  EXPECT_EQ(c.priority[5], "");           // each line replaces all six
  c = parse({"PRIORITY TO", "PRIORITY "});
  EXPECT_EQ(c.priority[0], "");
}

TEST(ConfigLine, CodePage866LettersAreUpperCased) {
  // 0xA0 ('a' in code page 866) becomes 0x80; 0xE0 becomes 0x90; 0xF1 becomes 0xF0.
  MoverConfig c = parse({"NOT_TOUCH \xA0\xE0\xF1"});
  ASSERT_EQ(c.not_touch_names.size(), 1u);
  EXPECT_EQ(c.not_touch_names[0], "\x80\x90\xF0");
}

TEST(ConfigLine, ListsStopAtTheirLimitAndRememberTheOverflow) {
  MoverConfig c;
  for (int i = 0; i < 101; ++i) parse_config_line(ShortString("TO N" + std::to_string(i) + ",MX"), c);
  EXPECT_EQ(c.to_rules.size(), 100u);
  ASSERT_EQ(c.overflowed.size(), 1u);
  EXPECT_STREQ(c.overflowed[0], "TO");
}

TEST(ConfigLine, FilterLinesAndTheFirstThatDoesNotParse) {
  MoverConfig c = parse({"; line 1", "FILTER subject|areafix;comment,MNOT", "FILTER TONAME=SYSOP,MX",
                         "FILTER NOT,MY", "filter\tprivate ,  kill", "FILTER"});
  ASSERT_EQ(c.filter_rules.size(), 2u);
  EXPECT_EQ(c.filter_rules[0].expression, "TONAME=SYSOP");
  EXPECT_EQ(c.filter_rules[0].destination, "MX");
  EXPECT_EQ(c.lines_read, 6);
  // Line 2 fails first (the ';' starts a comment inside a FILTER value too,
  // so no destination is left); line 4 fails as well and does not replace it.
  EXPECT_EQ(c.bad_filter_line, 2);
  EXPECT_EQ(c.bad_filter.expected, "\",\" and a destination expected");
  EXPECT_EQ(c.bad_filter.rest, "");
  EXPECT_EQ(c.filter_rules[1].expression, "PRIVATE");
  EXPECT_EQ(c.filter_rules[1].destination, AS_WRITTEN("kill", "KILL"));

  MoverConfig many;
  for (int i = 0; i < 101; ++i) parse_config_line(ShortString("FILTER PRIVATE,MX"), many);
  EXPECT_EQ(many.filter_rules.size(), 100u);
  ASSERT_EQ(many.overflowed.size(), 1u);
  EXPECT_STREQ(many.overflowed[0], "FILTER");
}

TEST(ConfigLine, DupeFileTakesAPathAndANumberOfEntries) {
  struct Case {
    const char* line;
    const char* path;
    std::int32_t entries;
  } cases[] = {
      {"DUPEFILE /var/spool/ftn/q.dup", AS_WRITTEN("/var/spool/ftn/q.dup", "/VAR/SPOOL/FTN/Q.DUP"),
       kDefaultDupeEntries},
      {"DUPEFILE /var/spool/ftn/q.dup   20000 ",
       AS_WRITTEN("/var/spool/ftn/q.dup", "/VAR/SPOOL/FTN/Q.DUP"), 20000},
      {"DUPEFILE /var/my dupes", AS_WRITTEN("/var/my dupes", "/VAR/MY DUPES"), kDefaultDupeEntries},
      {"DUPEFILE q.dup 99999999999", AS_WRITTEN("q.dup", "Q.DUP"), 0},  // refused at validation
      {"DUPEFILE 500", "500", kDefaultDupeEntries},
  };
  for (const Case& k : cases) {
    MoverConfig c = parse({k.line});
    EXPECT_EQ(c.dupe_file, k.path) << k.line;
    EXPECT_EQ(c.dupe_entries, k.entries) << k.line;
  }
  EXPECT_TRUE(parse({"NETMAIL MX"}).dupe_file.empty());  // off unless configured
}

// Every keyword the reader knows is one it recognises, and the report says
// which; an unknown or indented line has none.
TEST(ConfigLine, TheReportNamesTheKeywordRecognised) {
  for (const char* keyword : known_keywords()) {
    MoverConfig c;
    ConfigLineReport report;
    parse_config_line(ShortString(std::string(keyword) + " x,y"), c, &report);
    ASSERT_NE(report.keyword, nullptr) << keyword;
    EXPECT_STREQ(report.keyword, keyword);
  }
  MoverConfig c;
  ConfigLineReport report;
  parse_config_line(ShortString(" NETMAIL MX"), c, &report);
  EXPECT_EQ(report.keyword, nullptr);
  EXPECT_EQ(report.text, " NETMAIL MX");
  parse_config_line(ShortString("to  Sysop Jr ,MX ; comment"), c, &report);
  EXPECT_STREQ(report.keyword, "TO");
  EXPECT_EQ(report.key, "SYSOP JR");
  EXPECT_EQ(report.destination, "MX");
  EXPECT_TRUE(report.has_comma && report.listed);
}

TEST(ConfigLine, BinaryAndUnknownLinesAreIgnored) {
  MoverConfig c = parse({std::string("\x00\x01\x02 NETMAIL", 11), "XYZZY 1", "", ";NETMAIL MA"});
  EXPECT_TRUE(c.netmail_areas.empty());
}

}  // namespace
}  // namespace qv
