/*
 * Turns the action part of a rule into a list of Action values, and such values back into text.
 * parse_actions first decides whether the text is an action list or a plain destination of the old
 * form; a list goes to ActionParser, which moves one position through two views of the same text,
 * upper-cased for words and separators and as written for names and texts. The first error stops
 * the parser and records what was expected and what text was left. The remaining functions find
 * where the actions of a filter line begin and answer questions about a parsed list.
 */
#include "mover/action_syntax.h"

#include "support/strings.h"

namespace qv {

namespace {

// takes_arguments settles what a bare word at the end of the text means: "KILL" alone is an
// action, but "COPY" alone is a destination of that name.
struct WordKind {
  const char* word;
  ActionKind kind;
  bool takes_arguments;
};

// Serves both parsing and printing. The words must be in upper case, since they are compared with
// upper-cased text; a new kind also needs its case in ActionParser::one and in describe_action.
constexpr WordKind kWords[] = {
    {"COPY", ActionKind::copy, true},     {"MOVE", ActionKind::move, true},
    {"KILL", ActionKind::kill, false},    {"LOG", ActionKind::log, true},
    {"EXEC", ActionKind::exec, true},     {"REMAP", ActionKind::remap, true},
    {"BOUNCE", ActionKind::bounce, true}, {"CONTINUE", ActionKind::go_on, false},
};

constexpr const char* kExpectAction =
    "an action word (COPY, MOVE, KILL, LOG, EXEC, REMAP, BOUNCE, CONTINUE) expected";
constexpr const char* kExpectArea = "an area identifier expected";
constexpr const char* kExpectText = "a text expected";
constexpr const char* kExpectQuote = "a closing double quote expected";
constexpr const char* kExpectProgram = "a program expected";
constexpr const char* kExpectName = "a name (or *) expected";
constexpr const char* kExpectAddress = "an address zone:net/node[.point] (or *) expected";
constexpr const char* kExpectComma = "\",\" and the next action expected";
constexpr const char* kExpectSeconds = "a time limit of 1 to 3600 seconds expected";

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The word kind the text at `at` begins with (a word ends at a blank, a
// comma or the end), or null.
const WordKind* word_at(std::string_view upper, std::size_t at, std::size_t& end) {
  // `end` is set even when no word matches. The whole word is compared, so "KILLER" is not KILL.
  end = at;
  while (end < upper.size() && upper[end] != ' ' && upper[end] != ',') ++end;
  const std::string_view word = upper.substr(at, end - at);
  for (const WordKind& w : kWords) {
    if (word == w.word) return &w;
  }
  return nullptr;
}

// True when the text at `at` (blanks skipped) starts an action: its word,
// then a blank or a comma, or nothing behind a word without arguments.
bool action_starts(std::string_view upper, std::size_t at) {
  while (at < upper.size() && upper[at] == ' ') ++at;
  std::size_t end = 0;
  const WordKind* w = word_at(upper, at, end);
  if (w == nullptr) return false;
  // Anything behind the word, even a comma, makes it an action: "COPY," is taken as a list, and
  // the parser then complains of the missing area.
  if (end == upper.size()) return !w->takes_arguments;
  return true;
}

// Each reader leaves pos_ just behind what it took. After a failure pos_ marks the place the error
// text starts from.
class ActionParser {
 public:
  // Both views must share positions, so a raw text of another length is ignored and the
  // upper-cased one used for both. The parser only refers to the texts and the error, which must
  // outlive it.
  ActionParser(std::string_view upper, std::string_view raw, ActionError& error,
               bool areas_as_written)
      : upper_(upper),
        raw_(raw.size() == upper.size() ? raw : upper),
        error_(error),
        areas_as_written_(areas_as_written) {}

  // A comma must be followed by another action: "KILL," fails in the second round with no word
  // left.
  bool parse(std::vector<Action>& actions) {
    for (;;) {
      Action action;
      if (!one(action)) return false;
      actions.push_back(std::move(action));
      skip_blanks();
      if (at_end()) return true;
      if (upper_[pos_] != ',') return fail(kExpectComma);
      ++pos_;
    }
  }

 private:
  // Returns false so that callers can report and leave in one statement. The position is limited
  // to the length because substr throws beyond it.
  bool fail(const char* expected) {
    error_.expected = expected;
    error_.rest = ShortString(upper_.substr(std::min(pos_, upper_.size())));
    return false;
  }
  void skip_blanks() {
    while (pos_ < upper_.size() && upper_[pos_] == ' ') ++pos_;
  }
  bool at_end() const { return pos_ >= upper_.size(); }
  bool at_separator() const { return at_end() || upper_[pos_] == ','; }

  // One word or one quoted text; `raw_case` picks the bytes as written.
  // False (error not set) when there is none here; a quote left open sets
  // the error and `broken`.
  bool item(std::string& out, bool raw_case, bool& broken) {
    broken = false;
    skip_blanks();
    if (at_separator()) return false;
    // Quotes and separators are looked up in upper_, while the bytes are taken from the chosen
    // view at the same positions.
    const std::string_view from = raw_case ? raw_ : upper_;
    out.clear();
    if (upper_[pos_] == '"') {
      std::size_t i = pos_ + 1;
      for (;;) {
        if (i >= upper_.size()) {
          broken = true;
          // pos_ still stands on the opening quote, so the error shows the text from there.
          return fail(kExpectQuote);
        }
        if (upper_[i] == '"') {
          // A doubled quote stands for one quote: "say ""hi""" gives say "hi".
          if (i + 1 < upper_.size() && upper_[i + 1] == '"') {
            out += '"';
            i += 2;
            continue;
          }
          break;
        }
        out += from[i++];
      }
      pos_ = i + 1;
      return true;
    }
    std::size_t end = pos_;
    while (end < upper_.size() && upper_[end] != ' ' && upper_[end] != ',') ++end;
    out.assign(from.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // When a quote was left open its error is already set and must not be replaced by `expected`.
  bool required(std::string& out, bool raw_case, const char* expected) {
    bool broken = false;
    if (item(out, raw_case, broken)) return true;
    return broken ? false : fail(expected);
  }

  bool area(ShortString& out) {
    std::string text;
    if (!required(text, areas_as_written_, kExpectArea)) return false;
    out = ShortString(text);
    return true;
  }

  bool one(Action& action) {
    skip_blanks();
    std::size_t end = 0;
    const WordKind* w = word_at(upper_, pos_, end);
    if (w == nullptr) return fail(kExpectAction);
    pos_ = end;
    action.kind = w->kind;
    switch (w->kind) {
      case ActionKind::copy:
      case ActionKind::move:
        return area(action.area);
      case ActionKind::kill:
      case ActionKind::go_on:
        return true;
      case ActionKind::log: {
        skip_blanks();
        // Text behind the closing quote is not taken here; parse then reports the missing comma.
        if (!at_end() && upper_[pos_] == '"') return required(action.text, true, kExpectText);
        // Unquoted: the rest of the action.
        std::size_t stop = pos_;
        while (stop < upper_.size() && upper_[stop] != ',') ++stop;
        // Blanks before the comma are dropped: LOG moved on , KILL gives the text "moved on". A
        // text that contains a comma has to be quoted.
        std::size_t last = stop;
        while (last > pos_ && upper_[last - 1] == ' ') --last;
        if (last == pos_) return fail(kExpectText);
        action.text.assign(raw_.substr(pos_, last - pos_));
        pos_ = stop;
        return true;
      }
      case ActionKind::bounce:
        return required(action.text, true, kExpectText) && area(action.area);
      case ActionKind::exec: {
        std::string word;
        if (!required(word, true, kExpectProgram)) return false;
        if (is_digits(word)) {
          const std::size_t at = pos_ - word.size();
          // The length is tested first, so std::stoi sees at most four digits and cannot overflow:
          // 99999 is refused by its length, 0 by its value.
          if (word.size() > 4 || std::stoi(word) < 1 || std::stoi(word) > kMaxExecSeconds) {
            pos_ = at;
            return fail(kExpectSeconds);
          }
          action.seconds = std::stoi(word);
          // Only the first word can be the time limit; in EXEC 60 7 the program is 7.
          if (!required(word, true, kExpectProgram)) return false;
        }
        action.words.push_back(word);
        bool broken = false;
        while (item(word, true, broken)) action.words.push_back(word);
        // The loop ends both at a separator and at an open quote; only the latter is an error.
        return !broken;
      }
      case ActionKind::remap: {
        std::string name;
        if (!required(name, true, kExpectName)) return false;
        action.keep_name = name == "*";
        if (!action.keep_name) action.name = name;
        // Blanks are skipped before the position is noted, so that a refused address is shown from
        // its first character.
        const std::size_t address_at = (skip_blanks(), pos_);
        std::string address;
        if (!required(address, false, kExpectAddress)) return false;
        action.keep_address = address == "*";
        if (!action.keep_address) {
          // A new address names its zone: the message may come from any.
          FidoAddress parsed;
          // Zone, net and node must be written out: 2:5020/1 is taken, 5020/1 is refused.
          if (address.find(':') == std::string::npos || address.find('/') == std::string::npos ||
              !parse_address(ShortString(address), parsed) || parsed.zone == 0) {
            pos_ = address_at;
            return fail(kExpectAddress);
          }
          action.address = parsed;
        }
        bool broken = false;
        std::string target;
        // The area is optional. Left empty, it makes ActionRunner::store write into the scanned
        // area.
        if (item(target, areas_as_written_, broken)) action.area = ShortString(target);
        return !broken;
      }
    }
    return fail(kExpectAction);
  }

  std::string_view upper_;
  std::string_view raw_;
  std::size_t pos_ = 0;
  ActionError& error_;
  bool areas_as_written_;
};

// The reverse of the quote handling in ActionParser::item: quotes inside are doubled.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string word_or_quoted(std::string_view text) {
  // An empty text is quoted too, as it would otherwise vanish from the printed action.
  if (!text.empty() && text.find_first_of(" ,\"") == std::string_view::npos) return std::string(text);
  return quoted(text);
}

}  // namespace

// Built on the first call and kept; the pointers stay valid because they point to the literals in
// kWords.
const std::vector<const char*>& action_words() {
  static const std::vector<const char*> kList = [] {
    std::vector<const char*> list;
    for (const WordKind& w : kWords) list.push_back(w.word);
    return list;
  }();
  return kList;
}

const char* action_word(ActionKind kind) {
  for (const WordKind& w : kWords) {
    if (w.kind == kind) return w.word;
  }
  return "";
}

bool is_action_list(std::string_view upper) { return action_starts(upper, 0); }

// Blanks around the word and its case do not matter, but the whole text must be the word: " kill "
// counts, "KILLFILE" does not.
bool is_kill_destination(std::string_view destination) {
  return upper_case(trim(ShortString(destination))) == action_word(ActionKind::kill);
}

// A text that is no action list cannot fail: all of it, trimmed, becomes one destination. `error`
// is filled in only when the result is false.
bool parse_actions(std::string_view upper, std::string_view raw, std::vector<Action>& actions,
                   ActionError& error, bool areas_as_written) {
  actions.clear();
  if (!is_action_list(upper)) {
    Action action;
    if (is_kill_destination(upper)) {
      action.kind = ActionKind::kill;
    } else {
      action.kind = ActionKind::copy;
      action.follows_move_switch = true;
      action.area = trim(ShortString(upper));
    }
    actions.push_back(action);
    return true;
  }
  ActionParser parser(upper, raw, error, areas_as_written);
  if (parser.parse(actions)) return true;
  // Actions read before the error are dropped, so the caller does not get half a list.
  actions.clear();
  return false;
}

// Returns the first comma outside quotes that an action follows, else the last one outside quotes,
// or npos if there is none. A,B,COPY X,KILL gives 3, and so does A,B,NETMAIL.
std::size_t filter_actions_comma(std::string_view upper) {
  std::size_t last = std::string_view::npos;
  bool quoted_text = false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (upper[i] == '"') quoted_text = !quoted_text;
    if (upper[i] != ',' || quoted_text) continue;
    if (action_starts(upper, i + 1)) return i;
    last = i;
  }
  return last;
}

std::string describe_action(const Action& action) {
  std::string out = action_word(action.kind);
  switch (action.kind) {
    case ActionKind::copy:
    case ActionKind::move:
      out += " " + word_or_quoted(action.area.view());
      break;
    case ActionKind::kill:
    case ActionKind::go_on:
      break;
    case ActionKind::log:
      out += " " + quoted(action.text);
      break;
    case ActionKind::bounce:
      out += " " + quoted(action.text) + " " + word_or_quoted(action.area.view());
      break;
    case ActionKind::exec:
      // The default limit is not printed, so the text shows a number only where it differs from
      // the default.
      if (action.seconds != kDefaultExecSeconds) out += " " + std::to_string(action.seconds);
      for (const std::string& w : action.words) out += " " + word_or_quoted(w);
      break;
    case ActionKind::remap:
      out += " " + (action.keep_name ? std::string("*") : word_or_quoted(action.name));
      out += " " + (action.keep_address ? std::string("*") : format_address(action.address).str());
      if (!action.area.empty()) out += " " + word_or_quoted(action.area.view());
      break;
  }
  return out;
}

// CONTINUE counts wherever it stands in the list, not only at the end.
bool goes_on(const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (a.kind == ActionKind::go_on) return true;
  }
  return false;
}

// Must agree with what ActionRunner::run removes, REMAP included. A COPY written out in a list
// does not delete, whatever the switch says; a plain destination does when the switch is on.
bool deletes_message(const std::vector<Action>& actions, bool move_switch) {
  for (const Action& a : actions) {
    if (a.kind == ActionKind::move || a.kind == ActionKind::kill || a.kind == ActionKind::remap) {
      return true;
    }
    if (a.kind == ActionKind::copy && a.follows_move_switch && move_switch) return true;
  }
  return false;
}

}  // namespace qv
