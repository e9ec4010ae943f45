// The configuration: one keyword line per setting, read once at start-up.
#pragma once

#include <cstdint>
#include <vector>

#include "mover/filter_expr.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

// Each list holds at most this many entries. A configuration with more lines
// of one kind ends the run with a fatal message once the log exists, rather
// than dropping rules silently.
constexpr std::size_t kMaxListEntries = 100;
constexpr std::size_t kMaxNameLength = 36;
constexpr std::size_t kMaxPriorityWord = 9;
constexpr int kPriorityWords = 6;

struct NameRule {
  ShortString name;         // at most 36 characters, upper-case
  ShortString destination;  // an area identifier, or KILL
};

struct AddressRule {
  FidoAddress address;  // 0:0/0.0 until the parser fills it in
  ShortString destination;
};

struct MoverConfig {
  std::vector<ShortString> netmail_areas;
  std::vector<NameRule> to_rules;
  std::vector<NameRule> from_rules;
  std::vector<AddressRule> to_addr_rules;
  std::vector<AddressRule> from_addr_rules;
  std::vector<ShortString> not_touch_names;
  std::vector<FilterRule> filter_rules;
  bool move_found = false;
  bool use_last_read = false;
  std::int32_t user_number = 0;
  ShortString priority[kPriorityWords];
  bool dont_touch_local_unsent = false;
  bool mark_unsent = false;
  ShortString log_name;
  // SKIP_DAMAGED: a message that cannot be read is left where it is (and
  // named in the log) instead of ending the run.
  bool skip_damaged = false;

  // Keywords whose lines would have overflowed their list, in file order.
  std::vector<const char*> overflowed;
  // Lines handed to parse_config_line so far, and the first FILTER line
  // that did not parse (its number, 0 when all did, and why).
  int lines_read = 0;
  int bad_filter_line = 0;
  FilterError bad_filter;

  // Set from the command line (--dry-run): areas are opened for reading
  // only and nothing is written, the log included.
  bool dry_run = false;

  void release_lists();
};

// Processes one configuration line (comment stripping, upper-casing, keyword
// recognition and value rules) into config.
void parse_config_line(const ShortString& raw_line, MoverConfig& config);

// True when FILTER is one of the PRIORITY words that are tried.
bool priority_names_filter(const MoverConfig& config);

// Reads the configuration file named on the command line, creates the log,
// writes the start entry and validates the settings. Returns only when the
// configuration is usable; otherwise ends the process. With dry_run the log
// file is neither opened nor written: entries shown on the console still
// appear there.
void read_config(MoverConfig& config, const ShortString& file_name, bool dry_run);

}  // namespace qv
