// The Squish invariant checker (tests/testutil/squish_invariants.h) on
// small areas made by hand, byte by byte from the record tables: a sound
// one, and a table of the ways it can be broken, each with the rules it
// breaks.
#include "tests/testutil/squish_invariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "tests/testutil/fixture_bytes.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

// Base header fields.
constexpr std::size_t kTotal = 4, kHigh = 8, kNextId = 20, kFirstMsg = 104, kLastMsg = 108,
                      kFirstFree = 112, kLastFree = 116, kEndOfFile = 120;
// Frame header fields.
constexpr std::size_t kNext = 4, kPrev = 8, kFrameSize = 12, kKind = 24;

// Four frames of 240 bytes: messages 1, 2 and 4, and a free frame between
// the last two. Each message is a message header and an empty control area.
constexpr std::uint32_t f1 = 256, f2 = f1 + 268, f3 = f2 + 268, f4 = f3 + 268, kEnd = f4 + 268;

// The two files of an area, held in memory. A change to one is not carried over to the other, so a
// case that wants a single rule broken has to adjust both itself.
struct Area {
  Bytes data;
  Bytes index;
};

// Writes only the 28 header bytes and leaves the 240 bytes behind them as they are, so callers
// size the buffer for the whole frame first. Header and content together make the step of 28 + 240
// = 268 from one frame to the next.
void frame(Bytes& d, std::uint32_t at, std::uint32_t prev, std::uint32_t next, std::uint32_t kind) {
  poke(d, at, 0xAFAE4453, 4);
  poke(d, at + kNext, next, 4);
  poke(d, at + kPrev, prev, 4);
  poke(d, at + kFrameSize, 240, 4);
  poke(d, at + 16, 240, 4);  // used_size: the message header and one byte of control lines
  poke(d, at + 20, 1, 4);    // control_size
  poke(d, at + kKind, kind, 2);
}

// Sets the n-th record, counted from 0. The index grows only when it is too short: a record
// already there is overwritten in place, while n = 3 takes the sound index from 36 to 48 bytes.
// The last four bytes of a new record stay zero.
void record(Bytes& i, std::size_t n, std::uint32_t frame_at, std::uint32_t number) {
  if (i.size() < (n + 1) * 12) i.resize((n + 1) * 12, 0);
  poke(i, n * 12, frame_at, 4);
  poke(i, n * 12 + 4, number, 4);
}

// Every number here has to agree with the others, because each case starts from this area and
// damages it. Three live records give both counts, and the next id 5 lies one above the highest
// number 4. Number 3 is missing, so a gap in the numbers must be accepted. The message chain runs
// 256, 524, 1060 and steps over the free frame at 792, which is alone on its chain and therefore
// both its first and its last.
Area sound_area() {
  Area a;
  a.data.assign(kEnd, 0);
  poke(a.data, 0, 256, 2);
  poke(a.data, kTotal, 3, 4);
  poke(a.data, kHigh, 3, 4);
  poke(a.data, kNextId, 5, 4);
  poke(a.data, kFirstMsg, f1, 4);
  poke(a.data, kLastMsg, f4, 4);
  poke(a.data, kFirstFree, f3, 4);
  poke(a.data, kLastFree, f3, 4);
  poke(a.data, kEndOfFile, kEnd, 4);
  frame(a.data, f1, 0, f2, 0);
  frame(a.data, f2, f1, f4, 0);
  frame(a.data, f3, 0, 0, 1);
  frame(a.data, f4, f2, 0, 0);
  record(a.index, 0, f1, 1);
  record(a.index, 1, f2, 2);
  record(a.index, 2, f4, 4);
  return a;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

SquishCheck check(const Area& a) { return check_squish_bytes(str(a.data), str(a.index)); }

// A set holds a rule once however many places break it, so the cases compare which rules fail and
// not how often.
std::set<SquishRule> rules(const SquishCheck& c) {
  std::set<SquishRule> out;
  for (const SquishViolation& v : c.violations) out.insert(v.rule);
  return out;
}

using R = SquishRule;

TEST(SquishInvariants, ASoundAreaBreaksNone) {
  const SquishCheck c = check(sound_area());
  EXPECT_TRUE(c.ok()) << c.text();
  EXPECT_EQ(c.live_records, 3u);
  // The free frame is listed too, in file order, which is why there are four frames against three
  // live records.
  EXPECT_EQ(c.frames, (std::vector<std::uint32_t>{f1, f2, f3, f4}));
}

// One damage often breaks several rules. When the second frame links back to the first, the link
// itself is wrong, the frame at 1060 is no longer reached by any chain, and the record of message
// 4 names a frame off the chain: link, on_no_chain and unlinked.
TEST(SquishInvariants, EachDamageBreaksItsRules) {
  struct Case {
    const char* name;
    std::function<void(Area&)> damage;
    std::set<SquishRule> broken;
  };
  const Case cases[] = {
      {"message_total one too many", [](Area& a) { poke(a.data, kTotal, 4, 4); }, {R::counts}},
      {"high_message one too few", [](Area& a) { poke(a.data, kHigh, 2, 4); }, {R::counts}},
      {"next_unique_id taken", [](Area& a) { poke(a.data, kNextId, 4, 4); }, {R::next_number}},
      {"free frame off the free chain",
       [](Area& a) { poke(a.data, kFirstFree, 0, 4); poke(a.data, kLastFree, 0, 4); }, {R::on_no_chain}},
      {"message chain loops back to its first frame",
       [](Area& a) { poke(a.data, f2 + kNext, f1, 4); }, {R::link, R::on_no_chain, R::unlinked}},
      {"free chain linked to itself",
       [](Area& a) { poke(a.data, f3 + kNext, f3, 4); }, {R::link}},
      {"prev_link naming the wrong frame", [](Area& a) { poke(a.data, f4 + kPrev, f1, 4); }, {R::back_link}},
      {"base header naming the wrong last frame",
       [](Area& a) { poke(a.data, kLastMsg, f2, 4); }, {R::chain_end}},
      {"link into the middle of a frame",
       [](Area& a) { poke(a.data, f1 + kNext, f2 + 6, 4); },
       {R::link, R::on_no_chain, R::unlinked}},
      {"free chain leading to a message frame",
       [](Area& a) { poke(a.data, kFirstFree, f2, 4); }, {R::link, R::on_no_chain}},
      {"message on the chain without a record",
       [](Area& a) {
         // Drops the records of messages 2 and 4 and puts 4 back as the second one, so the frame
         // of message 2 stays on the chain with no record.
         a.index.resize(12);
         record(a.index, 1, f4, 4);
         // Both counts follow the shorter index. Left at 3 they would break the counts rule as
         // well and hide what this case is about.
         poke(a.data, kTotal, 2, 4);
         poke(a.data, kHigh, 2, 4);
       },
       {R::unnamed}},
      {"record of a message off the chain",
       [](Area& a) { poke(a.data, f1 + kNext, f4, 4); poke(a.data, f4 + kPrev, f1, 4); },
       {R::on_no_chain, R::unlinked}},
      {"record naming no frame", [](Area& a) { record(a.index, 1, f2 + 6, 2); }, {R::record, R::unnamed}},
      {"record naming the free frame", [](Area& a) { record(a.index, 1, f3, 2); }, {R::record, R::unnamed}},
      {"two records naming one frame", [](Area& a) { record(a.index, 2, f2, 4); }, {R::record, R::unnamed}},
      {"two records with one number", [](Area& a) { record(a.index, 2, f4, 2); }, {R::record}},
      {"chain against the index order",
       [](Area& a) { record(a.index, 0, f2, 2); record(a.index, 1, f1, 1); }, {R::order}},
      {"last frame cut by the end of the file", [](Area& a) { a.data.resize(f4 + 100); },
       {R::layout, R::end_of_file}},
      {"frame overlapping the next one", [](Area& a) { poke(a.data, f1 + kFrameSize, 300, 4); },
       {R::layout, R::link, R::record}},
      {"frame of an unknown kind", [](Area& a) { poke(a.data, f3 + kKind, 7, 2); },
       {R::layout, R::link, R::on_no_chain}},
      {"message frame whose sizes do not add up", [](Area& a) { poke(a.data, f2 + 16, 100, 4); },
       {R::layout}},
      {"end_of_file short of the end", [](Area& a) { poke(a.data, kEndOfFile, f4, 4); }, {R::end_of_file}},
      {"bytes behind the last frame", [](Area& a) { a.data.resize(kEnd + 10, 0); },
       {R::layout, R::end_of_file}},
      {"data file cut inside the base header", [](Area& a) { a.data.resize(100); }, {R::readable}},
      {"index ending in a partial record", [](Area& a) { a.index.resize(a.index.size() + 5, 0); },
       {R::readable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh area for each case keeps one damage from adding to the next.
    Area a = sound_area();
    c.damage(a);
    const SquishCheck result = check(a);
    // The sets must be equal, so a rule reported beyond the expected ones fails the case just as a
    // missed one does.
    EXPECT_EQ(rules(result), c.broken) << result.text();
  }
}

// What a kill may leave: the states a store, a delete or a release cut in
// two leave, and a few it never leaves.
TEST(SquishInvariants, KillStatesAreTheStepsOfOneMessage) {
  // A frame written at the end for message 5, before anything leads to it.
  auto stored_frame = [](Area& a) {
    // The file grows from 1328 to 1596 bytes before the header is written. The new frame names the
    // old last frame as its predecessor, but that frame's next link and the base header still know
    // nothing of it.
    a.data.resize(kEnd + 268, 0);
    frame(a.data, kEnd, f4, 0, 0);
  };
  struct Case {
    const char* name;
    std::function<void(Area&)> state;
    bool deletes;
    bool allowed;
  };
  const Case cases[] = {
      {"a new frame that nothing leads to", stored_frame, false, true},
      {"its record written, the link not yet",
       [&](Area& a) { stored_frame(a); record(a.index, 3, kEnd, 5); }, false, true},
      {"linked, the base header not yet",
       [&](Area& a) { stored_frame(a); record(a.index, 3, kEnd, 5); poke(a.data, f4 + kNext, kEnd, 4); },
       false, true},
      {"a record marked dead, the count not yet", [](Area& a) { record(a.index, 1, 0, 2); }, true, true},
      {"the same where nothing is deleted", [](Area& a) { record(a.index, 1, 0, 2); }, false, false},
      {"a frame being given up, its neighbour not yet relinked",
       [](Area& a) {
         // Frame offset 0 marks the record dead while its number 2 stays, so the order of the
         // index is kept.
         record(a.index, 1, 0, 2);
         poke(a.data, kTotal, 2, 4);
         poke(a.data, kHigh, 2, 4);
         // Only the forward link skips the frame given up; the last frame's back link still names
         // it. That half-done relink is the state under test.
         poke(a.data, f1 + kNext, f4, 4);
       },
       true, true},
      {"two frames on no chain",
       [&](Area& a) { stored_frame(a); poke(a.data, kFirstFree, 0, 4); poke(a.data, kLastFree, 0, 4); },
       false, false},
      {"counted twice", [](Area& a) { poke(a.data, kTotal, 5, 4); poke(a.data, kHigh, 5, 4); }, false, false},
      {"a loop", [](Area& a) { poke(a.data, f2 + kNext, f1, 4); }, true, false},
      {"a cut frame", [](Area& a) { a.data.resize(f4 + 100); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area a = sound_area();
    c.state(a);
    const SquishCheck result = check(a);
    // Even an allowed state breaks some rule. Without this check a state function that changed
    // nothing would pass as allowed.
    EXPECT_FALSE(result.ok());
    // An empty text means that a kill may leave this state, and any other text says why not. The
    // deletes flag matters: the same dead record is accepted with it and refused without it.
    EXPECT_EQ(squish_kill_state(result, c.deletes).empty(), c.allowed)
        << squish_kill_state(result, c.deletes) << result.text();
  }
}

TEST(SquishInvariants, FilesAreReadThroughTheFileLayer) {
  TempDir dir;
  const Area a = sound_area();
  write_file(dir.file("net.sqd"), str(a.data));
  write_file(dir.file("net.sqi"), str(a.index));
  EXPECT_TRUE(check_squish_files(dir.file("net.sqd"), dir.file("net.sqi")).ok());
  // An index file that is not there is reported as a broken readable rule, and as nothing else,
  // although the data file beside it is sound.
  EXPECT_EQ(rules(check_squish_files(dir.file("net.sqd"), dir.file("gone.sqi"))),
            std::set<SquishRule>{R::readable});
}

}  // namespace
}  // namespace qv::test
