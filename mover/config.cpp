#include "mover/config.h"

#include <string>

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

void parse_config_line(const ShortString& raw_line, MoverConfig& config) {
  ++config.lines_read;
  ShortString line = upper_case(strip_comment('\t', raw_line));
  // A keyword counts only at the very start of the line, with its blank.
  auto keyword = [&line](const char* word, ShortString& value) {
    std::string_view w(word);
    if (line.size() <= w.size() || line.view().substr(0, w.size()) != w ||
        line[w.size()] != ' ') {
      return false;
    }
    value = trim(line.substr(w.size() + 1));
    return true;
  };

  ShortString value;
  if (keyword("NETMAIL", value)) {
    append_limited(config.netmail_areas, value, "NETMAIL", config);
  } else if (keyword("TO", value) || keyword("FROM", value)) {
    bool to = line.starts_with("TO ");
    NameValue nv = split_rule(value);
    NameRule rule{nv.name.substr(0, kMaxNameLength), nv.destination};
    if (to) {
      append_limited(config.to_rules, rule, "TO", config);
    } else {
      append_limited(config.from_rules, rule, "FROM", config);
    }
  } else if (keyword("TOADDR", value) || keyword("FROMADDR", value)) {
    bool to = line.starts_with("TOADDR ");
    AddressRule rule;
    // The parser's verdict is not looked at: a rejected text leaves 0:0/0.0.
    parse_address(trim(extract_word(1, value, ",")), rule.address);
    rule.destination = trim(text_after(',', 1, value));
    if (to) {
      append_limited(config.to_addr_rules, rule, "TOADDR", config);
    } else {
      append_limited(config.from_addr_rules, rule, "FROMADDR", config);
    }
  } else if (keyword("MOVE", value)) {
    config.move_found = is_yes(value);
  } else if (keyword("NOT_TOUCH", value)) {
    append_limited(config.not_touch_names, value.substr(0, kMaxNameLength), "NOT_TOUCH", config);
  } else if (keyword("USELASTREAD", value)) {
    config.use_last_read = is_yes(value);
  } else if (keyword("USERNUMBER", value)) {
    config.user_number = parse_int(value);
  } else if (keyword("PRIORITY", value)) {
    for (int i = 0; i < kPriorityWords; ++i) {
      config.priority[i] = trim(extract_word(i + 1, value, " ")).substr(0, kMaxPriorityWord);
    }
  } else if (keyword("DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL", value)) {
    config.dont_touch_local_unsent = is_yes(value);
  } else if (keyword("UNSENT", value)) {
    config.mark_unsent = is_yes(value);
  } else if (keyword("LOG", value)) {
    config.log_name = value;
  } else if (keyword("SKIP_DAMAGED", value)) {
    config.skip_damaged = is_yes(value);
  } else if (keyword("FILTER", value)) {
    FilterRule rule;
    FilterError error;
    if (parse_filter_rule(value, rule, error)) {
      append_limited(config.filter_rules, std::move(rule), "FILTER", config);
    } else if (config.bad_filter_line == 0) {
      config.bad_filter_line = config.lines_read;
      config.bad_filter = error;
    }
  }
}

void read_config(MoverConfig& config, const ShortString& name, bool dry_run) {
  if (!file_exists(name)) {
    console_fatal(ShortString("Unable to open ") + name + ", rc=" +
                  hex32(static_cast<std::uint32_t>(platform::take_io_result())));
  }

  // Opening and reading the configuration are not expected to fail once the
  // file exists; when they do, the run ends with a run-time error.
  platform::TextFile file;
  if (!file.open_read(name.view())) QV_RUNTIME_ERROR(platform::take_io_result());
  config = MoverConfig();
  std::string raw;
  while (file.read_line(raw, ShortString::kMaxLength)) parse_config_line(ShortString(raw), config);
  if (int rc = platform::take_io_result()) QV_RUNTIME_ERROR(rc);
  if (!file.close()) QV_RUNTIME_ERROR(platform::take_io_result());

  config.dry_run = dry_run;

  bool logging = !config.log_name.empty() && !dry_run;
  LogFile* log = new LogFile(config.log_name, logging, logging);
  set_the_log(log);
  log->note('b', platform::long_tag(), "started");

  if (config.netmail_areas.empty()) {
    log->error(kShortTag, "Path to netmail inbox not set. Please fix it.");
  }
  if (config.use_last_read && config.user_number == 0) {
    log->error(kShortTag, "Please set some number in UserNumber, not ZERO.");
  }
  if (config.priority[0].empty()) {
    log->error(kShortTag, "Please set priority.");
  }
  if (!config.overflowed.empty()) {
    log->error(kShortTag, ShortString("Too many ") + config.overflowed.front() +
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
    log->error(kShortTag, ShortString("FILTER on line ") + int_to_text(config.bad_filter_line) +
                              ": " + config.bad_filter.expected + " at `" + rest +
                              "`. Please fix it.");
  }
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
