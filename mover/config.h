// The configuration: one keyword line per setting, read once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mover/action_syntax.h"
#include "mover/filter_expr.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

// Each list holds at most this many entries. A configuration with more lines
// of one kind ends the run with a fatal message once the log exists, rather
// than dropping rules silently.
constexpr std::size_t kMaxListEntries = 100;
// A configuration file of more lines than this (comments and blank lines
// too) is refused before the run begins: each line read is kept while the
// configuration is checked, and no working configuration comes near it.
constexpr std::size_t kMaxConfigLines = 10000;
constexpr std::size_t kMaxNameLength = 36;
constexpr std::size_t kMaxPriorityWord = 9;
constexpr int kPriorityWords = 6;
// DUPEFILE: the entries a duplicate history keeps unless the line gives a
// number, and the numbers it may give.
constexpr std::int32_t kDefaultDupeEntries = 10000;
constexpr std::int32_t kMinDupeEntries = 1;
constexpr std::int32_t kMaxDupeEntries = 1000000;

struct NameRule {
  ShortString name;         // at most 36 characters, upper-case
  ShortString destination;  // an area identifier, KILL, or an action list
  std::vector<Action> actions;  // what the destination says, read once
};

struct AddressRule {
  FidoAddress address;  // 0:0/0.0 until the parser fills it in
  ShortString destination;
  std::vector<Action> actions;
};

// The destination a rule line names, and the line's number.
struct RuleDestination {
  int line = 0;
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
  // ADDRESS: the node's own addresses, the first one primary.
  std::vector<FidoAddress> own_addresses;
  // Every destination of a rule line (KILL included), in file order.
  std::vector<RuleDestination> rule_destinations;
  bool move_found = false;
  bool use_last_read = false;
  std::int32_t user_number = 0;
  ShortString priority[kPriorityWords];
  bool dont_touch_local_unsent = false;
  bool mark_unsent = false;
  ShortString log_name;
  // DUPEFILE: the duplicate history, off while the name is empty, and the
  // number of entries it keeps (0 when the line gave one that is no number).
  ShortString dupe_file;
  std::int32_t dupe_entries = kDefaultDupeEntries;
  // SKIP_DAMAGED: a message that cannot be read is left where it is (and
  // named in the log) instead of ending the run.
  bool skip_damaged = false;
  // SYNC: copies are put on the disk before their sources are deleted
  // (platform::set_syncing); only NO switches it off, for areas on a memory
  // file system or where speed counts for more than a power cut.
  bool sync = true;
  // MSG_HIGHWATER: *.MSG areas never get a 1.MSG, which a tosser may keep
  // as its high-water mark (msgbase/msgdir/msgdir_high_water.h).
  bool msg_high_water = false;
  // MSG_HIGHWATER Mpath [Mpath ...]: the *.MSG areas (as written) that
  // never get a 1.MSG, whatever msg_high_water says.
  std::vector<ShortString> msg_high_water_areas;

  // Keywords whose lines would have overflowed their list, in file order.
  std::vector<const char*> overflowed;
  // Lines handed to parse_config_line so far, and the first FILTER line
  // that did not parse (its number, 0 when all did, and why).
  int lines_read = 0;
  int bad_filter_line = 0;
  FilterError bad_filter;
  // The first rule line whose action list did not parse (its number, 0
  // when all did, its keyword and why), and the first ADDRESS word that is
  // no address with a zone (its line, 0 when none).
  int bad_action_line = 0;
  const char* bad_action_keyword = "";
  ActionError bad_action;
  int bad_address_line = 0;
  ShortString bad_address;

  // Set from the command line (--dry-run): areas are opened for reading
  // only and nothing is written, the log included.
  bool dry_run = false;
  // --all with --dry-run: every area from its first message, the stored
  // position left aside, so that a rule can be tried on the mail there.
  bool from_start = false;

  void release_lists();
};

// A word of MSG_HIGHWATER that names an area: a *.MSG area identifier
// whose path has a separator or a drive ("M/var/spool/out", "Mc:out",
// "M.\\out"), so that no other word (MAYBE, FALSE) is taken for one.
bool msg_high_water_area_word(const ShortString& word);

// Puts MSG_HIGHWATER in force for the *.MSG areas the program opens
// (msgbase/msgdir/msgdir_high_water.h): YES for every area, and the areas
// named however their paths are spelt (letter case, '\' or '/', "."
// and ".." parts), as the destination of a rule is told from its inbox.
void apply_msg_high_water(const MoverConfig& config);

// The keywords of the configuration, in the order the manual page lists
// them. parse_config_line recognises exactly these.
const std::vector<const char*>& known_keywords();

// What parse_config_line made of one line, for the configuration check: the
// line as it was read and what the parser took from it, so that the check
// reads lines by the same rules as a run.
struct ConfigLineReport {
  ShortString text;               // comment cut, tabs made blanks, upper-cased
  const char* keyword = nullptr;  // the keyword recognised; none: the line is ignored
  ShortString value;              // the value after the keyword and its blank, trimmed
  // TO, FROM, TOADDR, FROMADDR, NOT_TOUCH: the name or address text as
  // taken from the value, before a name is cut to 36 characters.
  ShortString key;
  // Rule lines (FILTER too): the destination, and whether the value has the
  // comma in front of it. For an action list the destination is the list's
  // text, and the actions are here.
  ShortString destination;
  bool action_list = false;
  std::vector<Action> actions;
  bool has_comma = false;
  // TOADDR, FROMADDR: the parser's verdict and the address the rule holds.
  bool address_parsed = false;
  FidoAddress address;
  // PRIORITY: the words kept, and the first of those behind the sixth,
  // which are ignored.
  ShortString priority[kPriorityWords];
  ShortString first_ignored_word;
  // The entry went into its list (false when the list was full).
  bool listed = false;
  // The line as it stands in the file (its first kLongestLineKept bytes)
  // and its whole length: a line is read up to 255 characters, the rest is
  // dropped.
  std::string raw;
  std::size_t length = 0;
};

// How much of a line the check keeps to say what a run drops of it.
constexpr std::size_t kLongestLineKept = 4096;

// Processes one configuration line (comment stripping, upper-casing, keyword
// recognition and value rules) into config; with report, says what it made
// of the line.
void parse_config_line(const ShortString& raw_line, MoverConfig& config,
                       ConfigLineReport* report = nullptr);

// Reads every line of the configuration file into a fresh config, and
// reports each line into lines when it is given. A missing file ends the
// process with the console-only fatal message; a file that cannot be read
// is a run-time error.
void read_config_file(const ShortString& file_name, MoverConfig& config,
                      std::vector<ConfigLineReport>* lines);

// The settings a run cannot go without, in the order a run checks them:
// each one that is wrong calls refuse with its fatal text. refuse may end
// the process (a run), or collect the texts (the check).
void validate_config(const MoverConfig& config,
                     const std::function<void(const ShortString&)>& refuse);

// True when FILTER is one of the PRIORITY words that are tried.
bool priority_names_filter(const MoverConfig& config);

// Reads the configuration file named on the command line, creates the log,
// writes the start entry and validates the settings. Returns only when the
// configuration is usable; otherwise ends the process. With dry_run the log
// file is neither opened nor written: entries shown on the console still
// appear there.
void read_config(MoverConfig& config, const ShortString& file_name, bool dry_run);

}  // namespace qv
