#include "mover/config.h"

#include <string>

#include "mover/config_check.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

struct NameValue {
  ShortString name;
  ShortString destination;
};

// "name,destination": the name is the first comma-delimited word, trimmed;
// the destination everything after the first comma, trimmed.
NameValue split_rule(const ShortString& value) {
  NameValue nv;
  nv.name = trim(extract_word(1, value, ","));
  nv.destination = trim(text_after(',', 1, value));
  return nv;
}

template <typename List, typename Entry>
void append_limited(List& list, Entry entry, const char* keyword, MoverConfig& config) {
  if (list.size() >= kMaxListEntries) {
    config.overflowed.push_back(keyword);
    return;
  }
  list.push_back(std::move(entry));
}

bool is_yes(const ShortString& value) { return value == "YES"; }

}  // namespace

void MoverConfig::release_lists() {
  netmail_areas.clear();
  to_rules.clear();
  from_rules.clear();
  to_addr_rules.clear();
  from_addr_rules.clear();
  not_touch_names.clear();
  filter_rules.clear();
}

bool priority_names_filter(const MoverConfig& config) {
  for (const ShortString& word : config.priority) {
    if (word.empty()) break;
    if (word == "FILTER") return true;
  }
  return false;
}

const std::vector<const char*>& known_keywords() {
  static const std::vector<const char*> kKeywords = {
      "NETMAIL",  "TO",         "FROM",     "TOADDR",     "FROMADDR",
      "FILTER",   "NOT_TOUCH",  "PRIORITY", "MOVE",       "USELASTREAD",
      "USERNUMBER", "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL", "UNSENT", "LOG", "DUPEFILE",
      "SKIP_DAMAGED", "SYNC", "MSG_HIGHWATER"};
  return kKeywords;
}

void parse_config_line(const ShortString& raw_line, MoverConfig& config, ConfigLineReport* report) {
  ++config.lines_read;
  ShortString line = upper_case(strip_comment('\t', raw_line));
  ConfigLineReport ignored;
  ConfigLineReport& r = report != nullptr ? *report : ignored;
  r = ConfigLineReport();
  if (report != nullptr) r.text = line;
  // A keyword counts only at the very start of the line, with its blank.
  auto keyword = [&line, &r](const char* word, ShortString& value) {
    std::string_view w(word);
    if (line.size() <= w.size() || line.view().substr(0, w.size()) != w ||
        line[w.size()] != ' ') {
      return false;
    }
    value = trim(line.substr(w.size() + 1));
    r.keyword = word;
    return true;
  };
  auto append = [&config, &r](auto& list, auto entry, const char* word) {
    r.listed = list.size() < kMaxListEntries;
    append_limited(list, std::move(entry), word, config);
  };

  ShortString value;
  if (keyword("NETMAIL", value)) {
    append(config.netmail_areas, value, "NETMAIL");
  } else if (keyword("TO", value) || keyword("FROM", value)) {
    bool to = line.starts_with("TO ");
    NameValue nv = split_rule(value);
    r.key = nv.name;
    r.destination = nv.destination;
    r.has_comma = value.view().find(',') != std::string_view::npos;
    NameRule rule{nv.name.substr(0, kMaxNameLength), nv.destination};
    if (to) {
      append(config.to_rules, rule, "TO");
    } else {
      append(config.from_rules, rule, "FROM");
    }
  } else if (keyword("TOADDR", value) || keyword("FROMADDR", value)) {
    bool to = line.starts_with("TOADDR ");
    AddressRule rule;
    // The parser's verdict is not looked at: a rejected text leaves 0:0/0.0.
    r.key = trim(extract_word(1, value, ","));
    r.address_parsed = parse_address(r.key, rule.address);
    r.address = rule.address;
    rule.destination = trim(text_after(',', 1, value));
    r.destination = rule.destination;
    r.has_comma = value.view().find(',') != std::string_view::npos;
    if (to) {
      append(config.to_addr_rules, rule, "TOADDR");
    } else {
      append(config.from_addr_rules, rule, "FROMADDR");
    }
  } else if (keyword("MOVE", value)) {
    config.move_found = is_yes(value);
  } else if (keyword("NOT_TOUCH", value)) {
    r.key = value;
    append(config.not_touch_names, value.substr(0, kMaxNameLength), "NOT_TOUCH");
  } else if (keyword("USELASTREAD", value)) {
    config.use_last_read = is_yes(value);
  } else if (keyword("USERNUMBER", value)) {
    config.user_number = parse_int(value);
  } else if (keyword("PRIORITY", value)) {
    for (int i = 0; i < kPriorityWords; ++i) {
      config.priority[i] = trim(extract_word(i + 1, value, " ")).substr(0, kMaxPriorityWord);
      r.priority[i] = config.priority[i];
    }
    r.first_ignored_word = trim(extract_word(kPriorityWords + 1, value, " "));
  } else if (keyword("DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL", value)) {
    config.dont_touch_local_unsent = is_yes(value);
  } else if (keyword("UNSENT", value)) {
    config.mark_unsent = is_yes(value);
  } else if (keyword("LOG", value)) {
    config.log_name = value;
  } else if (keyword("DUPEFILE", value)) {
    // "path [entries]": a last word of digits only is the number of entries.
    const std::size_t blank = value.view().find_last_of(' ');
    const std::string_view last =
        blank == std::string_view::npos ? std::string_view() : value.view().substr(blank + 1);
    const bool counted = !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
    config.dupe_file = counted ? trim(value.substr(0, blank)) : value;
    config.dupe_entries = counted ? parse_int_view(last) : kDefaultDupeEntries;
  } else if (keyword("SKIP_DAMAGED", value)) {
    config.skip_damaged = is_yes(value);
  } else if (keyword("SYNC", value)) {
    config.sync = value != "NO";
  } else if (keyword("MSG_HIGHWATER", value)) {
    config.msg_high_water = is_yes(value);
  } else if (keyword("FILTER", value)) {
    FilterRule rule;
    FilterError error;
    if (parse_filter_rule(value, rule, error)) {
      r.destination = rule.destination;
      r.has_comma = true;
      append(config.filter_rules, std::move(rule), "FILTER");
    } else if (config.bad_filter_line == 0) {
      config.bad_filter_line = config.lines_read;
      config.bad_filter = error;
    }
  }
  if (r.keyword != nullptr && report != nullptr) r.value = value;
  if (!r.destination.empty()) {
    config.rule_destinations.push_back(RuleDestination{config.lines_read, r.destination});
  }
}

void read_config_file(const ShortString& name, MoverConfig& config,
                      std::vector<ConfigLineReport>* lines) {
  if (!file_exists(name)) {
    console_fatal(ShortString("Unable to open ") + name + ", rc=" +
                  hex32(static_cast<std::uint32_t>(platform::take_io_result())));
  }

  // Opening and reading the configuration are not expected to fail once the
  // file exists; when they do, the run ends with a run-time error.
  platform::TextFile file;
  if (!file.open_read(name.view())) QV_RUNTIME_ERROR(platform::take_io_result());
  config = MoverConfig();
  if (lines != nullptr) lines->clear();
  std::string raw;
  std::size_t count = 0;
  while (file.read_line(raw, ShortString::kMaxLength)) {
    if (++count > kMaxConfigLines) {
      console_fatal(ShortString("Configuration ") + name + " has more than " +
                    int_to_text(static_cast<std::int32_t>(kMaxConfigLines)) + " lines");
    }
    if (lines != nullptr) {
      lines->emplace_back();
      parse_config_line(ShortString(raw), config, &lines->back());
    } else {
      parse_config_line(ShortString(raw), config);
    }
  }
  if (int rc = platform::take_io_result()) QV_RUNTIME_ERROR(rc);
  if (!file.close()) QV_RUNTIME_ERROR(platform::take_io_result());
}

void validate_config(const MoverConfig& config,
                     const std::function<void(const ShortString&)>& refuse) {
  if (config.netmail_areas.empty()) {
    refuse("Path to netmail inbox not set. Please fix it.");
  }
  if (config.use_last_read && config.user_number == 0) {
    refuse("Please set some number in UserNumber, not ZERO.");
  }
  if (config.priority[0].empty()) {
    refuse("Please set priority.");
  }
  if (!config.overflowed.empty()) {
    refuse(ShortString("Too many ") + config.overflowed.front() +
           " lines, at most 100 are allowed. Please fix it.");
  }
  if (config.bad_filter_line != 0) {
    // The error entry is one line of at most 255 characters, "! ", the time
    // stamp, the tag and " Error: " in front of the text: the rest of the
    // expression is cut so that the message keeps its end.
    constexpr std::size_t kStampLength = 18;
    const std::size_t in_front = 11 + kStampLength + std::string_view(kShortTag).size();
    ShortString head = ShortString("FILTER on line ") + int_to_text(config.bad_filter_line) + ": " +
                       config.bad_filter.expected + " at `";
    const std::string_view tail = "`. Please fix it.";
    ShortString rest = config.bad_filter.rest;
    rest.cut(ShortString::kMaxLength - in_front - head.size() - tail.size());
    refuse(ShortString("FILTER on line ") + int_to_text(config.bad_filter_line) + ": " +
           config.bad_filter.expected + " at `" + rest + "`. Please fix it.");
  }
  if (!config.dupe_file.empty() &&
      (config.dupe_entries < kMinDupeEntries || config.dupe_entries > kMaxDupeEntries)) {
    refuse("DUPEFILE keeps 1 to 1000000 entries. Please fix it.");
  }
}

void read_config(MoverConfig& config, const ShortString& name, bool dry_run) {
  std::vector<ConfigLineReport> lines;
  read_config_file(name, config, &lines);
  config.dry_run = dry_run;

  bool logging = !config.log_name.empty() && !dry_run;
  LogFile* log = new LogFile(config.log_name, logging);
  set_the_log(log);
  log->note('b', platform::long_tag(), "started");

  // Lines a run reads but does not understand as they seem meant: the dry
  // run shows them, a run counts them in the log.
  const ConfigReview review = review_config(config, lines);
  if (dry_run) {
    for (const ConfigFinding& finding : review.findings) {
      platform::console_write_line(finding_line(finding).view());
    }
  }
  if (const int count = review.lines_with_findings()) {
    log->note('i', kShortTag, int_to_text(count) +
                                  " line(s) of the configuration not understood as written; "
                                  "run quorvel --check " + name);
  }

  validate_config(config, [log](const ShortString& text) { log->error(kShortTag, text); });
  if (!config.filter_rules.empty() && !priority_names_filter(config)) {
    const char* text = "FILTER lines are not used: PRIORITY does not name FILTER";
    if (dry_run) {
      log->show('i', kShortTag, text);
    } else {
      log->note('i', kShortTag, text);
    }
  }
}

}  // namespace qv
