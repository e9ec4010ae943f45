/*
 * Turns the expression of a FILTER line into a tree of tests and decides whether a message passes
 * it. parse_filter_rule splits the line and gives the expression to FilterExpr::parse; a
 * recursive-descent parser then appends nodes to one vector, in which operands are held as
 * indexes. matches walks that tree from root_ and asks a FilterMessage for the values. Pattern and
 * text values are upper-cased while parsing and the message's names and text when they are stored,
 * so evaluation compares them as they are. A failed parse leaves no nodes and root_ at -1, which
 * passes nothing.
 */
#include "mover/filter_expr.h"

#include <algorithm>

#include "msgbase/message_base.h"
#include "support/strings.h"

namespace qv {

namespace {

// The kind decides what test() accepts behind the word: '=' or '|' for name, '=' for address, '|'
// for text, and an optional =TRUE or =FALSE for the two local kinds.
enum class VarKind : std::uint8_t { name, address, text, local_aka, local_point };

struct Variable {
  // Must be upper case, because the word read from the expression is folded before it is compared.
  const char* word;
  VarKind kind;
  // Copied into Node::field and cast back by evaluate(), so its meaning depends on kind: a
  // FilterMessage::Name, a FilterMessage::Address, or for text 1 to search control lines and 0 to
  // search the others.
  std::uint8_t field;
};

constexpr Variable kVariables[] = {
    {"TONAME", VarKind::name, static_cast<std::uint8_t>(FilterMessage::Name::to_name)},
    {"FROMNAME", VarKind::name, static_cast<std::uint8_t>(FilterMessage::Name::from_name)},
    {"SUBJECT", VarKind::name, static_cast<std::uint8_t>(FilterMessage::Name::subject)},
    {"TOADDR", VarKind::address, static_cast<std::uint8_t>(FilterMessage::Address::dest)},
    {"FROMADDR", VarKind::address, static_cast<std::uint8_t>(FilterMessage::Address::orig)},
    {"TEXT", VarKind::text, 0},
    {"KLUDGES", VarKind::text, 1},
    // The node's own addresses (ADDRESS): TRUE or FALSE, as a flag.
    {"TOLOCALAKA", VarKind::local_aka, static_cast<std::uint8_t>(FilterMessage::Address::dest)},
    {"FROMLOCALAKA", VarKind::local_aka, static_cast<std::uint8_t>(FilterMessage::Address::orig)},
    {"TOLOCALPOINT", VarKind::local_point, static_cast<std::uint8_t>(FilterMessage::Address::dest)},
    {"FROMLOCALPOINT", VarKind::local_point, static_cast<std::uint8_t>(FilterMessage::Address::orig)},
};

struct Flag {
  const char* word;
  std::uint32_t code;
};

// Read in both directions: the parser goes from word to code, attribute_word from code to word.
constexpr Flag kFlags[] = {
    {"PRIVATE", kAttrPrivate},
    {"CRASH", kAttrCrash},
    {"RECEIVED", kAttrReceived},
    {"SENT", kAttrSent},
    {"FILEATTACH", kAttrFileAttached},
    {"INTRANSIT", kAttrInTransit},
    {"ORPHAN", kAttrOrphan},
    {"KILLSENT", kAttrKillSent},
    {"LOCAL", kAttrLocal},
    {"HOLD", kAttrHold},
    {"FILEREQUEST", kAttrFileRequest},
    {"RECEIPTREQUEST", kAttrReturnReceiptRequest},
    {"ISRECEIPT", kAttrIsReturnReceipt},
    {"AUDITREQUEST", kAttrAuditRequest},
    {"UPDATEREQUEST", kAttrFileUpdateRequest},
};

constexpr const char* kWordOr = "OR";
constexpr const char* kWordAnd = "AND";
constexpr const char* kWordNot = "NOT";
constexpr const char* kWordTrue = "TRUE";
constexpr const char* kWordFalse = "FALSE";

// What the parser expected where it stopped.
constexpr const char* kExpectFactor = "a variable, a flag, NOT or \"(\" expected";
constexpr const char* kExpectEnd = "AND, OR or the end expected";
constexpr const char* kExpectClose = "AND, OR or \")\" expected";
constexpr const char* kExpectNameOperator = "\"=\" or \"|\" expected";
constexpr const char* kExpectEquals = "\"=\" expected";
constexpr const char* kExpectBar = "\"|\" expected";
constexpr const char* kExpectTruth = "TRUE or FALSE expected";
constexpr const char* kExpectPattern = "a pattern expected";
constexpr const char* kExpectText = "a text expected";
constexpr const char* kExpectQuote = "a closing double quote expected";
constexpr const char* kExpectNode = "a node pattern zone:net/node.point expected";
constexpr const char* kTooDeep = "at most 32 nested parentheses allowed";
constexpr const char* kExpectDestination = "\",\" and a destination expected";

// Works byte by byte and keeps the length, so test() and truth() can advance pos_ by the size of
// the folded word. The cast to uint8_t keeps bytes above 127 from turning negative.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upcase_char(static_cast<std::uint8_t>(c)));
  return out;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Folds the first argument alone; b has to be upper case already.
bool same_word(std::string_view a, const char* b) { return folded(a) == b; }

// One part of a node pattern: '*', a number from 0 to 65535, or digits
// with wildcards in them.
bool node_part(std::string_view s, std::int32_t& part, std::string& wild) {
  // Checked first, so that once wildcards are ruled out parse_int_view gets a plain number. "*"
  // gives -1, "55*" gives -2 with the pattern kept in wild, and "55" gives 55.
  if (!is_address_part_pattern(s)) return false;
  if (s == "*") {
    part = -1;
  } else if (s.find_first_of("*?") != std::string_view::npos) {
    part = -2;
    wild.assign(s);
  } else {
    part = parse_int_view(s);
  }
  return true;
}


}  // namespace

// ---------------------------------------------------------------- FilterMessage

FilterMessage::FilterMessage(const ShortString& to_name, const ShortString& from_name,
                             const ShortString& subject, const FidoAddress& dest_address,
                             const FidoAddress& orig_address, MessageBase* open_message)
    : names_{upper_case(to_name), upper_case(from_name), upper_case(subject)},
      addresses_{dest_address, orig_address},
      open_message_(open_message) {}

// The enum value is the array index, so the order of Name has to match the order in which the
// constructor fills names_.
const ShortString& FilterMessage::name(Name which) const {
  return names_[static_cast<std::size_t>(which)];
}

const FidoAddress& FilterMessage::address(Address which) const {
  return addresses_[static_cast<std::size_t>(which)];
}

bool FilterMessage::is_local_aka(Address which) const {
  // Without a list the answer is false, so TOLOCALAKA=FALSE holds for such a message.
  if (own_ == nullptr) return false;
  const FidoAddress& a = address(which);
  return std::find(own_->begin(), own_->end(), a) != own_->end();
}

bool FilterMessage::is_local_point(Address which) const {
  if (own_ == nullptr) return false;
  const FidoAddress& a = address(which);
  if (a.point == 0 || is_local_aka(which)) return false;
  // With 1:2/3 in the list, 1:2/3.4 is a point of it. If 1:2/3.4 is listed too, the test above has
  // already ruled it out as one of the node's own.
  return std::any_of(own_->begin(), own_->end(), [&a](const FidoAddress& o) {
    return o.zone == a.zone && o.net == a.net && o.node == a.node;
  });
}

bool FilterMessage::has_attribute(std::uint32_t code) {
  return open_message_ != nullptr && open_message_->has_attribute(code);
}

const std::string& FilterMessage::text() {
  load_text();
  return text_;
}

const std::vector<FilterMessage::Line>& FilterMessage::lines() {
  load_text();
  return lines_;
}

void FilterMessage::load_text() {
  if (text_loaded_) return;
  // Set before the reading, so a message without a text stream is remembered as empty and not
  // asked again.
  text_loaded_ = true;
  Stream* stream = open_message_ != nullptr ? open_message_->text_stream() : nullptr;
  if (stream == nullptr) return;
  // The whole text, read from its start; whoever reads it next (the copy,
  // the control-line search) seeks for itself.
  const std::int32_t size = stream->size();
  text_.resize(static_cast<std::size_t>(std::max<std::int32_t>(size, 0)));
  stream->seek(0);
  std::size_t done = 0;
  while (done < text_.size()) {
    // The count passed to read has 16 bits, so the text is fetched in pieces: 70000 bytes take
    // reads of 32768, 32768 and 4464.
    const auto want = static_cast<std::uint16_t>(std::min<std::size_t>(text_.size() - done, 32768));
    const std::uint16_t got = stream->read(text_.data() + done, want);
    done += got;
    if (got < want) break;
  }
  // A short read ends the loop early; cutting the string to what arrived keeps the zero bytes of
  // the unread tail from being split into empty lines.
  text_.resize(done);
  for (char& c : text_) c = static_cast<char>(upcase_char(static_cast<std::uint8_t>(c)));

  std::size_t at = 0;
  // For "AB", CR, LF, SOH, "C", CR the loop stores {0, 2, false} and {5, 1, true}. The CR at the
  // end only closes its line; no empty line is added behind it. The offsets stay valid because
  // text_ is not changed after this.
  while (at < text_.size()) {
    std::size_t end = at;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\0') ++end;
    const bool control = text_[at] == kSoh;
    const std::size_t start = control ? at + 1 : at;
    lines_.push_back(Line{start, end > start ? end - start : 0, control});
    at = end;
    if (at < text_.size()) {
      ++at;  // the CR or zero
      if (at < text_.size() && text_[at] == '\n') ++at;
    }
  }
}

// ---------------------------------------------------------------- parsing

class FilterParser {
 public:
  FilterParser(std::string_view text, FilterExpr& out, FilterError& error)
      : text_(text), out_(out), error_(error) {}

  // root_ is set only when the whole text was used up. "SENT CRASH" reads SENT as a complete
  // expression, then fails at CRASH because no AND or OR joins them.
  bool parse() {
    int root = -1;
    if (!expr(root)) return false;
    skip_blanks();
    if (pos_ < text_.size()) return fail(kExpectEnd, pos_);
    out_.root_ = root;
    return true;
  }

 private:
  using Kind = FilterExpr::Kind;
  using Node = FilterExpr::Node;

  // Returns false so that callers can report and leave in one statement. The position is clamped
  // because substr throws when it starts beyond the end.
  bool fail(const char* expected, std::size_t at) {
    error_.expected = expected;
    error_.rest = ShortString(text_.substr(std::min(at, text_.size())));
    return false;
  }

  // Only the space counts as a blank; a tab is not skipped.
  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // The name (letters, digits, '_') at the position; empty when there is none.
  std::string_view peek_name() const {
    std::size_t end = pos_;
    while (end < text_.size() && is_name_char(text_[end])) ++end;
    return text_.substr(pos_, end - pos_);
  }

  // Returns an index and not a pointer, since the vector may move its nodes as it grows. Operands
  // are added before the node that joins them, so an operand's index is lower than its parent's.
  int add(Node node) {
    out_.nodes_.push_back(std::move(node));
    return static_cast<int>(out_.nodes_.size() - 1);
  }

  // Reads operands joined by `word` (OR or AND) with `operand` into one node.
  template <typename Operand>
  bool joined(const char* word, Kind kind, int& node, Operand operand) {
    int first = -1;
    if (!(this->*operand)(first)) return false;
    Node joined_node;
    joined_node.kind = kind;
    joined_node.operands.push_back(first);
    for (;;) {
      skip_blanks();
      std::string_view name = peek_name();
      // Any other word stays unread for the caller: an OR met while joining with AND ends the
      // term, and expr() picks it up. The whole name is compared, so ORPHAN is not taken for OR.
      if (name.empty() || !same_word(name, word)) break;
      pos_ += name.size();
      int next = -1;
      if (!(this->*operand)(next)) return false;
      joined_node.operands.push_back(next);
    }
    // A single operand is passed up as it is, so parentheses and terms without a joining word add
    // no node.
    node = joined_node.operands.size() == 1 ? first : add(std::move(joined_node));
    return true;
  }

  // Using term as the operand of OR makes AND bind tighter. "SENT OR CRASH AND LOCAL" stores SENT
  // as 0, CRASH as 1, LOCAL as 2, the AND of 1 and 2 as 3, and the OR of 0 and 3 as 4, which
  // becomes the root.
  bool expr(int& node) { return joined(kWordOr, Kind::any_of, node, &FilterParser::term); }
  bool term(int& node) { return joined(kWordAnd, Kind::all_of, node, &FilterParser::factor); }

  bool factor(int& node) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      // Tested before the parenthesis is taken, so 32 may be open at once and the 33rd is refused
      // with the error pointing at it.
      if (depth_ == kMaxFilterNesting) return fail(kTooDeep, pos_);
      ++pos_;
      ++depth_;
      if (!expr(node)) return false;
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != ')') return fail(kExpectClose, pos_);
      ++pos_;
      // Reached only on success; a failure abandons the whole parse, so depth_ need not be
      // restored there.
      --depth_;
      return true;
    }
    std::string_view name = peek_name();
    if (!name.empty() && same_word(name, kWordNot)) {
      pos_ += name.size();
      Node negation;
      negation.kind = Kind::negation;
      int operand = -1;
      // Calls itself and not expr(), so NOT covers just the next factor: "NOT SENT AND LOCAL"
      // means (NOT SENT) AND LOCAL, and NOT may be repeated.
      if (!factor(operand)) return false;
      negation.operands.push_back(operand);
      node = add(std::move(negation));
      return true;
    }
    return test(node);
  }

  bool test(int& node) {
    const std::size_t start = pos_;
    // peek_name takes the longest run of name characters, so a variable or flag must match as a
    // whole word. When there is no name the word is empty, matches neither table and ends in the
    // failure at the bottom.
    const std::string word = folded(peek_name());
    Node t;
    for (const Variable& v : kVariables) {
      if (word != v.word) continue;
      pos_ += word.size();
      t.field = v.field;
      skip_blanks();
      // At the end of the text op is a zero character, which equals no operator, so a missing
      // operator is reported by the same checks as a wrong one.
      const char op = pos_ < text_.size() ? text_[pos_] : '\0';
      switch (v.kind) {
        case VarKind::name:
          if (op != '=' && op != '|') return fail(kExpectNameOperator, pos_);
          ++pos_;
          t.kind = op == '=' ? Kind::name_pattern : Kind::name_contains;
          if (!value(op == '=' ? kExpectPattern : kExpectText, t.value)) return false;
          break;
        case VarKind::address:
          if (op != '=') return fail(kExpectEquals, pos_);
          ++pos_;
          t.kind = Kind::address_pattern;
          if (!node_pattern(t.address)) return false;
          break;
        case VarKind::text:
          if (op != '|') return fail(kExpectBar, pos_);
          ++pos_;
          t.kind = Kind::text_contains;
          if (!value(kExpectText, t.value)) return false;
          break;
        case VarKind::local_aka:
        case VarKind::local_point:
          t.kind = v.kind == VarKind::local_aka ? Kind::local_aka : Kind::local_point;
          // Goes back to right behind the word, undoing the skipped blanks, because truth() looks
          // for the '=' itself and returns to where it started when there is none.
          pos_ = start + word.size();
          if (!truth(t)) return false;
          break;
      }
      node = add(std::move(t));
      return true;
    }
    for (const Flag& f : kFlags) {
      if (word != f.word) continue;
      pos_ += word.size();
      t.kind = Kind::flag;
      t.flag = f.code;
      if (!truth(t)) return false;
      node = add(std::move(t));
      return true;
    }
    return fail(kExpectFactor, start);
  }

  // Behind a flag (or a test of the node's addresses): "=TRUE", "=FALSE"
  // or nothing, which means TRUE.
  bool truth(Node& t) {
    // Kept so that without an '=' nothing is consumed and flag_set stays at its default, true.
    const std::size_t after = pos_;
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '=') {
      pos_ = after;
      return true;
    }
    ++pos_;
    skip_blanks();
    const std::string word = folded(peek_name());
    if (word == kWordTrue) {
      t.flag_set = true;
    } else if (word == kWordFalse) {
      t.flag_set = false;
    } else {
      return fail(kExpectTruth, pos_);
    }
    pos_ += word.size();
    return true;
  }

  // A word (up to a blank or a parenthesis) or a double-quoted string,
  // upper-cased.
  bool value(const char* expected, std::string& out) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      // Quotes let a value hold blanks and parentheses. There is no escape: the next double quote
      // closes the string, and a missing one is reported at the opening quote.
      std::size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) return fail(kExpectQuote, pos_);
      out = folded(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return true;
    }
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '(' && text_[end] != ')') ++end;
    if (end == pos_) return fail(expected, pos_);
    out = folded(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  bool node_pattern(FilterExpr::NodePattern& pattern) {
    skip_blanks();
    const std::size_t start = pos_;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '(' && text_[end] != ')') ++end;
    std::string_view s = text_.substr(start, end - start);
    const std::size_t colon = s.find(':');
    const std::size_t slash = s.find('/', colon == std::string_view::npos ? 0 : colon);
    const std::size_t dot = s.find('.', slash == std::string_view::npos ? 0 : slash);
    // The order matters: the colon and slash are confirmed before their positions are used to cut
    // the parts.
    bool ok = colon != std::string_view::npos && slash != std::string_view::npos &&
              node_part(s.substr(0, colon), pattern.part[0], pattern.wild[0]) &&
              node_part(s.substr(colon + 1, slash - colon - 1), pattern.part[1], pattern.wild[1]);
    if (ok && dot == std::string_view::npos) {
      ok = node_part(s.substr(slash + 1), pattern.part[2], pattern.wild[2]);
      pattern.part[3] = 0;
    } else if (ok) {
      ok = node_part(s.substr(slash + 1, dot - slash - 1), pattern.part[2], pattern.wild[2]) &&
           node_part(s.substr(dot + 1), pattern.part[3], pattern.wild[3]);
    }
    if (!ok) return fail(kExpectNode, start);
    // pos_ moves only once all the parts are good; an error shows the pattern from its start.
    pos_ = end;
    return true;
  }

  // A view, so the caller's text must outlive the parser; the nodes copy what they keep.
  std::string_view text_;
  // The first unread character. A parsing step that succeeds leaves it behind what it consumed.
  std::size_t pos_ = 0;
  int depth_ = 0;
  FilterExpr& out_;
  FilterError& error_;
};

bool FilterExpr::parse(std::string_view text, FilterError& error) {
  // Clearing first lets one object parse again; clearing after a failure drops the nodes added
  // before the error.
  nodes_.clear();
  root_ = -1;
  FilterParser parser(text, *this, error);
  if (parser.parse()) return true;
  nodes_.clear();
  root_ = -1;
  return false;
}

// ---------------------------------------------------------------- evaluation

bool FilterExpr::matches(FilterMessage& message) const {
  return root_ >= 0 && evaluate(root_, message);
}

// AND and OR stop at the first operand that settles them. In "SENT AND TEXT|HELLO" a message that
// was not sent is refused without its text being loaded, so cheap tests are best written first.
bool FilterExpr::evaluate(int index, FilterMessage& message) const {
  const Node& n = nodes_[static_cast<std::size_t>(index)];
  switch (n.kind) {
    case Kind::any_of:
      return std::any_of(n.operands.begin(), n.operands.end(),
                         [&](int o) { return evaluate(o, message); });
    case Kind::all_of:
      return std::all_of(n.operands.begin(), n.operands.end(),
                         [&](int o) { return evaluate(o, message); });
    case Kind::negation:
      return !evaluate(n.operands[0], message);
    case Kind::name_pattern:
      return wildcard_match(n.value, message.name(static_cast<FilterMessage::Name>(n.field)).view());
    case Kind::name_contains:
      return message.name(static_cast<FilterMessage::Name>(n.field)).view().find(n.value) !=
             std::string_view::npos;
    case Kind::address_pattern: {
      const FidoAddress& a = message.address(static_cast<FilterMessage::Address>(n.field));
      const std::int16_t parts[4] = {a.zone, a.net, a.node, a.point};
      for (int i = 0; i < 4; ++i) {
        if (n.address.part[i] == -2) {
          if (!address_part_matches(n.address.wild[i], parts[i])) return false;
        } else if (n.address.part[i] >= 0 &&
                   n.address.part[i] != static_cast<std::uint16_t>(parts[i])) {
          return false;
        }
      }
      return true;
    }
    case Kind::text_contains: {
      const bool control = n.field == 1;
      std::string_view text = message.text();
      for (const FilterMessage::Line& line : message.lines()) {
        // Each line is searched by itself, so a value cannot match across a line end. The substr
        // is taken of a view and copies nothing.
        if (line.control == control &&
            text.substr(line.start, line.length).find(n.value) != std::string_view::npos) {
          return true;
        }
      }
      return false;
    }
    case Kind::flag:
      // Compared with the wanted state, so SENT=FALSE passes exactly when the attribute is not
      // set.
      return message.has_attribute(n.flag) == n.flag_set;
    case Kind::local_aka:
      return message.is_local_aka(static_cast<FilterMessage::Address>(n.field)) == n.flag_set;
    case Kind::local_point:
      return message.is_local_point(static_cast<FilterMessage::Address>(n.field)) == n.flag_set;
  }
  return false;
}

// ---------------------------------------------------------------- FILTER lines

bool parse_filter_rule(const ShortString& value, FilterRule& rule, FilterError& error) {
  const std::size_t comma = filter_actions_comma(value.view());
  // Without a comma the whole value is taken as the expression and the destination stays empty.
  // The expression is parsed first, so its error is the one reported when both are wrong.
  rule.expression = trim(comma == std::string::npos ? value : value.substr(0, comma));
  rule.destination = comma == std::string::npos ? ShortString() : trim(value.substr(comma + 1));
  if (!rule.filter.parse(rule.expression.view(), error)) return false;
  if (rule.destination.empty()) {
    error.expected = kExpectDestination;
    error.rest = ShortString();
    return false;
  }
  return true;
}

const char* attribute_word(std::uint32_t code) {
  // Compares the whole code, so several bits combined find no word.
  for (const Flag& flag : kFlags) {
    if (flag.code == code) return flag.word;
  }
  return nullptr;
}

}  // namespace qv
