// Power cuts. Unlike a kill, a power cut (or a crash of the system) may
// lose any write, new name, rename or delete that no sync had put on the
// disk, in any order. Each test moves an inbox of 20 netmails (JAM, Squish
// or *.MSG) into a destination of one format, which the run creates, with
// and without a duplicate history (DUPEFILE, the "Guarded" runs), in one
// run that records its file-system operations (QUORVEL_RECORD,
// platform/faults.h). From the record the crash-state model
// (tests/testutil/crash_states.h) builds every state of the run's directory
// that a crash may leave: every prefix of the record (what a kill leaves),
// and at every crash point (just before each sync, and at the end) what the
// syncs before it made durable, alone and with any one other operation, or
// one piece of a write torn at a 4096-byte boundary.
//
// Each state is laid out in the run's directory and the program is started
// on it once more, on the same configuration, as after the power came back.
// Then, with the areas read by the program's own message-base code (in a
// copy, since opening and closing an area writes to it):
// - the run ends with exit code 0;
// - every area that exists opens, and every message in it reads and is one
//   of the inbox's, whole (sender, recipient, subject and text);
// - every message of the inbox is in the inbox or in the destination; it
//   may be in both places or twice (a crash may undo a delete), never in
//   neither;
// - no message a rule picks is left in the inbox: the stored position that
//   survived the crash is never newer than the copies it counts.
// Before the states are built the record itself is checked: replayed whole
// on the directory as it was before the run, it must give the files the
// recorded run left.
//
// A failure names the pair, the state's number, its kind, its crash point,
// the operation added (its kind and path) and what was lost. Each test
// prints the number of states it checked (and records it as the property
// "crash_states_checked").
//   QUORVEL_CRASH_STATE=<n>   only state n (counted from 1) of each pair
//   QUORVEL_CRASH_STATES=<k>  at most k states of each pair: every n-th, and
//                             always the last state of each kind (for slow
//                             builds, such as the sanitizer build)
//   QUORVEL_CRASH_DROP=<text> every sync whose path contains <text>, ASCII
//                             letters compared without regard to case, counts
//                             as no sync: the file of a file's sync, the
//                             directory of a directory's sync or of a sync of
//                             the files of a directory. With it a developer
//                             sees the test fail when one sync is taken out
//                             (QUORVEL_CRASH_DROP=.jdx). KIND:TEXT drops
//                             only syncs of one kind (sync, syncdir,
//                             syncfiles), every one of them without TEXT
//                             (QUORVEL_CRASH_DROP=syncdir:).
//   QUORVEL_CRASH_KEEP=<dir>  the record is kept as <dir>/<test>.record, and
//                             every state checked is copied, as it was laid
//                             out before the run, to <dir>/<test>-<n>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/crash_states.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 20;
const char* const kPicked = "Sysop";  // a rule moves mail to Sysop
const char* const kStays = "Carol";   // no rule picks mail to Carol
// Failing states described in full; the rest are counted.
constexpr std::size_t kDescribed = 8;

// Three in four go to Sysop; every seventh is long enough that its copy
// crosses 4096-byte blocks of the destination's files.
std::vector<AreaMessage> make_inbox() {
  std::vector<AreaMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    const std::string serial = hex_serial(0x5c000000u + static_cast<std::uint32_t>(i) * 7919u);
    AreaMessage m = netmail(i % 4 == 3 ? kStays : kPicked, serial);
    m.from = "Writer " + std::to_string(i);
    const int lines = i % 7 == 2 ? 90 : 1 + i % 3;
    for (int l = 0; l < lines; ++l) {
      m.text += "line " + std::to_string(l) + " of " + serial + ": " +
                std::string(60, static_cast<char>('a' + i % 26)) + "\r";
    }
    m.text += "END " + serial + "\r";
    messages.push_back(m);
  }
  return messages;
}

// --- reading areas ----------------------------------------------------------

// Syncing off for the scope: the areas are read in a copy that is thrown
// away, so nothing of it needs to reach the disk.
class NoSyncing {
 public:
  NoSyncing() : was_(platform::syncing()) { platform::set_syncing(false); }
  ~NoSyncing() { platform::set_syncing(was_); }
  NoSyncing(const NoSyncing&) = delete;
  NoSyncing& operator=(const NoSyncing&) = delete;

 private:
  bool was_;
};

// The area as list_area finds it, read with syncing off.
ListedArea read_area(const std::string& dir, const std::string& id) {
  platform::set_env(nullptr);
  NoSyncing no_syncing;
  return list_area(dir, id);
}

// --- helpers ----------------------------------------------------------------

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string format_name(char format) {
  return format == 'J' ? "Jam" : format == 'S' ? "Squish" : "MsgDir";
}

// What differs between the files the record gives and the files on disk.
std::string tree_differences(const TreeState& replayed, const TreeState& disk) {
  std::ostringstream out;
  for (const std::string& d : replayed.dirs) {
    if (!disk.dirs.count(d)) out << "  directory " << d << " only in the replay\n";
  }
  for (const std::string& d : disk.dirs) {
    if (!replayed.dirs.count(d)) out << "  directory " << d << " only on disk\n";
  }
  for (const auto& [path, bytes] : replayed.files) {
    auto it = disk.files.find(path);
    if (it == disk.files.end()) {
      out << "  " << path << " only in the replay\n";
    } else if (it->second != bytes) {
      out << "  " << path << ": " << bytes.size() << " bytes in the replay, " << it->second.size()
          << " on disk\n";
    }
  }
  for (const auto& [path, bytes] : disk.files) {
    if (!replayed.files.count(path)) out << "  " << path << " only on disk\n";
  }
  return out.str();
}

// The states to check: all of them; only state `only` (from 1); or, with
// at most `most`, every n-th and the last of each kind.
std::vector<std::size_t> states_to_check(const std::vector<CrashState>& states, std::int64_t only,
                                         std::int64_t most) {
  std::vector<std::size_t> picked;
  if (only > 0) {
    if (static_cast<std::size_t>(only) <= states.size()) picked.push_back(static_cast<std::size_t>(only) - 1);
    return picked;
  }
  const std::size_t n = states.size();
  if (most <= 0 || static_cast<std::size_t>(most) >= n) {
    for (std::size_t i = 0; i < n; ++i) picked.push_back(i);
    return picked;
  }
  const std::size_t k = static_cast<std::size_t>(most);
  std::map<StateKind, std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) last[states[i].kind] = i;
  std::set<std::size_t> chosen;
  for (std::size_t stride = (n + k - 1) / k;; ++stride) {
    chosen.clear();
    for (std::size_t i = 0; i < n; i += stride) chosen.insert(i);
    for (const auto& [kind, i] : last) chosen.insert(i);
    if (chosen.size() <= k || stride >= n) break;
  }
  if (chosen.size() > k) {  // fewer than there are kinds: the last ones alone
    chosen.clear();
    for (const auto& [kind, i] : last) {
      if (chosen.size() < k) chosen.insert(i);
    }
  }
  return {chosen.begin(), chosen.end()};
}

// What kind of problem a line of check_areas() (or of the run) names.
std::string problem_kind(const std::string& problem) {
  static const std::pair<const char*, const char*> kinds[] = {
      {"lost ", "mail lost"},
      {"exit code", "the next run failing"},
      {"does not open", "an area that does not open"},
      {"does not read", "a message that does not read"},
      {"is not whole", "a message not whole"},
      {"is none of the inbox's", "a message of unknown origin"},
      {"is gone", "the inbox gone"}};
  for (const auto& [text, kind] : kinds) {
    if (problem.find(text) != std::string::npos) return kind;
  }
  return "other";
}

// --- the test ---------------------------------------------------------------

class CrashStates : public ::testing::TestWithParam<std::tuple<char, char, bool>> {
 protected:
  void SetUp() override {
    inbox_format_ = std::get<0>(GetParam());
    destination_format_ = std::get<1>(GetParam());
    guarded_ = std::get<2>(GetParam());
    inbox_id_ = std::string(1, inbox_format_) + root_.path() + "/INBOX";
    destination_id_ = std::string(1, destination_format_) + root_.path() + "/OUT";
    pair_ = std::string("inbox ") + inbox_format_ + ", destination " + destination_format_ +
            (guarded_ ? ", with DUPEFILE" : "");
  }

  std::string config() const {
    std::string c = "NETMAIL " + inbox_id_ + "\n" +
                    "PRIORITY TO\n"
                    "TO " + kPicked + "," + destination_id_ + "\n" +
                    "MOVE YES\n"
                    "USELASTREAD YES\n"
                    "USERNUMBER 1\n"
                    "LOG " + root_.path() + "/Q.LOG\n";
    if (guarded_) c += "DUPEFILE " + root_.path() + "/Q.DUP\n";
    return c;
  }

  // A copy of dir to read the areas in (opening one writes to it).
  std::string look_copy(const std::string& dir) {
    const std::string look = aside_.file("look");
    std::error_code ec;
    fs::remove_all(look, ec);
    fs::copy(dir, look, fs::copy_options::recursive, ec);
    return look;
  }

  // What is wrong with the areas under dir (a copy), one line each.
  std::vector<std::string> check_areas(const std::string& dir) {
    std::vector<std::string> problems;
    std::map<std::string, int> found;
    for (const auto& [name, id] : {std::pair<std::string, std::string>{"the inbox", inbox_id_},
                                   {"the destination", destination_id_}}) {
      // The ids name the run's directory; the copy is read the same way.
      const std::string here = id.substr(0, 1) + dir + id.substr(1 + root_.path().size());
      ListedArea area = read_area(dir, here);
      if (!area.exists) {
        if (name == "the inbox") problems.push_back("the inbox is gone");
        continue;
      }
      if (!area.opened) {
        problems.push_back(name + " exists but does not open (status " +
                           std::to_string(area.status) + ")");
        continue;
      }
      for (const ListedMessage& l : area.messages) {
        const std::string which = name + ": message " + std::to_string(l.number);
        if (!l.readable) {
          problems.push_back(which + " does not read");
          continue;
        }
        auto it = originals_.find(l.serial);
        if (it == originals_.end()) {
          problems.push_back(which + " is none of the inbox's (from \"" + l.message.from +
                             "\" to \"" + l.message.to + "\", \"" + l.message.subject + "\", " +
                             std::to_string(l.message.text.size()) + " bytes of text)");
          continue;
        }
        const AreaMessage& o = it->second;
        std::string differs;
        if (l.message.from != o.from) differs += " sender";
        if (l.message.to != o.to) differs += " recipient";
        if (l.message.subject != o.subject) differs += " subject";
        if (l.message.text != o.text) {
          differs += " text (" + std::to_string(l.message.text.size()) + " bytes, not " +
                     std::to_string(o.text.size()) + ")";
        }
        if (!differs.empty()) {
          problems.push_back(which + " (" + l.serial + ") is not whole:" + differs);
          continue;
        }
        ++found[l.serial];
        // The next run moves every picked message that is still there: one
        // left behind was passed over by a stored position newer than the
        // copies it counts.
        if (name == "the inbox" && o.to == kPicked) {
          problems.push_back(which + " (" + l.serial + ") is left unsorted in the inbox");
        }
      }
    }
    std::string lost;
    int lost_count = 0;
    for (const std::string& serial : order_) {
      if (found.count(serial)) continue;
      ++lost_count;
      lost += " " + serial + " (inbox message " + std::to_string(number_of_[serial]) + ", to " +
              originals_[serial].to + ")";
    }
    if (lost_count > 0) {
      problems.push_back("lost " + std::to_string(lost_count) + " of " +
                         std::to_string(order_.size()) + " messages:" + lost);
    }
    return problems;
  }

  char inbox_format_ = 0;
  char destination_format_ = 0;
  bool guarded_ = false;
  TempDir root_;   // the run's directory
  TempDir aside_;  // the record, and the copies the areas are read in
  std::string inbox_id_, destination_id_, pair_;
  std::map<std::string, AreaMessage> originals_;  // serial -> as the inbox gives it back
  std::map<std::string, std::int32_t> number_of_;  // serial -> its number in the inbox
  std::vector<std::string> order_;
};

TEST_P(CrashStates, NoPowerCutLosesAMessage) {
  if (binary_is_windows()) {
    GTEST_SKIP() << "the Windows build's record names Windows paths, which the model does not "
                    "resolve";
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string& root = root_.path();

  // The inbox (a JAM or Squish inbox keeps its msgid file in a directory
  // named like the area) and the configuration.
  make_dirs(root_.file("INBOX"));
  const std::vector<AreaMessage> written = make_inbox();
  write_messages(root, std::string(1, inbox_format_) + "INBOX", written);
  if (HasFatalFailure()) return;
  write_file(root_.file("q.cfg"), config());
  const TreeState start = snapshot_tree(root);
  {
    ListedArea inbox = read_area(look_copy(root), std::string(1, inbox_format_) + "INBOX");
    ASSERT_TRUE(inbox.opened);
    ASSERT_EQ(inbox.messages.size(), written.size());
    for (const ListedMessage& l : inbox.messages) {
      ASSERT_TRUE(l.readable);
      ASSERT_EQ(originals_.count(l.serial), 0u) << l.serial;
      originals_[l.serial] = l.message;
      number_of_[l.serial] = l.number;
      order_.push_back(l.serial);
    }
  }

  // The recorded run, and what it left.
  const std::string record_path = aside_.file("record");
  RunResult recorded = run_quorvel(root, {"q.cfg"}, {{"QUORVEL_RECORD", record_path}});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;
  Record record;
  std::string error;
  ASSERT_TRUE(read_record(record_path, record, error)) << error;
  EXPECT_FALSE(record.cut) << "the record of a run that ended ends in the middle of a record";
  const TreeState after = snapshot_tree(root);
  {
    ListedArea inbox = read_area(look_copy(root), std::string(1, inbox_format_) + "INBOX");
    ListedArea destination = read_area(look_copy(root), std::string(1, destination_format_) + "OUT");
    ASSERT_TRUE(inbox.opened && destination.opened) << "the recorded run did not move the mail";
    ASSERT_EQ(inbox.messages.size(), static_cast<std::size_t>(kMessages / 4));
    ASSERT_EQ(destination.messages.size(), static_cast<std::size_t>(kMessages - kMessages / 4));
  }

  const std::string keep = env_text("QUORVEL_CRASH_KEEP");
  const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string keep_name = test_name;
  for (char& c : keep_name) {
    if (c == '/') c = '-';
  }
  if (!keep.empty()) {
    std::error_code ec;
    fs::create_directories(keep, ec);
    fs::copy_file(record_path, keep + "/" + keep_name + ".record",
                  fs::copy_options::overwrite_existing, ec);
  }

  CrashOptions options;
  options.drop = env_text("QUORVEL_CRASH_DROP");
  CrashModel model;
  ASSERT_TRUE(model.build(start, root, record, options, error)) << error;
  {
    CrashState all;
    all.kind = StateKind::prefix;
    all.applied = model.operations();
    const TreeState replayed = model.tree_of(all);
    ASSERT_TRUE(replayed == after) << "the record replayed whole does not give the files the run "
                                      "left:\n"
                                   << tree_differences(replayed, after);
  }
  const std::vector<std::string>& notes = model.notes();
  for (std::size_t i = 0; i < notes.size() && i < 5; ++i) {
    std::cout << "[ crash    ] note: " << notes[i] << "\n";
  }
  if (notes.size() > 5) std::cout << "[ crash    ] " << notes.size() << " notes in all\n";

  const std::vector<CrashState>& states = model.states();
  const std::int64_t only = env_number("QUORVEL_CRASH_STATE", 0);
  const std::vector<std::size_t> picked =
      states_to_check(states, only, env_number("QUORVEL_CRASH_STATES", 0));
  if (only > 0) {
    ASSERT_EQ(picked.size(), 1u) << "QUORVEL_CRASH_STATE=" << only << ", but " << pair_
                                 << " has " << states.size() << " states";
  }

  std::size_t failing = 0;
  std::map<std::string, std::size_t> failing_by_kind, failing_by_problem;
  for (std::size_t i : picked) {
    const CrashState& state = states[i];
    const TreeState files = model.tree_of(state);
    ASSERT_TRUE(materialize(files, root, error)) << error;
    if (!keep.empty()) {
      std::error_code ec;
      const std::string to = keep + "/" + keep_name + "-" + std::to_string(i + 1);
      fs::remove_all(to, ec);
      fs::create_directories(to, ec);
      fs::copy(root, to, fs::copy_options::recursive, ec);
    }
    std::vector<std::string> problems;
    RunResult again = run_quorvel(root, {"q.cfg"});
    if (again.exit_code != 0) {
      std::string said;
      for (const std::string& line : again.lines()) {
        if (line.find("Error") != std::string::npos || line.find('?') == 0) said += "\n      " + line;
      }
      problems.push_back("the next run ends with exit code " + std::to_string(again.exit_code) +
                         said);
    }
    std::vector<std::string> found = check_areas(look_copy(root));
    problems.insert(problems.end(), found.begin(), found.end());
    if (problems.empty()) continue;

    ++failing;
    ++failing_by_kind[state_kind_name(state.kind)];
    std::set<std::string> kinds_of_problem;
    for (const std::string& p : problems) kinds_of_problem.insert(problem_kind(p));
    for (const std::string& k : kinds_of_problem) ++failing_by_problem[k];
    std::ostringstream what;
    what << pair_ << ", state " << i + 1 << " of " << states.size() << ": " << state.description;
    for (const std::string& p : problems) what << "\n    " << p;
    what << "\n  replay: QUORVEL_CRASH_STATE=" << i + 1 << " quorvel_tests --gtest_filter='*"
         << test_name << "'";
    if (failing <= kDescribed) ADD_FAILURE() << what.str();
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream summary;
  summary << pair_ << ": " << picked.size() << " of " << states.size() << " states checked ("
          << model.states_before_dedupe() << " built, from " << model.operations()
          << " operations, " << model.barriers() << " barriers";
  if (model.dropped_barriers() > 0) summary << ", " << model.dropped_barriers() << " dropped";
  summary << ", " << model.torn_writes() << " torn writes), " << failing << " failing";
  for (const auto& [kind, n] : failing_by_kind) summary << ", " << n << " " << kind;
  if (!failing_by_problem.empty()) {
    summary << " (states with";
    const char* comma = " ";
    for (const auto& [problem, n] : failing_by_problem) {
      summary << comma << problem << ": " << n;
      comma = ", ";
    }
    summary << ")";
  }
  summary << "; " << static_cast<int>(seconds * 10) / 10.0 << " s";
  std::cout << "[ crash    ] " << summary.str() << std::endl;
  RecordProperty("crash_states", static_cast<int>(states.size()));
  RecordProperty("crash_states_checked", static_cast<int>(picked.size()));
  RecordProperty("crash_states_failing", static_cast<int>(failing));
  if (failing > kDescribed) {
    ADD_FAILURE() << failing << " states fail in all, " << kDescribed << " of them shown above; "
                  << summary.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CrashStates,
    ::testing::Combine(::testing::Values('J', 'S', 'M'), ::testing::Values('J', 'S', 'M'),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<char, char, bool>>& info) {
      return format_name(std::get<0>(info.param)) + "To" + format_name(std::get<1>(info.param)) +
             (std::get<2>(info.param) ? "Guarded" : "");
    });

}  // namespace
}  // namespace qv::test
