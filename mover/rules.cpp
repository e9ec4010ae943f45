#include "mover/rules.h"

#include <optional>

#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr char kMatchMark = static_cast<char>(0xF9);

void pick(RuleOutcome& outcome, const ShortString& destination, const char* keyword,
          const char* prefix, const ShortString& key) {
  outcome.picked = true;
  outcome.destination = destination;
  outcome.rule_kind = keyword;
  outcome.rule_key = key;
  // The entry is one line of at most 255 characters, the mark, the time
  // stamp and the tag in front of the text: a long key (a filter's
  // expression) is cut so that the closing accent stays in it.
  constexpr std::size_t kStampLength = 18;
  const std::size_t in_front = 4 + kStampLength + std::string_view(kShortTag).size();
  ShortString shown = key;
  shown.cut(ShortString::kMaxLength - in_front - std::string_view(prefix).size() - 2);
  if (LogFile* log = the_log()) {
    log->note(kMatchMark, kShortTag, ShortString(prefix) + "`" + shown + "`");
  }
  outcome.kill = upper_case(destination) == "KILL";
}

bool try_names(const std::vector<NameRule>& rules, const ShortString& name, const char* keyword,
               const char* prefix, RuleOutcome& outcome) {
  ShortString upper = upper_case(name);
  for (const NameRule& rule : rules) {
    if (upper == rule.name) {
      pick(outcome, rule.destination, keyword, prefix, rule.name);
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
    if (rule.address == address) {
      pick(outcome, rule.destination, keyword, prefix, format_address(rule.address));
      return true;
    }
  }
  return false;
}

bool try_filters(const std::vector<FilterRule>& rules, FilterMessage& message,
                 RuleOutcome& outcome) {
  for (const FilterRule& rule : rules) {
    if (rule.filter.matches(message)) {
      pick(outcome, rule.destination, "FILTER", "Found mail by filter ", rule.expression);
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<const char*>& rule_kinds() {
  static const std::vector<const char*> kKinds = {"NOT_TOUCH", "TO",       "FROM",
                                                  "TOADDR",    "FROMADDR", "FILTER"};
  return kKinds;
}

void apply_rules(const MoverConfig& config, const MessageSnapshot& message, RuleOutcome& outcome) {
  outcome.picked = false;
  outcome.kill = false;
  outcome.not_touched = false;
  outcome.rule_kind = "";
  outcome.rule_key.clear();
  // Made when the FILTER word is reached, so that a message's text is read
  // only for filters, and once for all of them.
  std::optional<FilterMessage> filter_message;
  for (int i = 0; i < kPriorityWords; ++i) {
    const ShortString& word = config.priority[i];
    if (word.empty() || outcome.picked || outcome.not_touched) break;
    if (word == "NOT_TOUCH") {
      ShortString upper = upper_case(message.to_name);
      for (const ShortString& name : config.not_touch_names) {
        if (upper == name) {
          outcome.not_touched = true;
          break;
        }
      }
    } else if (word == "TO") {
      try_names(config.to_rules, message.to_name, "TO", "Found mail to ", outcome);
    } else if (word == "FROM") {
      try_names(config.from_rules, message.from_name, "FROM", "Found mail from ", outcome);
    } else if (word == "TOADDR") {
      try_addresses(config.to_addr_rules, message.dest_address, "TOADDR", "Found mail to address ",
                    outcome);
    } else if (word == "FROMADDR") {
      try_addresses(config.from_addr_rules, message.orig_address, "FROMADDR",
                    "Found mail from address ", outcome);
    } else if (word == "FILTER") {
      if (!filter_message) {
        filter_message.emplace(message.to_name, message.from_name, message.subject,
                               message.dest_address, message.orig_address, message.source);
      }
      try_filters(config.filter_rules, *filter_message, outcome);
    }
  }
}

}  // namespace qv
