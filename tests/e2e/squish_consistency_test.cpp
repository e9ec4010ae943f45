// Squish areas stay consistent through a full disk, and the next run mends
// one that is not (tests/testutil/squish_invariants.h checks the files).
//
// A full disk: a MOVE from a *.MSG inbox into an existing Squish
// destination, with every write to OUT.SQD from the n-th on failing
// (QUORVEL_FAULTS=write@OUT.SQD:n+), for every n up to the writes a clean
// run makes there. One message is long enough that its frame takes two
// writes. After the failed run the destination holds every invariant, but
// where the failing write was the base header's after a copy was linked
// (nothing can be written to the data file then): that header is one copy
// behind, and nothing else is wrong. After a clean run every invariant
// holds. No message is lost at any point, and each copy is whole.
//
// Mending: a Squish area with a sound index but counts that are off, a
// frame on no chain or a message chain with a loop, as inbox and as
// destination: the next run mends it and keeps every message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/le_codec.h"
#include "msgbase/message_base.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/squish_invariants.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

AreaMessage letter(const std::string& to, const std::string& serial, std::size_t body_bytes) {
  AreaMessage m = netmail(to, serial);
  for (std::size_t line = 0; line * 70 < body_bytes; ++line) {
    m.text += "line " + std::to_string(line) + " of " + serial + " " + std::string(50, 'y') + "\r";
  }
  return m;
}

std::string serial_of(const AreaMessage& m) {
  const std::string prefix = "\x01MSGID: 2:5020/100 ";
  const std::size_t at = m.text.find(prefix);
  return at == std::string::npos ? "" : m.text.substr(at + prefix.size(), 8);
}

// The messages of an area by serial: how often, and the last one found.
struct Found {
  std::map<std::string, int> count;
  std::map<std::string, AreaMessage> message;
};

Found found_in(const std::string& dir, const std::string& id) {
  Found f;
  for (const AreaMessage& m : read_all(dir, id)) {
    ++f.count[serial_of(m)];
    f.message[serial_of(m)] = m;
  }
  return f;
}

// The invariants of the Squish area NAME under dir, made by the tests.
SquishCheck check_area(const std::string& dir, const std::string& name) {
  return check_squish_files(dir + "/" + made_here(name + ".SQD"), dir + "/" + made_here(name + ".SQI"));
}

// The base header one copy behind, as a full disk leaves it when it fails
// the header's write after the copy was linked: nothing else is wrong.
bool header_one_copy_behind(const SquishCheck& c) {
  if (c.message_total + 1 != c.live_records || c.high_message + 1 != c.live_records) return false;
  for (const SquishViolation& v : c.violations) {
    if (v.rule != SquishRule::counts && v.rule != SquishRule::next_number &&
        v.rule != SquishRule::chain_end && v.rule != SquishRule::end_of_file) {
      return false;
    }
  }
  return true;
}

const std::string kConfig = "NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,SOUT\nMOVE YES\n";

TEST(SquishFullDisk, TheDestinationStaysSoundAndNothingIsLost) {
  // A, B (70 kB: its frame takes two writes) and C go to OUT; D stays.
  const std::vector<AreaMessage> inbox = {letter("Sysop", "aaaa0001", 300), letter("Sysop", "bbbb0002", 70000),
                                          letter("Sysop", "cccc0003", 2000), letter("Carol", "dddd0004", 100)};
  const std::vector<AreaMessage> old = {letter("Sysop", "0d0d0001", 500), letter("Sysop", "0d0d0002", 50)};
  auto lay_out = [&](const TempDir& dir) {
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), "MINBOX", inbox);
    write_messages(dir.path(), "SOUT", old);
    write_file(dir.file("q.cfg"), kConfig);
  };
  // A clean run: the copies it makes, and its writes to OUT.SQD.
  TempDir clean;
  lay_out(clean);
  RunResult reference = run_quorvel(clean.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "trace"}});
  ASSERT_EQ(reference.exit_code, 0) << reference.out;
  int writes = 0;
  for (std::size_t at = 0; (at = reference.err.find(" write ", at)) != std::string::npos; ++at) {
    const std::size_t end = reference.err.find('\n', at);
    if (lower_ascii(reference.err.substr(at, end - at)).find("out.sqd") != std::string::npos) ++writes;
  }
  ASSERT_GE(writes, 9) << reference.err;  // three copies of three writes or more
  const Found copies = found_in(clean.path(), "SOUT");
  ASSERT_TRUE(check_area(clean.path(), "OUT").ok());

  int failed_runs = 0;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write@OUT.SQD:" + std::to_string(n) + "+");
    TempDir dir;
    lay_out(dir);
    RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "write@OUT.SQD:" + std::to_string(n) + "+"}});
    if (r.exit_code == 0) continue;  // the failing writes came after the last copy (its closing header)
    ++failed_runs;
    EXPECT_EQ(r.exit_code, 255) << r.out;
    const SquishCheck after_failure = check_area(dir.path(), "OUT");
    EXPECT_TRUE(after_failure.ok() || header_one_copy_behind(after_failure)) << after_failure.text();

    // Every message in the inbox or whole in OUT, the old ones kept.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "after the failed run" : "after a clean run");
      const Found in = found_in(dir.path(), "MINBOX"), out = found_in(dir.path(), "SOUT");
      for (const AreaMessage& m : old) {
        const auto it = out.count.find(serial_of(m));
        EXPECT_EQ(it == out.count.end() ? 0 : it->second, 1) << serial_of(m);
      }
      for (const AreaMessage& m : inbox) {
        const std::string s = serial_of(m);
        const int copies_here = out.count.count(s) ? out.count.at(s) : 0;
        EXPECT_GE(copies_here + (in.count.count(s) ? 1 : 0), 1) << s << " is lost";
        if (copies_here > 0) {
          EXPECT_EQ(out.message.at(s), copies.message.at(s)) << s << " is not whole";
        }
        if (pass == 1 && m.to == "Sysop") {
          EXPECT_EQ(in.count.count(s), 0u) << s << " was not moved";
        }
      }
      if (pass == 0) {
        RunResult again = run_quorvel(dir.path(), {"q.cfg"});
        EXPECT_EQ(again.exit_code, 0) << again.out;
        const SquishCheck after_clean = check_area(dir.path(), "OUT");
        EXPECT_TRUE(after_clean.ok()) << after_clean.text();
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(failed_runs, 8);
}

// ---------------------------------------------------------------- mending

// Field offsets of the base header and the frame header.
constexpr std::size_t kTotal = 4, kFirstMsg = 104, kFirstFree = 112, kLastFree = 116;
constexpr std::size_t kNext = 4;

struct Damage {
  const char* name;
  std::function<void(std::string& data)> apply;
  const char* mended;  // what the run's log says it mended
};

void put(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, value);
}
std::uint32_t get(const std::string& bytes, std::size_t at) {
  return get_u32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}

const Damage kDamages[] = {
    {"counts off", [](std::string& d) { put(d, kTotal, get(d, kTotal) + 5); }, "the counts"},
    {"a frame on no chain", [](std::string& d) { put(d, kFirstFree, 0); put(d, kLastFree, 0); },
     "the free chain"},
    // The second frame of the message chain leads back to the first.
    {"a message chain with a loop",
     [](std::string& d) { put(d, get(d, get(d, kFirstMsg) + kNext) + kNext, get(d, kFirstMsg)); },
     "the message chain"},
    {"all three",
     [](std::string& d) {
       put(d, kTotal, get(d, kTotal) + 5);
       put(d, kFirstFree, 0);
       put(d, kLastFree, 0);
       put(d, get(d, get(d, kFirstMsg) + kNext) + kNext, get(d, kFirstMsg));
     },
     "the counts, the message chain and the free chain"},
};

// Writes the messages into a new Squish area NAME (files made here), deletes
// the one at `deleted` (1-based) so that its frame is free, and applies the
// damage to the data file.
void damaged_area(const TempDir& dir, const std::string& name, const std::vector<AreaMessage>& messages,
                  int deleted, const Damage& damage) {
  write_messages(dir.path(), "S" + name, messages);
  {
    platform::set_env(nullptr);
    ScopedCwd in(dir.path());
    MessageBasePtr base;
    ASSERT_TRUE(open_message_base(ShortString("S" + name), base));
    base->seek_from(deleted);
    ASSERT_TRUE(base->read_message());
    ASSERT_TRUE(base->delete_message());
    close_message_base(base);
  }
  ASSERT_TRUE(check_area(dir.path(), name).ok());
  const std::string data_path = dir.file(made_here(name + ".SQD"));
  std::string data = read_file(data_path);
  damage.apply(data);
  write_file(data_path, data);
  ASSERT_FALSE(check_area(dir.path(), name).ok());
}

std::set<std::string> serials(const std::vector<AreaMessage>& messages) {
  std::set<std::string> out;
  for (const AreaMessage& m : messages) out.insert(serial_of(m));
  return out;
}

TEST(SquishMending, ADamagedInboxIsMendedByTheNextRunAndKeepsEveryMessage) {
  const std::vector<AreaMessage> messages = {
      netmail("Carol", "c0000001"), netmail("Carol", "c0000002"), letter("Sysop", "50000003", 900),
      netmail("Carol", "c0000004"), netmail("Sysop", "50000005")};
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    damaged_area(dir, "INBOX", messages, 2, damage);
    if (HasFatalFailure()) return;
    write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL SINBOX\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n");
    RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "i <stamp> QV 1.08b2 S" + shown(made_here("INBOX"), "INBOX") +
                             " did not agree with its index; mended: " + damage.mended),
              1)
        << ::testing::PrintToString(log);
    const SquishCheck after = check_area(dir.path(), "INBOX");
    EXPECT_TRUE(after.ok()) << after.text();
    EXPECT_EQ(serials(read_all(dir.path(), "SINBOX")), (std::set<std::string>{"c0000001", "c0000004"}));
    EXPECT_EQ(serials(read_all(dir.path(), "MOUT")), (std::set<std::string>{"50000003", "50000005"}));
  }
}

TEST(SquishMending, ADamagedDestinationIsMendedByTheNextRunAndKeepsEveryMessage) {
  const std::vector<AreaMessage> old = {netmail("Sysop", "01d00001"), letter("Sysop", "01d00002", 900),
                                        netmail("Sysop", "01d00003"), netmail("Sysop", "01d00004")};
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    damaged_area(dir, "OUT", old, 2, damage);
    if (HasFatalFailure()) return;
    // Two new copies: a small one that fits the free frame, and a large one.
    write_messages(dir.path(), "MINBOX", {netmail("Sysop", "0e000001"), letter("Sysop", "0e000002", 3000)});
    write_file(dir.file("q.cfg"), kConfig);
    RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const SquishCheck after = check_area(dir.path(), "OUT");
    EXPECT_TRUE(after.ok()) << after.text();
    EXPECT_EQ(serials(read_all(dir.path(), "SOUT")),
              (std::set<std::string>{"01d00001", "01d00003", "01d00004", "0e000001", "0e000002"}));
    EXPECT_TRUE(read_all(dir.path(), "MINBOX").empty());
  }
}

}  // namespace
}  // namespace qv::test
