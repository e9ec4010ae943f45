// Runs that are killed. The program moves an inbox of a few hundred
// messages (Squish, JAM or *.MSG) into destinations of all three formats,
// which the run creates, and is killed with SIGKILL right before one of its
// file mutations (QUORVEL_FAULTS=kill:N, platform/posix/faults.h). The
// moments are spread over the whole run: a fault-free run first counts its
// mutations, then one moment is drawn, seeded, from each of as many equal
// slices of that count as there are kills.
//
// After every kill the areas are read with the program's own message-base
// code (in a copy, since opening and closing an area writes to it), and
// then once more after a clean run that picks up where the killed one
// stopped; that run must end normally:
// - every area that exists (all its files are there) opens, and every
//   message in it reads; an area whose making was cut short holds nothing;
// - every message that was in the inbox is in the inbox or in its
//   destination (found by its MSGID), and each copy equals the copy a clean
//   run makes, field for field and byte for byte;
// - only messages of the batch of moves that the kill cut off between its
//   copies and its deletes may be in both places (sources are deleted a
//   batch at a time, in the order they were scanned, once the batch's
//   copies are made and on the disk: in scan order, every moved message
//   that left the inbox comes before every one that is in both places), and
//   they may end up twice in their destinations; with a duplicate history
//   (DUPEFILE, the "Guarded" runs) each ends up there once, wherever in the
//   history's own updates the kill fell;
// - message numbers rise, and no message is listed twice;
// - no *.MSG file is shorter than its header: a new message file gets its
//   name only when it is whole, so no kill leaves an empty or cut one; the
//   temporary files a kill leaves are gone after the next run;
// - every Squish area (the inbox, the Squish destination) holds all the
//   invariants of tests/testutil/squish_invariants.h after the clean run.
//   Right after the kill, its files (read raw, before anything opens them)
//   may hold only what the write order lets a kill leave
//   (squish_kill_state): the counts one off for the one message being
//   stored or deleted, next_unique_id still the number being stored; one
//   frame on no chain (a copy's frame that nothing leads to yet, or a frame
//   being given up), with end_of_file at its start when it is the last
//   frame; one record whose frame is not yet on the message chain (a copy
//   whose link is not written yet); per chain one link or base header end
//   one step behind, at the frame being linked or given up; and, in the
//   inbox only, frames of deleted messages still on the message chain
//   until the area is closed. Never a frame cut short or overlapping
//   another, a loop, a link to no frame, a record without its frame, or a
//   copy on the message chain without its record.
//
// Replaying: a failure names the inbox format, the seed and the kill point.
//   QUORVEL_KILL_SEED=<seed>    the seed (default: one per inbox format)
//   QUORVEL_KILL_AT=<n>         only this kill point
//   QUORVEL_KILL_POINTS=<k>     number of kills per inbox format (default
//                               220; a smaller number for slow builds, such
//                               as the sanitizer build)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mover/move_batch.h"
#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/squish_invariants.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

constexpr int kMessages = 300;
constexpr std::uint32_t kMovedPercent = 30;
constexpr int kDefaultKills = 220;
constexpr int kKilledBySigkill = 128 + 9;

struct Destination {
  char format;
  const char* path;
  const char* to;  // recipient whose mail goes there
};
const Destination kDestinations[] = {{'S', "TOSQ", "Sysop"}, {'J', "TOJAM", "Alice"},
                                     {'M', "TOMSG", "Bob"}};
const char* const kStays = "Carol";  // no rule picks mail to Carol

std::string area_id(char format, const std::string& path) { return std::string(1, format) + path; }

MsgDateTime date(int day, int hour, int minute, int second) {
  MsgDateTime d;
  d.year = 2005;
  d.month = 6;
  d.day = static_cast<std::uint16_t>(day);
  d.hour = static_cast<std::uint16_t>(hour);
  d.minute = static_cast<std::uint16_t>(minute);
  d.second = static_cast<std::uint16_t>(second);
  return d;
}

// The inbox: mostly mail to Carol, which stays, and among it mail to the
// three destinations, of every size from a line to several kilobytes, so
// that copies take one write or many. Enough of it is moved that a run
// makes well over the 200 mutations the kills are spread over.
std::vector<AreaMessage> make_inbox(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<AreaMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    AreaMessage m;
    // The last message is always moved (once an index rewrite could tear
    // and repeat the last record; moving that message must not trip over it).
    // record, and moving that message must not trip over its second copy.
    const bool moved = rng() % 100 < kMovedPercent || i == kMessages - 1;
    m.to = moved ? kDestinations[rng() % 3].to : kStays;
    m.from = "Writer " + std::to_string(rng() % 50);
    const std::string serial = hex_serial(0x5e000000u + static_cast<std::uint32_t>(i) * 7919u);
    m.subject = "letter " + serial;
    m.orig = {2, 5020, 100, 0};
    m.dest = {2, 5020, 1, 0};
    m.written = date(1 + i % 28, i % 24, i % 60, (i * 2) % 60);
    m.arrived = date(1 + i % 28, (i + 1) % 24, i % 60, (i * 2) % 60);
    m.attributes = attributes_of(rng() % 2 ? 0x0009 : 0x0108);
    std::string text = "\x01MSGID: 2:5020/100 " + serial + "\r\x01PID: Writer 1\r" +
                       "\x01INTL 2:5020/1 2:5020/100\r";
    const bool big = rng() % (moved ? 4 : 16) == 0;
    const std::uint32_t lines = big ? 30 + rng() % 250 : 1 + rng() % 12;
    for (std::uint32_t l = 0; l < lines; ++l) {
      text += "line " + std::to_string(l) + " of " + serial + ": " +
              std::string(10 + rng() % 60, static_cast<char>('a' + rng() % 26)) + "\r";
    }
    text += "END " + serial + "\r";
    if (rng() % 3 == 0) text += "SEEN-BY: 5020/1\r\x01PATH: 5020/100\r";
    m.text = text;
    messages.push_back(m);
  }
  return messages;
}

const char* kConfig =
    "NETMAIL %INBOX\n"
    "PRIORITY TO\n"
    "TO Sysop,STOSQ\n"
    "TO Alice,JTOJAM\n"
    "TO Bob,MTOMSG\n"
    "MOVE YES\n"
    "USELASTREAD YES\n"
    "USERNUMBER 1\n";

// The areas the rule with actions copies the sysop's mail into besides its
// move: the message may leave the inbox only once it is in all of them.
const char* const kAlsoCopied[] = {"JCOPYA", "MCOPYB"};

std::string config_for(char inbox, bool guarded, bool actions) {
  std::string c = kConfig;
  c.replace(c.find('%'), 1, 1, inbox);
  if (actions) {
    const std::string rule = "TO Sysop,STOSQ\n";
    c.replace(c.find(rule), rule.size(), "TO Sysop, COPY JCOPYA, COPY MCOPYB, MOVE STOSQ\n");
  }
  if (guarded) c += "DUPEFILE Q.DUP\n";
  return c;
}

// --- the kill ---------------------------------------------------------------

struct KillPoint {
  std::int64_t number = 0;
  std::string op;    // the mutation that did not happen
  std::string path;  // the file it was for
};

// Parses "quorvel faults: kill before #N OP PATH" from standard error.
std::optional<KillPoint> parse_kill(const std::string& err) {
  const std::string marker = "quorvel faults: kill before #";
  std::size_t at = err.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream in(err.substr(at + marker.size()));
  KillPoint k;
  in >> k.number >> k.op;
  std::getline(in >> std::ws, k.path);
  return k;
}

// How many mutations a fault-free run makes, from "quorvel faults: N mutations".
std::int64_t parse_count(const std::string& err) {
  const std::string marker = "quorvel faults: ";
  std::size_t at = err.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::atoll(err.c_str() + at + marker.size());
}

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// One seeded moment from each of `kills` equal slices of 1..total.
std::vector<std::int64_t> kill_points(std::int64_t total, int kills, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::set<std::int64_t> points;
  for (int j = 0; j < kills; ++j) {
    std::int64_t lo = 1 + total * j / kills;
    std::int64_t hi = std::max(lo, total * (j + 1) / kills);
    points.insert(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(hi - lo + 1)));
  }
  return {points.begin(), points.end()};
}

void copy_tree(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// --- the checks -------------------------------------------------------------

// The kills of one inbox format are shared out between kShards tests, which
// can run side by side.
constexpr int kShards = 2;

class KilledMove : public ::testing::TestWithParam<std::tuple<char, int, bool, bool>> {
 protected:
  void SetUp() override {
    inbox_format_ = std::get<0>(GetParam());
    shard_ = std::get<1>(GetParam());
    guarded_ = std::get<2>(GetParam());
    actions_ = std::get<3>(GetParam());
    inbox_id_ = area_id(inbox_format_, "INBOX");
    const std::vector<AreaMessage> written = make_inbox(0x1000u + inbox_format_);
    // The msgid file of a JAM or Squish inbox lives in a directory named
    // like the area.
    make_dirs(pristine_.file("INBOX"));
    // The addresses keep the serials of the texts' MSGIDs: a new serial
    // would cost a hundredth of a second a message.
    write_messages(pristine_.path(), inbox_id_, written, Addressing::keep_msgid);
    if (HasFailure()) return;
    write_file(pristine_.file("q.cfg"), config_for(inbox_format_, guarded_, actions_));

    // What the inbox format gives back for each message.
    ListedArea inbox = list_area(pristine_.path(), inbox_id_);
    ASSERT_TRUE(inbox.opened);
    ASSERT_EQ(inbox.messages.size(), written.size());
    for (const ListedMessage& l : inbox.messages) {
      ASSERT_TRUE(l.readable);
      ASSERT_FALSE(l.serial.empty());
      originals_[l.serial] = l.message;
      order_.push_back(l.serial);
    }
    for (const AreaMessage& m : written) {
      for (const Destination& d : kDestinations) {
        if (m.to == d.to) destination_of_[serial_of(m.text)] = area_id(d.format, d.path);
      }
    }
    ASSERT_GE(destination_of_.size(), 24u);

    // A clean run: its mutation count, and the copies it makes.
    TempDir clean;
    std::filesystem::remove(clean.path());
    copy_tree(pristine_.path(), clean.path());
    RunResult r = run_quorvel(clean.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "count"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    mutations_ = parse_count(r.err);
    ASSERT_GT(mutations_, 0) << r.err;
    for (const Destination& d : kDestinations) {
      const std::string id = area_id(d.format, d.path);
      ListedArea area = list_area(clean.path(), id);
      ASSERT_TRUE(area.opened) << id;
      for (const ListedMessage& l : area.messages) {
        ASSERT_TRUE(l.readable) << id;
        ASSERT_EQ(destination_of_.at(l.serial), id);
        ASSERT_EQ(references_.count(l.serial), 0u) << l.serial << " copied twice";
        ASSERT_NE(l.message.text.find("END " + l.serial + "\r"), std::string::npos);
        references_[l.serial] = l.message;
      }
    }
    ASSERT_EQ(references_.size(), destination_of_.size());
    if (actions_) {
      for (const char* id : kAlsoCopied) {
        ListedArea area = list_area(clean.path(), id);
        ASSERT_TRUE(area.opened) << id;
        for (const ListedMessage& l : area.messages) {
          ASSERT_TRUE(l.readable) << id;
          ASSERT_EQ(destination_of_.at(l.serial), "STOSQ") << id;
          ASSERT_EQ(also_references_[id].count(l.serial), 0u) << l.serial << " copied twice";
          also_references_[id][l.serial] = l.message;
        }
        ASSERT_GT(also_references_[id].size(), 0u) << id;
      }
    }
    ListedArea left = list_area(clean.path(), inbox_id_);
    ASSERT_TRUE(left.opened);
    ASSERT_EQ(left.messages.size(), order_.size() - destination_of_.size());
  }

  // Checks the areas under dir. `kill` is the moment of the kill for the
  // state right after it, none after the clean run that followed; then
  // `in_flight` names the message that may be in its destination twice.
  // Returns the messages found both in the inbox and in a destination.
  std::set<std::string> check(const std::string& dir, const std::optional<KillPoint>& kill,
                              const std::set<std::string>& in_flight) {
    std::map<std::string, int> in_inbox, in_destination;
    // A Squish index is cut after its records have moved up over the
    // deleted one: killed in between, it ends with its last record twice.

    // Before the areas are opened: an open removes leftover temporary files.
    check_message_files(dir, !kill.has_value());
    ListedArea inbox = list_area(dir, inbox_id_);
    EXPECT_TRUE(inbox.exists && inbox.opened) << "the inbox does not open";
    check_listing(inbox, inbox_id_, originals_, in_inbox);
    for (const Destination& d : kDestinations) {
      const std::string id = area_id(d.format, d.path);
      ListedArea area = list_area(dir, id);
      if (!area.exists) {
        // A creation cut short holds no message; the next run completes it.
        EXPECT_TRUE(kill.has_value()) << id << " missing after a clean run";
        continue;
      }
      EXPECT_TRUE(area.opened) << id << " exists but does not open";
      std::map<std::string, int> here;
      check_listing(area, id, references_, here);
      for (const auto& [serial, n] : here) {
        EXPECT_EQ(destination_of_.at(serial), id) << serial << " in the wrong area";
        in_destination[serial] += n;
      }
    }

    // The copies besides the move (the configuration with actions).
    std::map<std::string, std::map<std::string, int>> also;
    if (actions_) {
      for (const char* id : kAlsoCopied) {
        ListedArea area = list_area(dir, id);
        if (!area.exists) {
          EXPECT_TRUE(kill.has_value()) << id << " missing after a clean run";
          continue;
        }
        EXPECT_TRUE(area.opened) << id << " exists but does not open";
        check_listing(area, id, also_references_[id], also[id]);
      }
    }

    std::set<std::string> both;
    int twice_in_inbox = 0;
    for (const std::string& serial : order_) {
      const int inbox_count = in_inbox[serial];
      const int copies = in_destination[serial];
      EXPECT_GE(inbox_count + copies, 1) << serial << " is lost";
      if (inbox_count > 1) ++twice_in_inbox;
      if (!destination_of_.count(serial)) {
        EXPECT_EQ(copies, 0) << serial << " was not to be moved";
        EXPECT_GE(inbox_count, 1) << serial << " was to stay in the inbox";
        continue;
      }
      if (inbox_count == 0 && !both.empty()) {
        ADD_FAILURE() << serial << " left the inbox after " << *both.begin()
                      << ", which is still there with its copy";
      }
      // Copied (into its destination or, with actions, into one of the
      // other areas of its rule) and not yet deleted: in flight.
      bool copied_elsewhere = false;
      if (actions_) {
        for (const char* id : kAlsoCopied) copied_elsewhere = copied_elsewhere || also[id][serial] > 0;
      }
      if (inbox_count > 0 && (copies > 0 || copied_elsewhere)) both.insert(serial);
      if (actions_ && destination_of_.at(serial) == "STOSQ") {
        for (const char* id : kAlsoCopied) {
          const int n = also[id][serial];
          // Gone from the inbox only once every copy of its rule is stored.
          if (inbox_count == 0) {
            EXPECT_GE(n, 1) << serial << " left the inbox without its copy in " << id;
          }
          if (kill) {
            EXPECT_LE(n, 1) << serial << " copied twice into " << id << " in one run";
          } else if (in_flight.count(serial) && !guarded_) {
            EXPECT_TRUE(n == 1 || n == 2) << serial << ": " << n << " copies in " << id;
          } else {
            EXPECT_EQ(n, 1) << serial << " is not in " << id << " exactly once";
          }
        }
      }
      if (kill) {
        EXPECT_LE(copies, 1) << serial << " copied twice in one run";
      } else if (in_flight.count(serial) && !guarded_) {
        // Copied before the kill and again by the clean run.
        EXPECT_EQ(inbox_count, 0) << serial << " was not moved by the clean run";
        EXPECT_TRUE(copies == 1 || copies == 2) << serial << ": " << copies << " copies";
      } else {
        EXPECT_EQ(inbox_count, 0) << serial << " was not moved by the clean run";
        EXPECT_EQ(copies, 1) << serial << " is not in its destination exactly once";
      }
    }
    EXPECT_LE(both.size(), MoveBatch::kMessages) << "more than a batch both moved and not deleted";
    if (!kill) {
      EXPECT_TRUE(both.empty()) << "a clean run left " << *both.begin() << " in both places";
    }
    EXPECT_EQ(twice_in_inbox, 0) << "messages listed twice in the inbox";
    return both;
  }

  // The Squish areas under dir, read raw: right after a kill (`killed`) in
  // a state the write order permits, after the clean run sound.
  void check_squish_areas(const std::string& dir, bool killed) {
    struct Squish {
      std::string data, index;
      bool deletes;  // messages are deleted from it
    };
    std::vector<Squish> areas{{dir + "/" + made("TOSQ.SQD"), dir + "/" + made("TOSQ.SQI"), false}};
    if (inbox_format_ == 'S') {
      areas.push_back({dir + "/" + made_here("INBOX.SQD"), dir + "/" + made_here("INBOX.SQI"), true});
    }
    for (const Squish& area : areas) {
      std::error_code ec;
      if (!std::filesystem::exists(area.data, ec) || !std::filesystem::exists(area.index, ec)) continue;
      // A creation cut short: no base header yet and no record.
      if (killed && std::filesystem::file_size(area.data, ec) < 256 &&
          std::filesystem::file_size(area.index, ec) < 12) {
        continue;
      }
      const SquishCheck c = check_squish_files(area.data, area.index);
      if (killed) {
        EXPECT_EQ(squish_kill_state(c, area.deletes), "") << area.data << " right after the kill:\n" << c.text();
      } else {
        EXPECT_TRUE(c.ok()) << area.data << " after the clean run:\n" << c.text();
      }
    }
  }

  // The files of the *.MSG areas under dir: every message file holds at
  // least its header; after a clean run no temporary file is left.
  void check_message_files(const std::string& dir, bool after_clean_run) {
    std::vector<std::string> areas{made("TOMSG")};
    if (actions_) areas.push_back(made("COPYB"));
    if (inbox_format_ == 'M') areas.push_back("INBOX");
    for (const std::string& area : areas) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + area, ec)) {
        const std::string name = entry.path().filename().string();
        if (lower_ascii(name).ends_with(".msg")) {
          EXPECT_GE(entry.file_size(), 190u) << area << "/" << name << " is shorter than its header";
        } else if (after_clean_run) {
          EXPECT_TRUE(name == "lastread" || name == "msgid") << area << "/" << name << " is left";
        }
      }
    }
  }

  // Every message reads and equals its expected form; numbers rise.
  void check_listing(const ListedArea& area, const std::string& id,
                     const std::map<std::string, AreaMessage>& expected,
                     std::map<std::string, int>& counts) {
    std::int32_t previous = 0;
    for (const ListedMessage& l : area.messages) {
      EXPECT_TRUE(l.readable) << id << ": message " << l.number << " does not read";
      if (!l.readable) continue;
      EXPECT_GT(l.number, previous) << id << ": numbers do not rise at " << l.serial;
      previous = l.number;
      ++counts[l.serial];
      auto it = expected.find(l.serial);
      if (it == expected.end()) {
        ADD_FAILURE() << id << ": unknown message " << l.number << " \"" << l.serial << "\"";
        continue;
      }
      EXPECT_EQ(l.message, it->second) << id << ": message " << l.number << " is not whole";
    }
  }

  char inbox_format_ = 0;
  int shard_ = 0;
  bool guarded_ = false;  // with DUPEFILE
  bool actions_ = false;  // the sysop's mail copied twice, then moved
  std::map<std::string, std::map<std::string, AreaMessage>> also_references_;
  std::string inbox_id_;
  TempDir pristine_;
  std::map<std::string, AreaMessage> originals_;   // serial -> as the inbox gives it back
  std::map<std::string, AreaMessage> references_;  // serial -> the copy of a clean run
  std::map<std::string, std::string> destination_of_;
  std::vector<std::string> order_;
  std::int64_t mutations_ = 0;
};

TEST_P(KilledMove, NoMessageIsLostAndEveryAreaStaysReadable) {
  const std::uint32_t seed =
      static_cast<std::uint32_t>(env_number("QUORVEL_KILL_SEED", 0x4b000 + inbox_format_));
  const int kills = static_cast<int>(env_number("QUORVEL_KILL_POINTS", kDefaultKills));
  std::vector<std::int64_t> points = kill_points(mutations_, kills, seed);
  if (!std::getenv("QUORVEL_KILL_POINTS")) {
    ASSERT_GE(points.size(), 200u) << "a run of " << mutations_ << " mutations";
  }
  std::vector<std::int64_t> mine;
  for (std::size_t i = static_cast<std::size_t>(shard_); i < points.size(); i += kShards) {
    mine.push_back(points[i]);
  }
  if (std::int64_t only = env_number("QUORVEL_KILL_AT", 0); only > 0) {
    if (shard_ != 0) GTEST_SKIP() << "QUORVEL_KILL_AT is replayed by shard 0";
    mine = {only};
  }

  for (std::int64_t n : mine) {
    std::ostringstream moment;
    moment << "inbox " << inbox_id_ << (guarded_ ? " with DUPEFILE" : "")
           << (actions_ ? " with two COPYs and a MOVE" : "") << ", seed " << seed << ", kill:" << n << " of "
           << mutations_ << " (replay: QUORVEL_KILL_SEED=" << seed << " QUORVEL_KILL_AT=" << n
           << ")";
    SCOPED_TRACE(moment.str());
    TempDir work;
    std::filesystem::remove(work.path());
    copy_tree(pristine_.path(), work.path());

    RunResult killed =
        run_quorvel(work.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "kill:" + std::to_string(n)}});
    std::optional<KillPoint> kill = parse_kill(killed.err);
    ASSERT_EQ(killed.exit_code, kKilledBySigkill) << killed.out << killed.err;
    ASSERT_TRUE(kill.has_value()) << killed.err;
    ASSERT_EQ(kill->number, n);
    SCOPED_TRACE("killed before " + kill->op + " " + kill->path);

    check_squish_areas(work.path(), true);
    // The areas are looked at in a copy: opening and closing an area writes
    // to it, and the next run is to find what the kill left.
    std::set<std::string> in_flight;
    {
      TempDir look;
      std::filesystem::remove(look.path());
      copy_tree(work.path(), look.path());
      in_flight = check(look.path(), kill, {});
    }

    RunResult again = run_quorvel(work.path(), {"q.cfg"});
    EXPECT_EQ(again.exit_code, 0) << "the run after the kill: " << again.out << again.err;
    check(work.path(), std::nullopt, in_flight);
    check_squish_areas(work.path(), false);
    if (HasFailure()) break;  // one replayable failure is enough
  }
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<char, int, bool, bool>>& info) {
  const char format = std::get<0>(info.param);
  const std::string name = format == 'S' ? "Squish" : format == 'J' ? "Jam" : "MsgDir";
  return name + (std::get<2>(info.param) ? "Guarded" : "") +
         (std::get<3>(info.param) ? "Actions" : "") + "_shard" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Inboxes, KilledMove,
                         ::testing::Combine(::testing::Values('S', 'J', 'M'),
                                            ::testing::Range(0, kShards), ::testing::Bool(),
                                            ::testing::Values(false)),
                         param_name);
// The sysop's mail copied into two more areas by its rule before its move.
INSTANTIATE_TEST_SUITE_P(Actions, KilledMove,
                         ::testing::Combine(::testing::Values('S', 'J', 'M'),
                                            ::testing::Range(0, kShards), ::testing::Values(false),
                                            ::testing::Values(true)),
                         param_name);

}  // namespace
}  // namespace qv::test
