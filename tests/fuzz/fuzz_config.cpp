// Feeds the input, line by line as the configuration file is read (a line
// ends at LF, CR or CR LF and is cut at 255 bytes), through
// parse_config_line, then checks what the configuration may hold,
// evaluates every FILTER expression it holds on a message without an open
// area, and reviews the lines as quorvel --check does (without its looks
// at the file system).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mover/config.h"
#include "mover/config_check.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using qv::ShortString;
using qv::fuzz::require;

// A value as the line preparation leaves it: cut before any ';', tabs
// turned into blanks, and upper-cased where it is folded (names; a path
// keeps the letter case it was written in).
void check_prepared(const ShortString& value, bool folded = true) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    require(!folded || !(c >= 'a' && c <= 'z'), "a stored name holds a lower-case letter");
    require(c != ';', "a stored value holds a comment");
    require(c != '\t', "a stored value holds a tab");
  }
}

// Trimmed; a path (an area, a destination, a file) in the case it was
// written in, other values folded.
void check_trimmed(const ShortString& value, bool folded = false) {
  check_prepared(value, folded);
  require(value.empty() || (value[0] != ' ' && value[value.size() - 1] != ' '),
          "a stored value keeps a leading or trailing blank");
}

// Trimmed, then cut: the cut may leave a blank at the end, never at the start.
void check_name(const ShortString& name) {
  check_prepared(name);
  require(name.size() <= qv::kMaxNameLength, "a stored name is longer than 36 characters");
  require(name.empty() || name[0] != ' ', "a stored name keeps a leading blank");
}

template <typename List>
void check_list_size(const List& list) {
  require(list.size() <= qv::kMaxListEntries, "a list holds more than 100 entries");
}

std::size_t list_size_of(const qv::MoverConfig& c, const char* keyword) {
  std::string k(keyword);
  if (k == "NETMAIL") return c.netmail_areas.size();
  if (k == "TO") return c.to_rules.size();
  if (k == "FROM") return c.from_rules.size();
  if (k == "TOADDR") return c.to_addr_rules.size();
  if (k == "FROMADDR") return c.from_addr_rules.size();
  if (k == "NOT_TOUCH") return c.not_touch_names.size();
  if (k == "FILTER") return c.filter_rules.size();
  require(false, "an overflow is recorded for a keyword without a list");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::MoverConfig config;
  std::vector<qv::ConfigLineReport> reports;
  std::string line;
  std::size_t i = 0;
  while (i < size) {
    line.clear();
    while (i < size && data[i] != '\n' && data[i] != '\r') {
      if (line.size() < ShortString::kMaxLength) line.push_back(static_cast<char>(data[i]));
      ++i;
    }
    if (i < size && data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
    if (i < size) ++i;
    reports.emplace_back();
    qv::parse_config_line(ShortString(line), config, &reports.back());
  }

  check_list_size(config.netmail_areas);
  check_list_size(config.to_rules);
  check_list_size(config.from_rules);
  check_list_size(config.to_addr_rules);
  check_list_size(config.from_addr_rules);
  check_list_size(config.not_touch_names);
  for (const ShortString& area : config.netmail_areas) check_trimmed(area);
  for (const auto* rules : {&config.to_rules, &config.from_rules}) {
    for (const qv::NameRule& rule : *rules) {
      check_name(rule.name);
      check_trimmed(rule.destination);
    }
  }
  for (const auto* rules : {&config.to_addr_rules, &config.from_addr_rules}) {
    for (const qv::AddressRule& rule : *rules) check_trimmed(rule.destination);
  }
  for (const ShortString& name : config.not_touch_names) check_name(name);
  check_list_size(config.filter_rules);
  require(config.bad_filter_line >= 0 && config.bad_filter_line <= config.lines_read,
          "a bad FILTER line is numbered outside the lines read");
  qv::FilterMessage message("SYSOP", "ROBOT", "RE: PING", qv::FidoAddress{2, 5020, 1, 0},
                            qv::FidoAddress{2, 5020, 1, 3}, nullptr);
  for (const qv::FilterRule& rule : config.filter_rules) {
    check_trimmed(rule.expression, true);
    check_trimmed(rule.destination);
    require(!rule.destination.empty(), "a FILTER rule has no destination");
    // What was read as an expression reads again as one.
    qv::FilterExpr again;
    qv::FilterError error;
    require(again.parse(rule.expression.view(), error), "a stored FILTER expression does not parse");
    require(again.matches(message) == rule.filter.matches(message),
            "a FILTER expression parsed twice decides differently");
  }
  for (const ShortString& word : config.priority) {
    check_prepared(word);
    require(word.size() <= qv::kMaxPriorityWord, "a priority word is longer than 9 characters");
    require(word.find(' ') == std::string::npos, "a priority word holds a blank");
  }
  check_trimmed(config.log_name);
  check_trimmed(config.dupe_file);
  require(config.dupe_entries >= 0, "a DUPEFILE number of entries is negative");
  const qv::ConfigReview review = qv::review_config(config, reports, false);
  int previous = 0;
  for (const qv::ConfigFinding& f : review.findings) {
    require(f.line >= previous && f.line >= 1 && f.line <= config.lines_read,
            "a finding is numbered outside the lines read, or out of order");
    require(!f.text.empty(), "a finding says nothing");
    previous = f.line;
  }
  require(review.lines_with_findings() <= config.lines_read, "more lines found than read");
  for (const char* keyword : config.overflowed) {
    require(list_size_of(config, keyword) == qv::kMaxListEntries,
            "an overflow is recorded for a list that is not full");
  }
  return 0;
}
