// The actions of a rule: what a rule line does with a message it picks.
//
// After the rule's key and its comma a rule line names either one
// destination, as it always has (an area identifier, or KILL), or a list of
// actions separated by commas, each beginning with its action word:
//
//   COPY area            a copy into the area
//   MOVE area            a copy, and the message leaves its area once every
//                        copy the rules make of it is stored
//   KILL                 the message is deleted
//   LOG text             one log entry, with %-codes
//   EXEC [secs] prog arg…  the program is started with these arguments
//   REMAP name addr [area]  a copy with a new recipient ("*" keeps one),
//                        into the area (the scanned one when none is
//                        named); the message then leaves its area
//   BOUNCE text area     a netmail to the sender, written into the area
//   CONTINUE             the rules after this one are tried as well
//
// A text or an argument is one word (up to a blank or a comma) or a text in
// double quotes, in which "" stands for one double quote. LOG takes the
// rest of its action as its text when it is not quoted. Action words,
// area identifiers and numbers are read upper-cased, as every configuration
// value; texts, names and EXEC's words keep the letter case of the file.
//
// A destination counts as an action list when it begins with an action word
// followed by a blank or a comma (KILL and CONTINUE: or by nothing): so a
// line that names an area keeps its meaning, whatever follows the area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

// EXEC: the time limit when none is given, and the largest one allowed.
constexpr int kDefaultExecSeconds = 60;
constexpr int kMaxExecSeconds = 3600;

enum class ActionKind : std::uint8_t { copy, move, kill, log, exec, remap, bounce, go_on };

struct Action {
  ActionKind kind = ActionKind::copy;
  // A destination as rule lines always named it: a copy that the MOVE
  // switch makes a move.
  bool follows_move_switch = false;
  // COPY, MOVE, BOUNCE, REMAP (empty: the area the message is in).
  ShortString area;
  // LOG, BOUNCE: the text with its %-codes.
  std::string text;
  // EXEC: the program and its arguments, and the time limit in seconds.
  std::vector<std::string> words;
  int seconds = kDefaultExecSeconds;
  // REMAP: the new name and address; "*" keeps the message's own.
  bool keep_name = true;
  std::string name;
  bool keep_address = true;
  FidoAddress address;
};

// A rule that picked a message: its keyword (TO, FILTER, ...), its key (the
// name, the address, the expression as read) and its actions.
struct RuleMatch {
  const char* kind = "";
  ShortString key;
  // The rule's actions as the configuration read them; a rule made
  // without (by a test, say) has them read here from its destination.
  const std::vector<Action>* actions = nullptr;
  std::vector<Action> own;
  const std::vector<Action>& list() const { return actions != nullptr ? *actions : own; }
};

// True when the actions end in (or hold) CONTINUE: the rules after this
// one are tried as well.
bool goes_on(const std::vector<Action>& actions);

// The action words, in the order the manual page lists them.
const std::vector<const char*>& action_words();
// The word as written in the configuration.
const char* action_word(ActionKind kind);

// True when the text (a destination, upper-cased and trimmed) is an action
// list rather than one destination.
bool is_action_list(std::string_view upper);

// True for a rule's destination that is the KILL action alone (in any
// letter case, blanks around it aside): the message is deleted, not copied.
bool is_kill_destination(std::string_view destination);

struct ActionError {
  ShortString expected;
  ShortString rest;  // the unread text from where it was expected
};

// Reads the destination part of a rule line. `upper` is the text as the
// configuration reads it (upper-cased), `raw` the same bytes as written in
// the file (same length; pass upper again when there is none). One
// destination gives one action (KILL, or a copy that follows the MOVE
// switch; an empty text a copy into nowhere, as before). False, with error
// filled, for an action list that does not parse.
// With areas_as_written, area identifiers keep the letter case of the file
// too.
bool parse_actions(std::string_view upper, std::string_view raw, std::vector<Action>& actions,
                   ActionError& error, bool areas_as_written = false);

// FILTER lines: where the expression ends. The comma in front of an action
// list: the first comma outside double quotes that one follows; otherwise
// the last comma outside double quotes; npos when there is none.
std::size_t filter_actions_comma(std::string_view upper);

// The list written back as a configuration would say it (for the log, the
// dry run and the tests).
std::string describe_action(const Action& action);

// True when one of the actions deletes the message from its area (MOVE,
// KILL, REMAP, or a destination under the MOVE switch when move_switch).
bool deletes_message(const std::vector<Action>& actions, bool move_switch);

}  // namespace qv
