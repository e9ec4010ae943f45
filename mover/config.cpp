#include "mover/config.h"

#include <string>

#include "mover/config_check.h"
#include "mover/destinations.h"
#include "msgbase/area_open.h"
#include "msgbase/msgdir/msgdir_high_water.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/paths_shown.h"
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
  own_addresses.clear();
  msg_high_water_areas.clear();
}

bool priority_names_filter(const MoverConfig& config) {
  for (const ShortString& word : config.priority) {
    if (word.empty()) break;
    if (word == "FILTER") return true;
  }
  return false;
}

namespace {

enum class Keyword {
  netmail, to, from, to_addr, from_addr, filter, not_touch, priority, move, use_last_read,
  user_number, dont_touch, unsent, log, dupe_file, skip_damaged, sync, msg_high_water, address
};

struct KeywordEntry {
  const char* word;
  Keyword id;
};

// The keywords, in the order the manual page lists them: parse_config_line
// recognises exactly these.
constexpr KeywordEntry kKeywords[] = {
    {"NETMAIL", Keyword::netmail},
    {"TO", Keyword::to},
    {"FROM", Keyword::from},
    {"TOADDR", Keyword::to_addr},
    {"FROMADDR", Keyword::from_addr},
    {"FILTER", Keyword::filter},
    {"NOT_TOUCH", Keyword::not_touch},
    {"PRIORITY", Keyword::priority},
    {"MOVE", Keyword::move},
    {"USELASTREAD", Keyword::use_last_read},
    {"USERNUMBER", Keyword::user_number},
    {"DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL", Keyword::dont_touch},
    {"UNSENT", Keyword::unsent},
    {"LOG", Keyword::log},
    {"DUPEFILE", Keyword::dupe_file},
    {"SKIP_DAMAGED", Keyword::skip_damaged},
    {"SYNC", Keyword::sync},
    {"MSG_HIGHWATER", Keyword::msg_high_water},
    {"ADDRESS", Keyword::address},
};

// The part of `plain` (the line before upper-casing, of the same length)
// that stands where `part` stands in the upper-cased line: a path keeps
// the letter case it was written in.
ShortString as_written(const ShortString& upper, const ShortString& plain, std::size_t at,
                       const ShortString& part) {
  if (!config_keeps_path_case() || at > upper.size() || plain.size() != upper.size()) return part;
  return plain.substr(at, part.size());
}

// Where `part`, a trimmed piece at the end of `text`, begins in it.
std::size_t tail_at(const ShortString& text, const ShortString& part) {
  return part.size() <= text.size() ? text.size() - part.size() : 0;
}

}  // namespace

bool msg_high_water_area_word(const ShortString& word) {
  AreaKind kind = AreaKind::unknown;
  const ShortString path = parse_area_id(word, kind);
  return kind == AreaKind::msg && path.view().find_first_of("\\/:") != std::string_view::npos;
}

void apply_msg_high_water(const MoverConfig& config) {
  set_msg_high_water(config.msg_high_water);
  if (config.msg_high_water_areas.empty()) {
    set_msg_high_water_areas(nullptr);
    return;
  }
  std::vector<std::string> keys;
  for (const ShortString& id : config.msg_high_water_areas) {
    keys.push_back(Destinations::key_of(upper_case(id)).str());
  }
  set_msg_high_water_areas([keys = std::move(keys)](const ShortString& path) {
    const std::string key = Destinations::key_of("M" + path).str();
    for (const std::string& k : keys) {
      if (k == key) return true;
    }
    return false;
  });
}

const std::vector<const char*>& known_keywords() {
  static const std::vector<const char*> kWords = [] {
    std::vector<const char*> words;
    for (const KeywordEntry& entry : kKeywords) words.push_back(entry.word);
    return words;
  }();
  return kWords;
}

void parse_config_line(const ShortString& raw_line, MoverConfig& config, ConfigLineReport* report) {
  ++config.lines_read;
  const ShortString plain = strip_comment('\t', raw_line);
  const ShortString line = upper_case(plain);
  ConfigLineReport ignored;
  ConfigLineReport& r = report != nullptr ? *report : ignored;
  r = ConfigLineReport();
  if (report != nullptr) r.text = line;
  auto append = [&config, &r](auto& list, auto entry, const char* word) {
    r.listed = list.size() < kMaxListEntries;
    append_limited(list, std::move(entry), word, config);
  };

  // A keyword counts only at the very start of the line, with its blank.
  const std::size_t blank = line.find(' ');
  const KeywordEntry* found = nullptr;
  if (blank != std::string::npos && blank > 0) {
    const std::string_view word = line.view().substr(0, blank);
    for (const KeywordEntry& entry : kKeywords) {
      if (word == entry.word) found = &entry;
    }
  }
  if (found == nullptr) return;
  r.keyword = found->word;
  const ShortString rest = line.substr(blank + 1);
  const ShortString value = trim(rest);
  // Where the value begins in the line, and the value as written.
  std::size_t value_at = blank + 1;
  while (value_at < line.size() && line[value_at] == ' ') ++value_at;
  const ShortString plain_value = as_written(line, plain, value_at, value);
  if (report != nullptr) r.value = value;
  // A destination as written: the end of the value.
  auto destination_of = [&](const ShortString& destination) {
    return as_written(value, plain_value, tail_at(value, destination), destination);
  };
  // The value exactly as written (texts of actions keep their letter case).
  const ShortString raw_value =
      plain.size() == line.size() ? plain.substr(value_at, value.size()) : value;
  // The actions a rule's destination names, read once; the first list that
  // does not parse is kept for the refusal.
  auto read_actions = [&](const ShortString& destination, const ShortString& upper_destination,
                          std::vector<Action>& actions) {
    ActionError error;
    r.action_list = is_action_list(upper_destination.view());
    const std::size_t at = tail_at(value, upper_destination);
    const ShortString raw = raw_value.substr(at, upper_destination.size());
    if (!parse_actions(upper_destination.view(), raw.view(), actions, error,
                       config_keeps_path_case())) {
      if (config.bad_action_line == 0) {
        config.bad_action_line = config.lines_read;
        config.bad_action_keyword = found->word;
        config.bad_action = error;
      }
      return;
    }
    // One destination: as the line names it, as before.
    if (actions.size() == 1 && actions[0].follows_move_switch) actions[0].area = destination;
    if (r.action_list) r.actions = actions;
  };

  switch (found->id) {
    case Keyword::netmail:
      if (report != nullptr) r.value = plain_value;
      append(config.netmail_areas, plain_value, "NETMAIL");
      break;
    case Keyword::to:
    case Keyword::from: {
      NameValue nv = split_rule(value);
      const ShortString upper_destination = nv.destination;
      nv.destination = destination_of(nv.destination);
      r.key = nv.name;
      r.destination = nv.destination;
      r.has_comma = value.view().find(',') != std::string_view::npos;
      NameRule rule{nv.name.substr(0, kMaxNameLength), nv.destination, {}};
      read_actions(nv.destination, upper_destination, rule.actions);
      if (found->id == Keyword::to) {
        append(config.to_rules, rule, "TO");
      } else {
        append(config.from_rules, rule, "FROM");
      }
      break;
    }
    case Keyword::to_addr:
    case Keyword::from_addr: {
      AddressRule rule;
      // The parser's verdict is not looked at: a rejected text leaves 0:0/0.0.
      r.key = trim(extract_word(1, value, ","));
      r.address_parsed = parse_address(r.key, rule.address);
      r.address = rule.address;
      const ShortString upper_destination = trim(text_after(',', 1, value));
      rule.destination = destination_of(upper_destination);
      r.destination = rule.destination;
      r.has_comma = value.view().find(',') != std::string_view::npos;
      read_actions(rule.destination, upper_destination, rule.actions);
      if (found->id == Keyword::to_addr) {
        append(config.to_addr_rules, rule, "TOADDR");
      } else {
        append(config.from_addr_rules, rule, "FROMADDR");
      }
      break;
    }
    case Keyword::move:
      config.move_found = is_yes(value);
      break;
    case Keyword::not_touch:
      r.key = value;
      append(config.not_touch_names, value.substr(0, kMaxNameLength), "NOT_TOUCH");
      break;
    case Keyword::use_last_read:
      config.use_last_read = is_yes(value);
      break;
    case Keyword::user_number:
      config.user_number = parse_int(value);
      break;
    case Keyword::priority:
      for (int i = 0; i < kPriorityWords; ++i) {
        config.priority[i] = trim(extract_word(i + 1, value, " ")).substr(0, kMaxPriorityWord);
        r.priority[i] = config.priority[i];
      }
      r.first_ignored_word = trim(extract_word(kPriorityWords + 1, value, " "));
      break;
    case Keyword::dont_touch:
      config.dont_touch_local_unsent = is_yes(value);
      break;
    case Keyword::unsent:
      config.mark_unsent = is_yes(value);
      break;
    case Keyword::log:
      if (report != nullptr) r.value = plain_value;
      config.log_name = plain_value;
      break;
    case Keyword::dupe_file: {
      // "path [entries]": a last word of digits only is the number of entries.
      const std::size_t last_blank = value.view().find_last_of(' ');
      const std::string_view last = last_blank == std::string_view::npos
                                        ? std::string_view()
                                        : value.view().substr(last_blank + 1);
      const bool counted =
          !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
      config.dupe_file = counted ? trim(plain_value.substr(0, last_blank)) : plain_value;
      config.dupe_entries = counted ? parse_int_view(last) : kDefaultDupeEntries;
      break;
    }
    case Keyword::skip_damaged:
      config.skip_damaged = is_yes(value);
      break;
    case Keyword::sync:
      config.sync = value != "NO";
      break;
    case Keyword::msg_high_water: {
      // YES or NO for every *.MSG area; else the *.MSG areas the words
      // name (any other word is left out, and --check names it). A value
      // that names no area switches it off for every area, as before.
      if (value == "YES" || value == "NO") {
        config.msg_high_water = is_yes(value);
        break;
      }
      bool any_area = false;
      for (int i = 1;; ++i) {
        const ShortString word = extract_word(i, plain_value, " ");
        if (word.empty()) break;
        if (!msg_high_water_area_word(word)) continue;
        any_area = true;
        append(config.msg_high_water_areas, word, "MSG_HIGHWATER");
      }
      if (!any_area) config.msg_high_water = false;
      break;
    }
    case Keyword::address: {
      // "2:5020/1 2:5020/1.0@fidonet ...": each word an address with its
      // zone; the first of all ADDRESS lines is the primary one.
      for (int i = 1;; ++i) {
        const ShortString word = extract_word(i, value, " ");
        if (word.empty()) break;
        FidoAddress address;
        const bool full = word.view().find(':') != std::string_view::npos &&
                          word.view().find('/') != std::string_view::npos;
        if (full && parse_address(word, address) && address.zone != 0) {
          config.own_addresses.push_back(address);
        } else if (config.bad_address_line == 0) {
          config.bad_address_line = config.lines_read;
          config.bad_address = word;
        }
      }
      break;
    }
    case Keyword::filter: {
      FilterRule rule;
      FilterError error;
      if (parse_filter_rule(value, rule, error)) {
        const ShortString upper_destination = rule.destination;
        rule.destination = destination_of(rule.destination);
        r.destination = rule.destination;
        r.has_comma = true;
        read_actions(rule.destination, upper_destination, rule.actions);
        append(config.filter_rules, std::move(rule), "FILTER");
      } else if (config.bad_filter_line == 0) {
        config.bad_filter_line = config.lines_read;
        config.bad_filter = error;
      }
      break;
    }
  }
  if (r.action_list) {
    // The areas its copies go to.
    for (const Action& a : r.actions) {
      if (a.kind == ActionKind::copy || a.kind == ActionKind::move) {
        config.rule_destinations.push_back(RuleDestination{config.lines_read, a.area});
      }
    }
  } else if (!r.destination.empty()) {
    config.rule_destinations.push_back(RuleDestination{config.lines_read, r.destination});
  }
}

// The system's code for a file that is not there (ENOENT on POSIX,
// ERROR_FILE_NOT_FOUND on Windows: both 2), for a look that noted none.
constexpr int kNoSuchFile = 2;

void read_config_file(const ShortString& name, MoverConfig& config,
                      std::vector<ConfigLineReport>* lines) {
  platform::clear_system_error();
  // A link the sysop put in place of the file leads to it; the name is
  // shown as given.
  const ShortString opened(platform::sysop_config_path(name.view()));
  if (!file_exists(opened)) {
    platform::console_write_line(
        ("Cannot open the configuration file " + shown_path(name) + ": " +
         ShortString(platform::system_error_text(platform::last_system_error() != 0
                                                     ? platform::last_system_error()
                                                     : kNoSuchFile)))
            .view());
    console_fatal(ShortString("Unable to open ") + shown_path(name) + ", rc=" +
                  hex32(static_cast<std::uint32_t>(platform::take_io_result())));
  }

  // Opening and reading the configuration are not expected to fail once the
  // file exists; when they do, the run ends with a run-time error, and the
  // line in front of it says why.
  platform::TextFile file;
  auto cannot = [&name](const char* what) {
    if (const int code = platform::last_system_error()) {
      platform::console_write_line(("Cannot " + ShortString(what) + " the configuration file " +
                                    shown_path(name) + ": " +
                                    ShortString(platform::system_error_text(code)))
                                       .view());
    }
  };
  platform::clear_system_error();
  if (!file.open_read(opened.view())) {
    cannot("open");
    QV_RUNTIME_ERROR(platform::take_io_result());
  }
  config = MoverConfig();
  if (lines != nullptr) lines->clear();
  std::string raw;
  // A line is read up to 255 characters and the rest of it is dropped; with
  // a report the rest is kept as well, to say what is dropped.
  std::size_t count = 0;
  while (file.read_line(raw, lines != nullptr ? kLongestLineKept : ShortString::kMaxLength)) {
    if (++count > kMaxConfigLines) {
      console_fatal(ShortString("Configuration ") + name + " has more than " +
                    int_to_text(static_cast<std::int32_t>(kMaxConfigLines)) + " lines");
    }
    if (lines != nullptr) {
      lines->emplace_back();
      parse_config_line(ShortString(raw), config, &lines->back());
      lines->back().length = raw.size();
      lines->back().raw = std::move(raw);
    } else {
      parse_config_line(ShortString(raw), config);
    }
  }
  if (int rc = platform::take_io_result()) {
    cannot("read");
    QV_RUNTIME_ERROR(rc);
  }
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
    // The error entry is one line: the rest of the expression is cut so
    // that the message keeps its end.
    const ShortString head = ShortString("FILTER on line ") + int_to_text(config.bad_filter_line) +
                             ": " + config.bad_filter.expected + " at `";
    const ShortString rest = cut_to_fit(config.bad_filter.rest,
                                        head.size() + std::string_view("`. Please fix it.").size(),
                                        EntryForm::error);
    refuse(ShortString("FILTER on line ") + int_to_text(config.bad_filter_line) + ": " +
           config.bad_filter.expected + " at `" + rest + "`. Please fix it.");
  }
  if (config.bad_action_line != 0) {
    const ShortString head = ShortString(config.bad_action_keyword) + " on line " +
                             int_to_text(config.bad_action_line) + ": " +
                             config.bad_action.expected + " at `";
    const ShortString rest = cut_to_fit(config.bad_action.rest,
                                        head.size() + std::string_view("`. Please fix it.").size(),
                                        EntryForm::error);
    refuse(ShortString(config.bad_action_keyword) + " on line " +
           int_to_text(config.bad_action_line) + ": " + config.bad_action.expected + " at `" +
           rest + "`. Please fix it.");
  }
  if (config.bad_address_line != 0) {
    refuse(ShortString("ADDRESS on line ") + int_to_text(config.bad_address_line) + ": `" +
           config.bad_address + "` is no address zone:net/node[.point]. Please fix it.");
  }
  if (config.own_addresses.empty()) {
    // A bounce comes from the node's own address.
    auto bounces = [](const std::vector<Action>& actions) {
      for (const Action& a : actions) {
        if (a.kind == ActionKind::bounce) return true;
      }
      return false;
    };
    bool any = false;
    for (const NameRule& r : config.to_rules) any = any || bounces(r.actions);
    for (const NameRule& r : config.from_rules) any = any || bounces(r.actions);
    for (const AddressRule& r : config.to_addr_rules) any = any || bounces(r.actions);
    for (const AddressRule& r : config.from_addr_rules) any = any || bounces(r.actions);
    for (const FilterRule& r : config.filter_rules) any = any || bounces(r.actions);
    if (any) refuse("BOUNCE needs the node's own address: please set ADDRESS.");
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
                                  "run quorvel --check " + shown_path(name));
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
