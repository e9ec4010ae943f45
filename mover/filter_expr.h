// FILTER expressions: tests on a message's names, subject, addresses, text,
// control lines and attributes, joined by AND, OR, NOT and parentheses.
//
//   expr   := term { OR term }
//   term   := factor { AND factor }
//   factor := NOT factor | "(" expr ")" | test
//   test   := NAMEVAR "=" pattern | NAMEVAR "|" text
//           | ADDRVAR "=" nodepattern
//           | TEXTVAR "|" text
//           | FLAG | FLAG "=" TRUE | FLAG "=" FALSE
//           | LOCAL | LOCAL "=" TRUE | LOCAL "=" FALSE
//
// NAMEVAR is TONAME, FROMNAME or SUBJECT; ADDRVAR is TOADDR or FROMADDR;
// TEXTVAR is TEXT (the lines of the text that do not begin with SOH) or
// KLUDGES (the lines that do, without the SOH); FLAG names one attribute
// code. LOCAL is TOLOCALAKA or FROMLOCALAKA (the recipient's or sender's
// address is one of the node's own, from ADDRESS) or TOLOCALPOINT or
// FROMLOCALPOINT (it is a point of one of them). A pattern or a text is a word or a double-quoted string; in a
// pattern '*' stands for any run of characters and '?' for one, and the
// whole value must match; '|' asks for the text anywhere in the value. Both
// ignore letter case (Latin letters and the Cyrillic letters of code page
// 866, as names are compared elsewhere). A node pattern is
// zone:net/node.point with each part a number, '*', or digits with '*' and
// '?' inside ("55*" for 55, 550, 5512 ...); without ".point" it means point
// 0. Blanks around operators and parentheses are ignored;
// parentheses nest up to 32 deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mover/action_syntax.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"
#include "support/wildcard.h"

namespace qv {

class MessageBase;

constexpr int kMaxFilterNesting = 32;

// Why a FILTER value was refused: what was expected, and the unread rest of
// the expression from the place where it was expected.
struct FilterError {
  ShortString expected;
  ShortString rest;
};

// The message a filter is evaluated on. Names, subject and addresses are
// the values the other rules see (names cut to 36 characters, the subject
// to 72); the attributes and the text are read from the open message only
// when a test needs them, and the text only once.
class FilterMessage {
 public:
  // open_message may be null: then no attribute is set and the text is
  // empty.
  FilterMessage(const ShortString& to_name, const ShortString& from_name,
                const ShortString& subject, const FidoAddress& dest_address,
                const FidoAddress& orig_address, MessageBase* open_message);

  enum class Name : std::uint8_t { to_name, from_name, subject };
  enum class Address : std::uint8_t { dest, orig };

  // The value upper-cased.
  const ShortString& name(Name which) const;
  const FidoAddress& address(Address which) const;
  bool has_attribute(std::uint32_t code);
  // The node's own addresses (ADDRESS), for TOLOCALAKA and the like; none
  // unless they are given. The list must outlive the message.
  void set_own_addresses(const std::vector<FidoAddress>* own) { own_ = own; }
  // The address (dest or orig) is one of the node's own; is a point of one
  // of them (same zone, net and node, point not 0, and not itself one).
  bool is_local_aka(Address which) const;
  bool is_local_point(Address which) const;

  struct Line {
    std::size_t start;   // offset into text()
    std::size_t length;  // without the SOH of a control line and the line end
    bool control;        // the line began with SOH
  };
  // The whole text upper-cased, and its lines by the line rules of the
  // message text: a line ends at CR or a zero byte, and one LF right behind
  // it goes with it.
  const std::string& text();
  const std::vector<Line>& lines();

 private:
  void load_text();

  ShortString names_[3];
  FidoAddress addresses_[2];
  MessageBase* open_message_;
  const std::vector<FidoAddress>* own_ = nullptr;
  bool text_loaded_ = false;
  std::string text_;
  std::vector<Line> lines_;
};

// A parsed expression.
class FilterExpr {
 public:
  // Parses text; false, with error filled, when it is not an expression.
  bool parse(std::string_view text, FilterError& error);
  // True when the message passes. An expression that was never parsed
  // passes nothing.
  bool matches(FilterMessage& message) const;

 private:
  friend class FilterParser;

  enum class Kind : std::uint8_t {
    any_of,    // OR: true when one operand is
    all_of,    // AND: true when every operand is
    negation,  // NOT
    name_pattern,
    name_contains,
    address_pattern,
    text_contains,
    flag,
    local_aka,    // field: FilterMessage::Address
    local_point,
  };
  struct NodePattern {
    // -1 for '*'; -2 for a number with wildcards in it (wild holds it);
    // otherwise 0 to 65535, compared with the 16 bits stored.
    std::int32_t part[4] = {0, 0, 0, 0};
    std::string wild[4];
  };
  struct Node {
    Kind kind = Kind::flag;
    std::vector<int> operands;  // any_of, all_of, negation
    std::uint8_t field = 0;     // FilterMessage::Name or ::Address; TEXT 0, KLUDGES 1
    std::string value;          // pattern or text, upper-cased
    NodePattern address;
    std::uint32_t flag = 0;     // attribute code
    bool flag_set = true;       // FLAG or FLAG=TRUE: true; FLAG=FALSE: false
  };

  bool evaluate(int node, FilterMessage& message) const;

  std::vector<Node> nodes_;
  int root_ = -1;
};

// One FILTER line.
struct FilterRule {
  ShortString expression;   // as read (upper-cased), for the log
  ShortString destination;  // an area identifier, KILL, or an action list
  FilterExpr filter;
  std::vector<Action> actions;  // what the destination says, read once
};

// Reads the value of a FILTER line: the expression, then the destination:
// after the comma in front of an action list (filter_actions_comma), or
// else after the last comma that is not inside double quotes. False, with
// error filled, when the expression does not parse or no destination
// follows it.
bool parse_filter_rule(const ShortString& value, FilterRule& rule, FilterError& error);

// The FILTER word of one attribute bit ("PRIVATE" for kAttrPrivate), in
// the order of the flag table; nullptr for a bit that has none.
const char* attribute_word(std::uint32_t code);

}  // namespace qv
