/*
 * Finds the rules that pick a message and gathers their actions in a RuleOutcome. apply_rules
 * walks the PRIORITY words, and a word for a rule list sends the message through try_names,
 * try_addresses or try_filters. These go through their list in order and hand a hit to pick, which
 * records it and tells whether the search ends; that answer comes back as true and stops the walk.
 * A match may point into the configuration's action lists, so these must stay in place and
 * unchanged while the outcome is in use.
 */
#include "mover/rules.h"

#include <optional>

#include "mover/action_syntax.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr char kMatchMark = static_cast<char>(0xF9);

// Adds the match; true when it ends the search (its actions do not say
// CONTINUE).
bool pick(RuleOutcome& outcome, const ShortString& destination,
          const std::vector<Action>& actions, const char* keyword, const char* prefix,
          const ShortString& key) {
  RuleMatch match;
  match.kind = keyword;
  match.key = key;
  // A rule with a parsed action list is only pointed at; for one without, the destination text is
  // parsed into actions the match holds itself.
  if (!actions.empty()) {
    match.actions = &actions;
  } else {
    ActionError error;
    parse_actions(upper_case(destination).view(), destination.view(), match.own, error);
    if (match.own.size() == 1 && match.own[0].follows_move_switch) match.own[0].area = destination;
  }
  // Worked out before the move below, which may empty the match's own actions.
  const bool ends = !goes_on(match.list());
  outcome.matches.push_back(std::move(match));
  if (LogFile* log = the_log()) {
    log->note(kMatchMark, kShortTag, fit_entry(ShortString(prefix) + "`", key, "`"));
  }
  // Only the first match fills the single fields. When a TO rule with CONTINUE is followed by a
  // FILTER hit, rule_kind stays TO while matches holds both.
  if (outcome.picked) return ends;
  outcome.picked = true;
  outcome.destination = destination;
  outcome.rule_kind = keyword;
  outcome.rule_key = key;
  outcome.kill = is_kill_destination(destination.view());
  return ends;
}

bool try_names(const std::vector<NameRule>& rules, const ShortString& name, const char* keyword,
               const char* prefix, RuleOutcome& outcome) {
  // Only the message's name is upper-cased here, so a rule's name must already be in upper case to
  // match.
  ShortString upper = upper_case(name);
  for (const NameRule& rule : rules) {
    // A hit whose actions say CONTINUE makes pick return false, and the loop goes on to the next
    // rule.
    if (upper == rule.name &&
        pick(outcome, rule.destination, rule.actions, keyword, prefix, rule.name)) {
      return true;
    }
  }
  return false;
}

bool try_addresses(const std::vector<AddressRule>& rules, const FidoAddress& address,
                   const char* keyword, const char* prefix, RuleOutcome& outcome) {
  for (const AddressRule& rule : rules) {
    // A rule without a zone ends its list: it and every later rule are off.
    if (rule.address.zone == 0) return false;
    if (rule.address == address &&
        pick(outcome, rule.destination, rule.actions, keyword, prefix,
             format_address(rule.address))) {
      return true;
    }
  }
  return false;
}

bool try_filters(const std::vector<FilterRule>& rules, FilterMessage& message,
                 RuleOutcome& outcome) {
  for (const FilterRule& rule : rules) {
    if (rule.filter.matches(message) &&
        pick(outcome, rule.destination, rule.actions, "FILTER", "Found mail by filter ",
             rule.expression)) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

enum class Kind { not_touch, to, from, to_addr, from_addr, filter };

struct KindEntry {
  const char* word;
  Kind kind;
};

// The rule kinds PRIORITY may name, in the order of the manual page:
// apply_rules tries exactly these.
constexpr KindEntry kKinds[] = {
    {"NOT_TOUCH", Kind::not_touch}, {"TO", Kind::to},           {"FROM", Kind::from},
    {"TOADDR", Kind::to_addr},      {"FROMADDR", Kind::from_addr}, {"FILTER", Kind::filter},
};

// The comparison is exact, so the word must come in upper case; null means that it names no rule
// kind.
const KindEntry* kind_of(const ShortString& word) {
  for (const KindEntry& entry : kKinds) {
    if (word == entry.word) return &entry;
  }
  return nullptr;
}

}  // namespace

// Built from kKinds on the first call, so the words offered are the ones kind_of accepts. The list
// is static, and the reference stays good for the whole run.
const std::vector<const char*>& rule_kinds() {
  static const std::vector<const char*> kWords = [] {
    std::vector<const char*> words;
    for (const KindEntry& entry : kKinds) words.push_back(entry.word);
    return words;
  }();
  return kWords;
}

void apply_rules(const MoverConfig& config, const MessageSnapshot& message, RuleOutcome& outcome) {
  // destination is not cleared here, so it speaks for this message only when picked is true.
  outcome.picked = false;
  outcome.kill = false;
  outcome.not_touched = false;
  outcome.rule_kind = "";
  outcome.rule_key.clear();
  outcome.matches.clear();
  // A match without CONTINUE ends the search.
  bool done = false;
  // Made when the FILTER word is reached, so that a message's text is read
  // only for filters, and once for all of them.
  std::optional<FilterMessage> filter_message;
  for (int i = 0; i < kPriorityWords; ++i) {
    const ShortString& word = config.priority[i];
    // An empty word ends the list, while an unknown one is merely skipped below. not_touched is
    // tested here because the break in the name loop leaves only that loop.
    if (word.empty() || done || outcome.not_touched) break;
    const KindEntry* entry = kind_of(word);
    if (entry == nullptr) continue;
    switch (entry->kind) {
      case Kind::not_touch: {
        const ShortString upper = upper_case(message.to_name);
        for (const ShortString& name : config.not_touch_names) {
          if (upper == name) {
            // Matches made earlier through CONTINUE stay in the outcome, so the place of NOT_TOUCH
            // in PRIORITY decides which rules can still pick before it.
            outcome.not_touched = true;
            break;
          }
        }
        break;
      }
      case Kind::to:
        done = try_names(config.to_rules, message.to_name, "TO", "Found mail to ", outcome);
        break;
      case Kind::from:
        done = try_names(config.from_rules, message.from_name, "FROM", "Found mail from ", outcome);
        break;
      case Kind::to_addr:
        done = try_addresses(config.to_addr_rules, message.dest_address, "TOADDR",
                      "Found mail to address ", outcome);
        break;
      case Kind::from_addr:
        done = try_addresses(config.from_addr_rules, message.orig_address, "FROMADDR",
                      "Found mail from address ", outcome);
        break;
      case Kind::filter:
        if (!filter_message) {
          filter_message.emplace(message.to_name, message.from_name, message.subject,
                                 message.dest_address, message.orig_address, message.source);
          filter_message->set_own_addresses(&config.own_addresses);
        }
        done = try_filters(config.filter_rules, *filter_message, outcome);
        break;
    }
  }
}

}  // namespace qv
