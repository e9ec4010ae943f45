/*
 * Turns what the configuration reader reported about each line into findings tied to line numbers,
 * and into refusals, which concern the configuration as a whole. One Reviewer makes one pass: it
 * gathers the areas that rules copy into, judges the lines in file order while noting names and
 * addresses, and then settles what depends on a complete list, such as rules cut off by an earlier
 * one. Findings are therefore not produced in line order and are sorted at the end. The plain
 * review serves callers that want the result back, while the full check adds two reviews of its
 * own, prints everything and ends the process with an exit code.
 */
#include "mover/config_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "mover/action_syntax.h"
#include "mover/destinations.h"
#include "mover/exec_action.h"
#include "mover/percent_codes.h"
#include "mover/failure_report.h"
#include "mover/position_files.h"
#include "mover/rules.h"
#include "msgbase/area_open.h"
#include "msgbase/file_helpers.h"
#include "platform/platform.h"
#include "support/paths_shown.h"
#include "support/strings.h"

namespace qv {

namespace {

// Appended to the messages about a wrong identifier, so the hint on valid first letters comes from
// one place.
ShortString kind_hint() { return " (an area identifier starts with " + area_letters_hint() + ")"; }

// Good for one run only: findings, refusals and the names already seen pile up in the members, so
// a second run on the same object would report each listed name as a repeat of itself. The
// configuration and the line reports are held by reference and must outlive the object.
class Reviewer {
 public:
  Reviewer(const MoverConfig& config, const std::vector<ConfigLineReport>& lines,
           bool look_at_files)
      : config_(config), lines_(lines), look_at_files_(look_at_files) {}

  // The findings only the check makes (see the two functions above).
  ConfigReview run_for_check() {
    // Both go ahead of run(), because run() sorts the findings and returns a copy of the result;
    // anything added afterwards would be lost. Refusals over position files thus stand in front of
    // those from validate_config.
    review_scanned_destinations();
    review_position_files();
    return run();
  }

  ConfigReview run() {
    // Must be complete before the first line is judged: review_netmail looks up this set to decide
    // whether a missing area deserves a finding, and the rule that names the area may stand
    // further down than the NETMAIL line.
    collect_destinations();
    for (std::size_t i = 0; i < lines_.size(); ++i) review_line(static_cast<int>(i) + 1, lines_[i]);
    // The address and PRIORITY reviews need the whole file: whether a rule is cut off, and by
    // which line, is known only when review_address has noted all the rules of its kind.
    review_switched_off_addresses("TOADDR");
    review_switched_off_addresses("FROMADDR");
    review_kinds_not_tried();
    validate_config(config_, [this](const ShortString& text) { review_.refusals.push_back(text); });
    // The reviews after the loop add findings for earlier lines, hence the sort. It is stable so
    // that several findings on one line keep the order in which they were made.
    std::stable_sort(review_.findings.begin(), review_.findings.end(),
                     [](const ConfigFinding& a, const ConfigFinding& b) { return a.line < b.line; });
    return review_;
  }

 private:
  void add(int line, const ShortString& text) { review_.findings.push_back({line, text}); }

  // Compares the characters, not the pointers. The null test comes first because a string_view
  // must not be built from a null pointer; a line without a recognised keyword matches nothing.
  static bool is(const ConfigLineReport& r, const char* keyword) {
    return r.keyword != nullptr && std::string_view(r.keyword) == keyword;
  }

  // Control bytes of a damaged line are shown as '?'.
  static ShortString shown(const ShortString& text) {
    std::string s = text.str();
    // The cast matters where char is signed: without it bytes from 128 up would be negative, count
    // as less than 32 and turn into '?', although only control bytes are meant.
    for (char& c : s) {
      if (static_cast<unsigned char>(c) < 32) c = '?';
    }
    return ShortString(s);
  }

  // Mail a rule picks in an area it names as destination stays there (a
  // run leaves it, with a warning): said by the check alone, since a run
  // says it for each such message.
  void review_scanned_destinations() {
    for (const RuleDestination& d : config_.rule_destinations) {
      // An identifier is a kind letter followed by a path, so anything shorter than two characters
      // names no area that could be compared.
      if (area_kind_of(d.destination) == AreaKind::unknown || d.destination.size() < 2) continue;
      const ShortString key = Destinations::key_of(d.destination);
      for (const ShortString& area : config_.netmail_areas) {
        if (area_kind_of(area) == AreaKind::unknown || Destinations::key_of(area) != key) continue;
        add(d.line, "the destination " + shown_area(d.destination) + " is an area the run scans (" +
                        shown_area(area) +
                        "): the mail this rule picks there stays where it is");
        // One finding for each destination is enough, even when several NETMAIL lines lead to the
        // same key.
        break;
      }
    }
  }

  // A run that stores positions ends before it copies anything when a
  // position file of an area is there but cannot be written.
  void review_position_files() {
    if (!config_.use_last_read && !config_.move_found) return;
    for (const ShortString& area : config_.netmail_areas) {
      if (area_kind_of(area) == AreaKind::unknown) continue;
      PositionFileProblem problem;
      // Cleared first so that the error read after a failed probe belongs to that probe and not to
      // some earlier call. When no reason text comes back, the message leaves out the colon and
      // the reason.
      platform::clear_system_error();
      if (position_files_writable(area, problem)) continue;
      const std::string reason = platform::system_error_text(platform::last_system_error());
      const ShortString fatal =
          problem.stored_msgid
              ? "Unable to open file with last msgid, rc=" +
                    hex32(static_cast<std::uint32_t>(problem.status))
              : "unable to store the position of messagebase - " + shown_area(area);
      review_.refusals.push_back(fatal + " (" + problem.what +
                                 (reason.empty() ? "" : ": " + reason) + ")");
    }
  }

  // The areas rules copy into: a NETMAIL area among them may be made by
  // the run itself before it is scanned.
  void collect_destinations() {
    // Identifiers of unknown kind are dropped here, since they have no usable key;
    // review_destination and review_actions report them. The set absorbs destinations named by
    // several rules.
    auto add_key = [this](const ShortString& id) {
      if (area_kind_of(id) != AreaKind::unknown) destinations_.insert(Destinations::key_of(id).str());
    };
    for (const NameRule& r : config_.to_rules) add_key(r.destination);
    for (const NameRule& r : config_.from_rules) add_key(r.destination);
    for (const AddressRule& r : config_.to_addr_rules) add_key(r.destination);
    for (const AddressRule& r : config_.from_addr_rules) add_key(r.destination);
    for (const FilterRule& r : config_.filter_rules) add_key(r.destination);
    // Actions can name areas of their own besides the rule's destination. An empty area means the
    // action has none.
    auto add_actions = [&add_key](const std::vector<Action>& actions) {
      for (const Action& a : actions) {
        if (!a.area.empty()) add_key(a.area);
      }
    };
    for (const NameRule& r : config_.to_rules) add_actions(r.actions);
    for (const NameRule& r : config_.from_rules) add_actions(r.actions);
    for (const AddressRule& r : config_.to_addr_rules) add_actions(r.actions);
    for (const AddressRule& r : config_.from_addr_rules) add_actions(r.actions);
    for (const FilterRule& r : config_.filter_rules) add_actions(r.actions);
  }

  // MSG_HIGHWATER with *.MSG areas: every other word is left out.
  static bool names_msg_area(const ShortString& value) {
    for (int i = 1;; ++i) {
      const ShortString word = extract_word(i, value, " ");
      if (word.empty()) return false;
      if (msg_high_water_area_word(word)) return true;
    }
  }

  void review_high_water_areas(int n, const ConfigLineReport& r) {
    for (int i = 1;; ++i) {
      const ShortString word = extract_word(i, r.value, " ");
      if (word.empty()) break;
      if (msg_high_water_area_word(word)) continue;
      add(n, "MSG_HIGHWATER " + shown(word) +
                 ": no *.MSG area identifier (M and a path with \\ or /); the word is left out");
    }
  }

  // Bytes are looked at first because they can explain why a keyword was not recognised; a line
  // settled that way gets no second finding about an unknown word. The null keyword has to be
  // dealt with before the string_view is built from it.
  void review_line(int n, const ConfigLineReport& r) {
    if (review_bytes(n, r)) return;
    if (r.keyword == nullptr) {
      review_unknown(n, r);
      return;
    }
    const std::string_view k(r.keyword);
    if (k == "MOVE" || k == "USELASTREAD" || k == "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL" ||
        k == "UNSENT" || k == "SKIP_DAMAGED" || k == "MSG_HIGHWATER") {
      // For these switches anything but YES means off, so MOVE ON is reported as off. An explicit
      // NO has the same effect but says what it does, and so gives no finding.
      if (k == "MSG_HIGHWATER" && names_msg_area(r.value)) {
        review_high_water_areas(n, r);
      } else if (r.value != "YES" && r.value != "NO") {
        add(n, (r.value.empty() ? ShortString(r.keyword) + " without a value"
                                : ShortString(r.keyword) + " " + shown(r.value)) +
                   ": only YES switches " + r.keyword + " on; it is off");
      }
    } else if (k == "SYNC") {
      // The default is the other way round here: anything but NO leaves SYNC on.
      if (r.value != "YES" && r.value != "NO") {
        add(n, (r.value.empty() ? ShortString("SYNC without a value")
                                : ShortString("SYNC ") + shown(r.value)) +
                   ": only NO switches SYNC off; it is on");
      }
    } else if (k == "USERNUMBER") {
      // A result of 0 can mean a written zero or a text that could not be read as a number, so
      // is_zero looks at the characters to tell the two apart: 00 passes, while a word that reads
      // as 0 is reported.
      if (parse_int(r.value) == 0 && !is_zero(r.value)) {
        add(n, "USERNUMBER " + shown(r.value) + " reads as 0: it is no whole number in range");
      }
    } else if (k == "PRIORITY") {
      review_priority(n, r);
    } else if (k == "TO" || k == "FROM" || k == "NOT_TOUCH") {
      review_name(n, r);
      if (k != "NOT_TOUCH") review_destination(n, r);
    } else if (k == "TOADDR" || k == "FROMADDR") {
      review_address(n, r);
      review_destination(n, r);
    } else if (k == "FILTER") {
      // The destination of a FILTER line is judged only if its rule made it onto the list, unlike
      // those of the name and address rules.
      if (r.listed) review_destination(n, r);
    } else if (k == "NETMAIL") {
      review_netmail(n, r);
    } else if (k == "LOG") {
      if (look_at_files_ && !r.value.empty() && !directory_of_file_exists(r.value)) {
        add(n, "the directory of the log file " + shown_path(r.value) +
                   " does not exist: nothing is logged");
      }
    } else if (k == "DUPEFILE") {
      // Looks at the file name held in the configuration, not at this line's own value, so with
      // several DUPEFILE lines each is judged by that one name.
      if (config_.dupe_file.empty()) {
        add(n, "DUPEFILE without a file name: there is no duplicate history");
      } else if (look_at_files_ && !directory_of_file_exists(config_.dupe_file)) {
        add(n, "the directory of the duplicate history " + shown_path(config_.dupe_file) +
                   " does not exist: a run ends before it scans an area");
      }
    }
  }

  // A part of a line as a finding quotes it: control bytes as '?', and cut
  // with "..." when it is long.
  static ShortString quoted(std::string_view part) {
    // The dots count towards the limit: a part of 40 characters is quoted whole, while one of 50
    // is shown as its first 37 followed by "...", again 40 between the quotes.
    constexpr std::size_t kLongest = 40;
    const bool cut = part.size() > kLongest;
    return "`" + shown(ShortString(part.substr(0, cut ? kLongest - 3 : part.size()))) +
           (cut ? "...`" : "`");
  }

  // Takes an offset from 0 and shows a position from 1, so the first byte of a line is column 1.
  static ShortString column(std::size_t at) { return "column " + int_to_text(static_cast<std::int32_t>(at + 1)); }

  // What the reader does to the bytes of a line before it looks at them: a
  // byte-order mark, a line longer than it reads, a NUL, a byte outside
  // ASCII in the keyword or in a path, a ';' that ends a FILTER expression.
  // True when the line says no more than that (its keyword is not
  // recognised because of it).
  bool review_bytes(int n, const ConfigLineReport& r) {
    // Works on two forms of the line: raw holds the bytes as they stand in the file, r.text is
    // what the reader made of them. The part called read is cut to the length a run takes in, so
    // bytes behind the limit cause no findings of their own beyond the one about the length.
    const std::string_view raw(r.raw);
    const std::string_view read = raw.substr(0, std::min(raw.size(), ShortString::kMaxLength));
    // Relies on raw holding at least kMaxLength bytes whenever length exceeds that limit, since
    // substr throws when its start lies behind the end. The line is not finished with here: what
    // was read of it is still reviewed.
    if (r.length > ShortString::kMaxLength) {
      const std::string length = r.length >= kLongestLineKept
                                     ? "more than " + std::to_string(kLongestLineKept)
                                     : std::to_string(r.length);
      add(n, "the line is " + ShortString(length) + " characters long: a line is read up to " +
                 int_to_text(static_cast<std::int32_t>(ShortString::kMaxLength)) + ", so " +
                 quoted(raw.substr(ShortString::kMaxLength)) + " is dropped" +
                 (r.destination.empty() ? ShortString()
                                        : " and the destination reads " + quoted(r.destination.view())));
    }
    if (const std::size_t nul = read.find('\0'); nul != std::string_view::npos) {
      add(n, "the line holds a NUL byte at " + column(nul) +
                 ": a keyword with it is not recognised, a name or path is cut there");
    }
    // The mark takes three bytes, and only what follows them matters: a first line holding nothing
    // but the mark or blanks loses no setting and is not reported here.
    if (n == 1 && read.starts_with("\xEF\xBB\xBF") && !trim(r.text.substr(3)).empty()) {
      add(n, "the file starts with a UTF-8 byte-order mark: the keyword of this line is not "
             "recognised, so the line is ignored (save the file without the mark)");
      return true;
    }
    // The keyword: the first word of the line as the reader sees it.
    const std::string_view text = r.text.view();
    // Without a blank, find gives npos and the smaller value is the text's size, so the whole text
    // counts as the keyword.
    const std::size_t word_end = std::min(text.find(' '), text.size());
    for (std::size_t i = 0; i < word_end; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 128) {
        // Quoted as written (the reader upper-cases code page 866 letters).
        add(n, "the keyword " + quoted(read.substr(0, std::min(word_end, read.size()))) +
                   " holds a byte outside ASCII at " +
                   column(i) + ": it is not recognised, so the line is ignored");
        return true;
      }
    }
    if (r.keyword != nullptr) review_path_bytes(n, r);
    if (is(r, "FILTER")) review_filter_comment(n, r, read);
    return false;
  }

  // A path keeps its bytes: one outside ASCII is taken as it is written.
  void review_path_bytes(int n, const ConfigLineReport& r) {
    // Picks the path according to the keyword. Area identifiers lose their first character, the
    // kind letter, while LOG and DUPEFILE names are taken whole. A rule's destination counts only
    // if it is not a kill destination and has something behind its letter.
    ShortString path;
    if (is(r, "NETMAIL") && r.value.size() > 1) path = r.value.substr(1);
    if (is(r, "LOG")) path = r.value;
    if (is(r, "DUPEFILE")) path = config_.dupe_file;
    if (!r.destination.empty() && !is_kill_destination(r.destination.view()) && r.destination.size() > 1) {
      path = r.destination.substr(1);
    }
    const std::string_view p = path.view();
    const auto outside = std::find_if(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
    if (outside == p.end()) return;
    add(n, "the path " + quoted(p) + " holds bytes outside ASCII: " +
               (config_keeps_path_case()
                    ? ShortString("they are used as written, never case-changed, so the name on the "
                                  "disk must hold the same bytes")
                    : ShortString("they are upper-cased as code page 866 letters, so the name on the "
                                  "disk must hold those")));
  }

  // A ';' starts a comment wherever it stands, also in a FILTER expression:
  // said when it stands inside a quoted text or in front of the
  // destination's comma, where the expression cannot have ended.
  void review_filter_comment(int n, const ConfigLineReport& r, std::string_view read) {
    // Only the first ';' matters, as the rest is comment already. An odd number of quotes in front
    // of it means a text is still open: in FILTER "a;b" one quote precedes it, so it is reported.
    // With two quotes and a comma in front, as in FILTER "a",X ;note, it is taken for an ordinary
    // comment.
    const std::size_t semicolon = read.find(';');
    if (semicolon == std::string_view::npos) return;
    const std::string_view before = read.substr(0, semicolon);
    const bool in_quotes = std::count(before.begin(), before.end(), '"') % 2 == 1;
    if (!in_quotes && before.find(',') != std::string_view::npos) return;  // a comment after the rule
    add(n, "the ';' at " + column(semicolon) + " starts a comment, also inside a FILTER expression: "
           "the line is read as " + quoted(trim(r.text).view()));
  }

  // Goes from the plainest cause to the vaguest: nothing on the line, a leading blank, a correct
  // keyword lacking its value, and last a word that may be misspelt. The first test also guards
  // the access to the first character in the next one.
  void review_unknown(int n, const ConfigLineReport& r) {
    if (trim(r.text).empty()) return;  // a blank line or a comment
    if (r.text[0] == ' ') {
      add(n, "the line starts with a blank: a keyword counts only at the very start of a line, "
             "so the line is ignored");
      return;
    }
    const ShortString word = extract_word(1, r.text, " ");
    const auto& keywords = known_keywords();
    if (std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return word == k; })) {
      add(n, word + " has no value: the line is ignored");
      return;
    }
    const ShortString near = nearest_word(word, keywords);
    add(n, shown(word) + " is no keyword" + (near.empty() ? ShortString() : " (" + near + "?)") +
               ": the line is ignored");
  }

  void review_priority(int n, const ConfigLineReport& r) {
    const auto& kinds = rule_kinds();
    for (const ShortString& word : r.priority) {
      // An empty entry ends the list of words, so nothing behind it is looked at.
      if (word.empty()) break;
      if (std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return word == k; })) continue;
      const ShortString near = nearest_word(word, kinds);
      add(n, "PRIORITY word " + shown(word) + " is no rule kind" +
                 (near.empty() ? ShortString() : " (" + near + "?)") + ": it tries nothing");
    }
    if (!r.first_ignored_word.empty()) {
      add(n, "PRIORITY takes six words: " + shown(r.first_ignored_word) +
                 " and what follows it are ignored");
    }
  }

  // The length is reported even for a line that is not on the list; the search for repeats covers
  // listed rules only, since only those can be shadowed by an earlier one.
  void review_name(int n, const ConfigLineReport& r) {
    if (r.key.size() > kMaxNameLength) {
      add(n, "the name is " + int_to_text(static_cast<std::int32_t>(r.key.size())) +
                 " characters long: a stored name holds at most 36 (35 in a *.MSG area), so "
                 "only its first 36 are compared");
    }
    if (!r.listed) return;
    // Cut before comparing, so two names that differ only behind the limit count as the same name.
    const ShortString name = r.key.substr(0, kMaxNameLength);
    auto [it, first] = seen_[r.keyword].emplace(name.str(), n);
    if (!first) {
      add(n, ShortString(r.keyword) + " `" + name + "` is on line " + int_to_text(it->second) +
                 " already: this line is never used");
    }
  }

  // Notes each listed rule in file order for review_switched_off_addresses. A rule without a zone
  // gets only the first half of its message here, because the rest depends on which rules stand
  // behind it; it also stays out of the search for repeats.
  void review_address(int n, const ConfigLineReport& r) {
    if (!r.listed) return;
    std::vector<int>& list = address_lines_[r.keyword];
    list.push_back(n);
    if (r.address.zone == 0) {
      if (!r.address_parsed) {
        zone_less_[n] = "the address `" + shown(r.key) + "` cannot be read (it counts as 0:0/0)";
      } else {
        zone_less_[n] = "the address `" + shown(r.key) + "` has no zone (it reads as " +
                        format_address(r.address) + ")";
      }
      return;
    }
    auto [it, first] = seen_[r.keyword].emplace(format_address(r.address).str(), n);
    if (!first) {
      add(n, ShortString(r.keyword) + " " + format_address(r.address) + " is on line " +
                 int_to_text(it->second) + " already: this line is never used");
    }
  }

  // An address rule without a zone ends the search of its list: it and
  // every rule of its kind behind it are never tried.
  void review_switched_off_addresses(const char* keyword) {
    const std::vector<int>& list = address_lines_[keyword];
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto it = zone_less_.find(list[i]);
      if (it == zone_less_.end()) continue;
      ShortString text = it->second;
      if (i + 1 == list.size()) {
        text = text + ": this " + keyword + " rule is never tried";
      } else {
        ShortString later;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          later = later + (j > i + 1 ? ", " : "") + int_to_text(list[j]);
        }
        text = text + ": neither this " + keyword + " rule nor any behind it is tried (line" +
               (list.size() - i > 2 ? "s " : " ") + later + ")";
      }
      add(list[i], text);
      // The rules behind it are off already; their own faults are told.
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        auto later = zone_less_.find(list[j]);
        if (later != zone_less_.end()) add(list[j], later->second + ": the rule is never tried");
      }
      // The first rule without a zone already ends the search, and the loop above has told the
      // faults of those behind it, so going on would report them twice.
      return;
    }
  }

  // Each test assumes the ones before it: without a comma there is no destination to judge, and an
  // action list is checked action by action instead of as one identifier.
  void review_destination(int n, const ConfigLineReport& r) {
    if (!r.has_comma) {
      const bool address = is(r, "TOADDR") || is(r, "FROMADDR");
      add(n, ShortString(r.keyword) + " rule without a comma: its " +
                 (address ? "address" : "name") + " is `" + shown(r.key) +
                 "` and it has no destination");
      return;
    }
    if (r.action_list) {
      review_actions(n, r);
      return;
    }
    const ShortString& d = r.destination;
    if (d.empty()) {
      add(n, ShortString(r.keyword) + " rule with an empty destination");
    } else if (is_kill_destination(d.view())) {
      return;
    } else if (area_kind_of(d) == AreaKind::unknown) {
      add(n, "the destination " + shown(d) + " is no area identifier" + kind_hint() + " and not KILL");
    } else if (d.size() == 1) {
      add(n, "the destination " + d + " names no path");
    }
  }

  // Each action of a list: its area, its program, its %-codes.
  void review_actions(int n, const ConfigLineReport& r) {
    for (const Action& a : r.actions) {
      const ShortString word = action_word(a.kind);
      if (!a.area.empty()) {
        if (area_kind_of(a.area) == AreaKind::unknown) {
          add(n, word + " " + shown(a.area) + ": no area identifier" + kind_hint());
        } else if (a.area.size() == 1) {
          add(n, word + " " + a.area + ": the area names no path");
        }
      }
      std::string code;
      if (a.kind == ActionKind::log || a.kind == ActionKind::bounce) {
        code = unknown_percent_code(a.text, false);
      }
      if (a.kind == ActionKind::exec) {
        // Keeps the first unknown code found; later words are not searched once there is one, so
        // an action gives at most one finding about %-codes.
        for (const std::string& w : a.words) {
          if (code.empty()) code = unknown_percent_code(w, true);
        }
        // A program word containing '%' is not looked up, since a %-code in it may leave the real
        // name open until a message is at hand.
        if (look_at_files_ && !a.words.empty() && a.words[0].find('%') == std::string::npos &&
            !platform::program_runnable(program_path(a.words[0]))) {
          add(n, "EXEC " + shown(ShortString(a.words[0])) +
                     ": no such program, or it cannot be run (not a regular file that may be "
                     "run): the messages stay where they are");
        }
      }
      if (!code.empty()) {
        add(n, word + ": " + ShortString(code) + " is no %-code; it is written as it stands");
      }
    }
  }

  void review_netmail(int n, const ConfigLineReport& r) {
    const ShortString& id = r.value;
    if (area_kind_of(id) == AreaKind::unknown) {
      add(n, "NETMAIL " + shown(id) + " is no area identifier" + kind_hint());
      return;
    }
    if (id.size() == 1) {
      add(n, "NETMAIL " + id + " names no path");
      return;
    }
    // Everything up to here judges the text alone; the existence test is made only when the caller
    // allows a look at the file system.
    if (!look_at_files_) return;
    if (destinations_.count(Destinations::key_of(id).str())) return;  // a run may make it
    MessageBasePtr base;
    AreaKind kind;
    const ShortString path = parse_area_id(id, kind);
    // The order of the two conditions matters: base is used only after make_message_base has
    // reported success, and a failure there gives no finding.
    if (make_message_base(id, base) && !base->area_exists(path)) {
      add(n, "the area " + shown_area(id) + " does not exist: a run ends when it comes to it");
    }
  }

  // Kinds that have lines but are not named in PRIORITY are never tried;
  // told at their first line. Without PRIORITY the run refuses anyway.
  void review_kinds_not_tried() {
    if (config_.priority[0].empty()) return;
    std::set<std::string> named;
    for (const ShortString& w : config_.priority) {
      if (w.empty()) break;
      named.insert(w.str());
    }
    for (const char* kind : rule_kinds()) {
      if (named.count(kind)) continue;
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (is(lines_[i], kind)) {
          add(static_cast<int>(i) + 1, ShortString("PRIORITY does not name ") + kind + ": the " +
                                           kind + " lines are never used");
          break;
        }
      }
    }
  }

  // Skips leading blanks and a single sign or '$', then wants at least one digit and nothing but
  // zeros. So +00 and $0 count as zero, while an empty value or a lone sign does not.
  static bool is_zero(const ShortString& value) {
    std::string_view v = value.view();
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (!v.empty() && (v.front() == '+' || v.front() == '-' || v.front() == '$')) v.remove_prefix(1);
    return !v.empty() && v.find_first_not_of('0') == std::string_view::npos;
  }

  // A bare file name has no directory part and counts as having one that exists.
  static bool directory_of_file_exists(const ShortString& file) {
    const ShortString directory = directory_of(file);
    return directory.empty() || platform::is_directory(directory.view());
  }

  const MoverConfig& config_;
  const std::vector<ConfigLineReport>& lines_;
  const bool look_at_files_;
  ConfigReview review_;
  // Holds the keys made by Destinations::key_of, not the identifiers as written, so a lookup has
  // to build its key the same way.
  std::set<std::string> destinations_;
  // Per list keyword: the names or addresses seen, with their first line.
  std::map<std::string, std::map<std::string, int>> seen_;
  // Per address keyword: the lines of its rules; and the lines whose
  // address has no zone, with what is wrong with it.
  std::map<std::string, std::vector<int>> address_lines_;
  // Line number to the unfinished message; review_switched_off_addresses adds the ending.
  std::map<int, ShortString> zone_less_;
};

// Edit distance with transpositions (optimal string alignment), of words
// no longer than kMaxCompared (longer ones are no slips of a keyword).
constexpr std::size_t kMaxCompared = 40;
// Each cell d[i][j] holds the fewest edits between the first i characters of a and the first j of
// b. The size test protects the fixed table, and the value it returns is far above what
// nearest_word accepts. Swapped neighbours cost one edit: for MVOE and MOVE the swap sets d[3][3]
// to d[1][1] + 1 = 1, and the matching last letter keeps it at 1, where plain replacements would
// make 2.
std::size_t distance(std::string_view a, std::string_view b) {
  if (a.size() > kMaxCompared || b.size() > kMaxCompared) return kMaxCompared;
  std::size_t d[kMaxCompared + 1][kMaxCompared + 1];
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = d[i - 1][j - 1] + cost;
      if (d[i - 1][j] + 1 < best) best = d[i - 1][j] + 1;
      if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
      // The tests for i and j above 1 come first, since a swap needs two characters on both sides
      // and the indexes would otherwise run below 0.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
          d[i - 2][j - 2] + 1 < best) {
        best = d[i - 2][j - 2] + 1;
      }
      d[i][j] = best;
    }
  }
  return d[a.size()][b.size()];
}

// The underscore and the apostrophe count as letters because keywords such as MSG_HIGHWATER and
// DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL contain them. Small letters do not count.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '\''; }

}  // namespace

int ConfigReview::lines_with_findings() const {
  std::set<int> lines;
  for (const ConfigFinding& f : findings) lines.insert(f.line);
  return static_cast<int>(lines.size());
}

// Leaves out the two reviews that run_for_check adds, so destinations that are themselves scanned
// and unwritable position files do not show up in this result.
ConfigReview review_config(const MoverConfig& config, const std::vector<ConfigLineReport>& lines,
                           bool look_at_files) {
  return Reviewer(config, lines, look_at_files).run();
}

ShortString finding_line(const ConfigFinding& finding) {
  return "line " + int_to_text(finding.line) + ": " + finding.text;
}

ShortString nearest_word(const ShortString& word, const std::vector<const char*>& words) {
  const std::string_view w = word.view();
  // The prefix test runs ahead of the edit distance, because a value stuck to a keyword makes the
  // word too long for it: MOVE=YES is four characters longer than MOVE. MOVED fails here, as D is
  // a letter, but is found below with one edit.
  for (const char* candidate : words) {
    const std::string_view c(candidate);
    if (w.size() > c.size() && w.substr(0, c.size()) == c && !is_letter(w[c.size()])) return candidate;
  }
  // A slip of one character in a short word, of two in a longer one.
  const std::size_t allowed = w.size() <= 3 ? 1 : 2;
  const char* best = nullptr;
  // Starting one above the limit lets only distances within it win. The strict comparison in the
  // loop means that of equally near words the first in the list is chosen.
  std::size_t best_distance = allowed + 1;
  for (const char* candidate : words) {
    const std::size_t length = std::string_view(candidate).size();
    // Two words differ by at least as many edits as their lengths do, so this skips only
    // candidates that could not win.
    if (std::max(length, w.size()) - std::min(length, w.size()) > allowed) continue;  // too far
    const std::size_t d = distance(w, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  // A distance of 0 means the word is itself in the list, so there is no slip to suggest.
  if (best == nullptr || best_distance == 0) return {};
  return best;
}

void run_config_check(const ShortString& file_name) {
  MoverConfig config;
  std::vector<ConfigLineReport> lines;
  read_config_file(file_name, config, &lines);
  const ConfigReview review = Reviewer(config, lines, true).run_for_check();
  for (const ConfigFinding& finding : review.findings) {
    platform::console_write_line(finding_line(finding).view());
  }
  for (const ShortString& refusal : review.refusals) {
    platform::console_write_line(("Error: " + refusal).view());
  }
  // Counts lines, not the findings printed above, so the number can be smaller than the number of
  // messages.
  const int count = review.lines_with_findings();
  ShortString summary = shown_path(file_name) + ": " +
                        (count == 0 ? ShortString("every line is understood")
                                    : int_to_text(count) + " line(s) not understood as written");
  if (!review.refusals.empty()) summary = summary + "; a run refuses this configuration";
  platform::console_write_line((summary + ".").view());
  // A refusal outweighs findings: the code is 255 whenever there is one, even if the summary says
  // that every line is understood.
  platform::exit_process(!review.refusals.empty() ? 255 : count > 0 ? 1 : 0);
}

}  // namespace qv
