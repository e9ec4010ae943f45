#include "mover/rules.h"

#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr char kMatchMark = static_cast<char>(0xF9);

void pick(RuleOutcome& outcome, const ShortString& destination, const char* prefix,
          const ShortString& key) {
  outcome.picked = true;
  outcome.destination = destination;
  if (LogFile* log = the_log()) {
    log->note(kMatchMark, kShortTag, ShortString(prefix) + "`" + key + "`");
  }
  outcome.kill = upper_case(destination) == "KILL";
}

bool try_names(const std::vector<NameRule>& rules, const ShortString& name, const char* prefix,
               RuleOutcome& outcome) {
  ShortString upper = upper_case(name);
  for (const NameRule& rule : rules) {
    if (upper == rule.name) {
      pick(outcome, rule.destination, prefix, rule.name);
      return true;
    }
  }
  return false;
}

bool try_addresses(const std::vector<AddressRule>& rules, const FidoAddress& address,
                   const char* prefix, RuleOutcome& outcome) {
  for (const AddressRule& rule : rules) {
    // A rule without a zone ends its list: it and every later rule are off.
    if (rule.address.zone == 0) return false;
    if (rule.address == address) {
      pick(outcome, rule.destination, prefix, format_address(rule.address));
      return true;
    }
  }
  return false;
}

}  // namespace

void apply_rules(const MoverConfig& config, const MessageSnapshot& message, RuleOutcome& outcome) {
  outcome.picked = false;
  outcome.kill = false;
  outcome.not_touched = false;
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
      try_names(config.to_rules, message.to_name, "Found mail to ", outcome);
    } else if (word == "FROM") {
      try_names(config.from_rules, message.from_name, "Found mail from ", outcome);
    } else if (word == "TOADDR") {
      try_addresses(config.to_addr_rules, message.dest_address, "Found mail to address ", outcome);
    } else if (word == "FROMADDR") {
      try_addresses(config.from_addr_rules, message.orig_address, "Found mail from address ",
                    outcome);
    }
  }
}

}  // namespace qv
