// The crash-state model (tests/testutil/crash_states.h) on small records
// written by hand, whose every state can be worked out on paper: each case
// lists all the distinct states the model must build, and the state a power
// cut right at the end leaves (only what the barriers made durable).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/testutil/crash_states.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

// Only a name: these tests hand the model a start tree built in memory and never create a
// directory of this path. It holds no '@' itself.
const std::string kRoot = "/crash-root";

// '@' in a record stands for the root.
std::string at_root(std::string text) {
  // Every '@' is replaced, in the bytes of a write too. There the root's 11 characters would take
  // the place of one, and the byte count written in the record would no longer fit, so the writes
  // here hold no '@'.
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, kRoot);
    // The search goes on behind the root just put in, so inserted text is never searched again.
    at += kRoot.size();
  }
  return text;
}

// Bytes with runs of four or more equal bytes written "c*N".
std::string shown(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t j = i;
    while (j < bytes.size() && bytes[j] == bytes[i]) ++j;
    // A run of 8192 'a' becomes "a*8192", while three equal bytes stay as they are. A file that
    // really holds the text "a*4" would look the same as one holding "aaaa", so contents like that
    // would make two different states render alike.
    if (j - i >= 4) {
      out += bytes[i] + std::string("*") + std::to_string(j - i);
    } else {
      out += bytes.substr(i, j - i);
    }
    i = j;
  }
  return out;
}

// "d/ d/a=bytes e=..." in path order.
std::string render(const TreeState& tree) {
  // Directories and files go into one map keyed by path without the slash, which gives a single
  // sorted order: "d/" comes before "d/a=x". An empty tree gives an empty string, which the cases
  // use for "nothing left".
  std::map<std::string, std::string> entries;
  for (const std::string& d : tree.dirs) entries[d] = d + "/";
  for (const auto& [path, bytes] : tree.files) entries[path] = path + "=" + shown(bytes);
  std::string out;
  for (const auto& [path, entry] : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

// The entries of render(): "d/" a directory, "a=bytes" a file.
TreeState tree(const std::vector<std::string>& entries) {
  TreeState t;
  for (const std::string& e : entries) {
    // The last character decides: a trailing slash means a directory, stored without it. An entry
    // must not be empty, and a file's bytes must not end in a slash.
    if (e.back() == '/') {
      t.dirs.insert(e.substr(0, e.size() - 1));
    } else {
      // The split is at the first '=', so the bytes may hold more of them, and "a=" is an empty
      // file. The short form of shown() is not expanded here: a long run has to be given in full,
      // as with kOld8k.
      const std::size_t eq = e.find('=');
      t.files[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  return t;
}

// Parsing and building can both fail, and both report through error. A message that begins with
// "record N" is about the text, one that begins with "operation #N" is about an operation that
// does not fit the files.
bool build_model(const TreeState& start, const std::string& text, const std::string& drop,
                 CrashModel& model, std::string& error) {
  Record record;
  if (!parse_record(at_root(text), record, error)) return false;
  CrashOptions options;
  options.drop = drop;
  return model.build(start, kRoot, record, options, error);
}

// What a power cut right after the last operation leaves when every
// operation that no barrier made durable is lost.
TreeState at_end(const CrashModel& model) {
  // The state is put together by hand instead of being looked up in states(): identical trees are
  // kept there only once, so this one may stand under another kind or crash point. A barrier index
  // equal to barriers() means the point behind the last one.
  CrashState end;
  end.kind = StateKind::durable;
  end.barrier = model.barriers();
  end.point_op = model.operations();
  return model.tree_of(end);
}

// The strings of states and end must be in exactly the form render() gives, with paths in sorted
// order and long runs shortened.
struct ModelCase {
  std::string name;
  std::vector<std::string> start;
  std::string record;
  std::string drop;
  std::set<std::string> states;  // every distinct state, rendered
  std::string end;               // at_end(), rendered
};

// Two blocks of 4096 bytes, so that writes can cross a boundary. 200 bytes at 4000 fall into
// pieces of 96 and 104. 4098 bytes at 4095 fall into 1, 4096 and 1, and the last of these makes
// the file 8193 bytes long.
const std::string kOld8k(8192, 'a');

// In the first case the prefixes give old/old, new/old and new/new. Just before "sync 2" nothing
// is durable, so adding b's write alone gives a=old b=new, and the same tree is what the end
// leaves, since a was never synced. PrefixesAreWhatAKillLeaves takes the fourth case by its index,
// so a new case must not be put in front of it.
const ModelCase kCases[] = {
    {"a write without its sync may be lost behind a later durable one",
     {"a=old", "b=old"},
     "cwd\n@\nopen 1\n@/a\nwrite 1 0 3\nnew\nopen 2\n@/b\nwrite 2 0 3\nnew\nsync 2\n"
     "close 1\nclose 2\n",
     "",
     {"a=old b=old", "a=new b=old", "a=new b=new", "a=old b=new"},
     "a=old b=new"},
    {"a sync keeps the write",
     {"a=old", "b=old"},
     "cwd\n@\nopen 1\n@/a\nwrite 1 0 3\nnew\nsync 1\nopen 2\n@/b\nwrite 2 0 3\nnew\nsync 2\n"
     "close 1\nclose 2\n",
     "",
     {"a=old b=old", "a=new b=old", "a=new b=new"},
     "a=new b=new"},
    {"syncfiles keeps the write, the file found by its name at that moment",
     {"a=old", "b=old"},
     "cwd\n@\nopen 1\n@/a\nwrite 1 0 3\nnew\nclose 1\nrename\n@/a\n@/c\nsyncfiles 1\n@\n@/c\n"
     "open 2\n@/b\nwrite 2 0 3\nnew\nsync 2\nclose 2\n",
     "",
     {"a=old b=old", "a=new b=old", "b=old c=new", "b=new c=new", "b=old c=old", "a=new b=new"},
     "a=new b=new"},
    {"a rename may reach the disk before the data of its file",
     {},
     "cwd\n@\nnew 1\n@/t\nwrite 1 0 4\ndata\nclose 1\nrename\n@/t\n@/m\nsyncdir\n@\n",
     "",
     {"", "t=", "t=data", "m=data", "m="},
     "m="},
    {"a sync before the rename keeps the data",
     {},
     "cwd\n@\nnew 1\n@/t\nwrite 1 0 4\ndata\nsync 1\nclose 1\nrename\n@/t\n@/m\nsyncdir\n@\n",
     "",
     {"", "t=", "t=data", "m=data"},
     "m=data"},
    {"a dropped sync counts as none",
     {},
     "cwd\n@\nnew 1\n@/t\nwrite 1 0 4\ndata\nsync 1\nclose 1\nrename\n@/t\n@/m\nsyncdir\n@\n",
     "ROOT/T",
     {"", "t=", "t=data", "m=data", "m="},
     "m="},
    {"a replace gives the old name the new file, never an empty one",
     {"a=old"},
     "cwd\n@\nnew 1\n@/a.tmp\nwrite 1 0 3\nnew\nsync 1\nclose 1\nreplace\n@/a.tmp\n@/a\n"
     "syncdir\n@\n",
     "",
     {"a=old", "a=old a.tmp=", "a=old a.tmp=new", "a=new"},
     "a=new"},
    {"create empties an existing file by a data operation of its own",
     {"a=oldold"},
     "cwd\n@\ncreate 1\n@/a\nwrite 1 0 3\nnew\nclose 1\n",
     "",
     {"a=oldold", "a=", "a=new", "a=newold"},
     "a=oldold"},
    {"a write torn at a 4096-byte boundary",
     {"f=" + kOld8k},
     "cwd\n@\nopen 1\n@/f\nwrite 1 4000 200\n" + std::string(200, 'b') + "\nclose 1\n",
     "",
     {"f=a*8192", "f=a*4000b*200a*3992", "f=a*4000b*96a*4096", "f=a*4096b*104a*3992"},
     "f=a*8192"},
    {"a write torn in three, the last piece extending the file",
     {"f=" + kOld8k},
     "cwd\n@\nopen 1\n@/f\nwrite 1 4095 4098\n" + std::string(4098, 'b') + "\nclose 1\n",
     "",
     {"f=a*8192", "f=a*4095b*4098", "f=a*4095ba*4096", "f=a*4096b*4096", "f=a*8192b"},
     "f=a*8192"},
    {"a write of one whole block is not torn",
     {"f=" + kOld8k},
     "cwd\n@\nopen 1\n@/f\nwrite 1 4096 4096\n" + std::string(4096, 'b') + "\nclose 1\n",
     "",
     {"f=a*8192", "f=a*4096b*4096"},
     "f=a*8192"},
    {"a new name is lost without a sync of its directory",
     {"d/", "e/"},
     "cwd\n@\ncreate 1\n@/d/a\nwrite 1 0 1\nx\nsync 1\nclose 1\ncreate 2\n@/e/b\nwrite 2 0 1\ny\n"
     "sync 2\nclose 2\nsyncdir\n@/e\n",
     "",
     {"d/ e/", "d/ d/a= e/", "d/ d/a=x e/", "d/ d/a=x e/ e/b=", "d/ d/a=x e/ e/b=y", "d/ e/ e/b=",
      "d/ e/ e/b=y"},
     "d/ e/ e/b=y"},
    {"a directory that is not durable takes its files with it",
     {},
     "cwd\n@\nmkdir\n@/d\ncreate 1\n@/d/a\nwrite 1 0 1\nx\nsync 1\nclose 1\nsyncdir\n@/d\n",
     "",
     {"", "d/", "d/ d/a=", "d/ d/a=x"},
     ""},
    {"a directory made durable by its parent's sync",
     {},
     "cwd\n@\nmkdir\n@/d\ncreate 1\n@/d/a\nwrite 1 0 1\nx\nsync 1\nclose 1\nsyncdir\n@/d\n"
     "syncdir\n@\n",
     "",
     {"", "d/", "d/ d/a=", "d/ d/a=x"},
     "d/ d/a=x"},
    {"a delete that is not durable comes back (a relative path, found from cwd)",
     {"a=1", "b=2"},
     "cwd\n@\ndelete\na\nopen 1\n@/b\nwrite 1 0 1\n3\nsync 1\nclose 1\n",
     "",
     {"a=1 b=2", "b=2", "b=3", "a=1 b=3"},
     "a=1 b=3"},
    {"identical states are kept once",
     {"a=x"},
     "cwd\n@\nopen 1\n@/a\nwrite 1 0 1\nx\nsync 1\nwrite 1 0 1\nx\ntruncate 1 1\nclose 1\n",
     "",
     {"a=x"},
     "a=x"},
};

TEST(CrashModel, BuildsEveryStateACrashMayLeave) {
  for (const ModelCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CrashModel model;
    std::string error;
    // A record that is refused ends the whole test here, so the cases after it are not run.
    ASSERT_TRUE(build_model(tree(c.start), c.record, c.drop, model, error)) << error;
    std::set<std::string> got;
    for (const CrashState& s : model.states()) {
      // insert() reports false for a tree seen before, which checks that the model drops
      // duplicates. The set alone would hide them.
      EXPECT_TRUE(got.insert(render(model.tree_of(s))).second)
          << "kept twice: " << render(model.tree_of(s)) << " (" << s.description << ")";
    }
    // Equality of the sets works both ways: a missing state fails, and so does one that no crash
    // could leave.
    EXPECT_EQ(got, c.states);
    EXPECT_EQ(render(at_end(model)), c.end);
    EXPECT_LE(model.states().size(), model.states_before_dedupe());
  }
}

TEST(CrashModel, CountsBarriersDropsAndTornWrites) {
  // Three barriers: the sync of t, the syncdir of the root and the syncfiles of m. The write
  // crosses 4096 once, which makes one torn write whatever is dropped.
  const std::string record =
      "cwd\n@\nnew 1\n@/t\nwrite 1 4000 200\n" + std::string(200, 'b') +
      "\nsync 1\nclose 1\nrename\n@/t\n@/m\nsyncdir\n@\nsyncfiles 1\n@\n@/m\n";
  // Barriers and dropped ones add up to three in each row. "/T" matches only the sync of
  // /crash-root/t, with letter case ignored; "CRASH-ROOT" is part of every path and so drops all
  // three.
  struct {
    const char* drop;
    std::size_t barriers, dropped;
  } const drops[] = {{"", 3, 0}, {"/T", 2, 1}, {"CRASH-ROOT", 0, 3}, {"nowhere", 3, 0}};
  for (const auto& d : drops) {
    SCOPED_TRACE(d.drop);
    CrashModel model;
    std::string error;
    ASSERT_TRUE(build_model({}, record, d.drop, model, error)) << error;
    EXPECT_EQ(model.barriers(), d.barriers);
    EXPECT_EQ(model.dropped_barriers(), d.dropped);
    EXPECT_EQ(model.torn_writes(), 1u);
    // All recorded operations count, cwd and close included, and so do the dropped syncs.
    EXPECT_EQ(model.operations(), 8u);
  }
}

// syncfiles names files as they are named at that moment: the old name of
// a renamed file syncs nothing, and the model says so.
TEST(CrashModel, SyncingANameThatIsGoneSyncsNothing) {
  CrashModel model;
  std::string error;
  ASSERT_TRUE(build_model(tree({"a=old"}),
                          "cwd\n@\nopen 1\n@/a\nwrite 1 0 3\nnew\nclose 1\nrename\n@/a\n@/c\n"
                          "syncfiles 1\n@\n@/a\n",
                          "", model, error))
      << error;
  // Neither the write nor the rename became durable, so the file is back under its old name with
  // its old bytes.
  EXPECT_EQ(render(at_end(model)), "a=old");
  EXPECT_EQ(model.notes(),
            std::vector<std::string>{"operation #6 (syncfiles): syncs a, which is not there"});
}

// The program finds names whatever their letter case, and a name
// operation may record a name as the program was given it: the model takes
// the file it names, and shows every name as the system spells it.
TEST(CrashModel, NamesAreFoundWhateverTheirLetterCase) {
  CrashModel model;
  std::string error;
  ASSERT_TRUE(build_model(tree({"a=old"}),
                          "cwd\n@\nnew 1\n@/b.tmp\nwrite 1 0 3\nnew\nsync 1\nclose 1\n"
                          "replace\n@/b.tmp\n@/A\nmkdir\n@/OUT\nnew 2\n@/out/m\nclose 2\n"
                          "syncdir\n/CRASH-ROOT\nsyncdir\n@/Out\n",
                          "", model, error))
      << error;
  // The sync of the root makes both the replace and the mkdir durable, and the sync of out makes m
  // durable. m is empty because nothing was written to it.
  EXPECT_EQ(render(at_end(model)), "a=new out/ out/m=");
  // The order is part of the check: the note on operation 7 comes after the one on operation 11.
  const std::vector<std::string> notes = {
      "operation #6 (replace): /crash-root/A names a",
      "operation #11 (syncdir): /crash-root/Out names out",
      "operation #7 (mkdir) names OUT, which the system spells out"};
  EXPECT_EQ(model.notes(), notes);
}

TEST(CrashModel, PrefixesAreWhatAKillLeaves) {
  CrashModel model;
  std::string error;
  // The case of a rename before its data is synced, which starts from an empty tree.
  ASSERT_TRUE(build_model({}, kCases[3].record, "", model, error)) << error;
  std::vector<std::pair<std::size_t, std::string>> prefixes;
  for (const CrashState& s : model.states()) {
    // applied is the number of operations carried out, counted from the start of the record.
    if (s.kind == StateKind::prefix) prefixes.push_back({s.applied, render(model.tree_of(s))});
  }
  // cwd, new, write, close, rename, syncdir: close and syncdir change nothing.
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {0, ""}, {2, "t="}, {3, "t=data"}, {5, "m=data"}};
  // Of prefixes with the same tree the shortest is kept: 1 (cwd) falls to 0, 4 (close) to 3 and 6
  // (syncdir) to 5, which is why these numbers are missing.
  EXPECT_EQ(prefixes, expected);
  EXPECT_EQ(model.states().front().description, "prefix: no operation (the start)");
  // Index 2 relies on the prefixes standing first and in order: 0, 2, then 3 operations applied.
  EXPECT_EQ(model.states()[2].description, "prefix: operations 1..3 (a kill after #3 write t at 0, 4 bytes)");
}

TEST(CrashModel, DescribesTheCrashPointAndThePieceAdded) {
  CrashModel model;
  std::string error;
  ASSERT_TRUE(build_model(tree({"f=" + kOld8k}),
                          "cwd\n@\nopen 1\n@/f\nwrite 1 4000 200\n" + std::string(200, 'b') +
                              "\nsync 1\nclose 1\n",
                          "", model, error))
      << error;
  std::vector<std::string> pieces;
  for (const CrashState& s : model.states()) {
    // Only states that add one piece of a torn write are wanted, not those that add a whole
    // operation.
    if (s.kind == StateKind::durable_plus_one && s.extra_piece >= 0) {
      pieces.push_back(s.description);
      EXPECT_EQ(s.pieces, 2);
      // extra_op counts from 0 (cwd 0, open 1, write 2), while the descriptions count from 1 and
      // call the same write #3.
      EXPECT_EQ(s.extra_op, 2u);
    }
  }
  // The byte ranges include both ends: 4000..4095 is 96 bytes and 4096..4199 is 104, together the
  // 200 of the write.
  const std::vector<std::string> expected = {
      "crash before barrier 1 of 1 (#4 sync f): the durable operations and #3 write f at 4000, "
      "200 bytes, piece 1 of 2 (bytes 4000..4095)",
      "crash before barrier 1 of 1 (#4 sync f): the durable operations and #3 write f at 4000, "
      "200 bytes, piece 2 of 2 (bytes 4096..4199)"};
  EXPECT_EQ(pieces, expected);
}

TEST(CrashModel, RefusesARecordThatDoesNotFitTheFiles) {
  // Each text is well formed, so the parser takes it and the refusal comes from the model. Most
  // fail at operation #2 because cwd is #1. Rename refuses a target that exists, where replace
  // takes one.
  struct {
    const char* record;
    const char* error;
  } const cases[] = {
      {"cwd\n@\nwrite 7 0 1\nx\n", "operation #2 (write): handle 7 is not open"},
      {"cwd\n@\nopen 1\n@/missing\n", "operation #2 (open): missing is not there"},
      {"cwd\n@\nopen 1\n/elsewhere/a\n", "operation #2 (open): /elsewhere/a is outside /crash-root"},
      {"cwd\n@\nnew 1\n@/a\n", "operation #2 (new): a is there already"},
      {"cwd\n@\nopen 1\n@/a\nopen 1\n@/a\n", "operation #3 (open): handle 1 is open already"},
      {"cwd\n@\nopen 1\n@/a\nclose 1\nclose 1\n", "operation #4 (close): handle 1 is not open"},
      {"cwd\n@\nrename\n@/a\n@/d/a\n", "operation #2 (rename): a and d/a are in different directories"},
      {"cwd\n@\nrename\n@/a\n@/b\n", "operation #2 (rename): b is there already"},
      {"cwd\n@\ncreate 1\n@/x/a\n", "operation #2 (create): the directory of x/a is not there"},
      {"cwd\n@\nmkdir\n@/d\n", "operation #2 (mkdir): d is there already"},
      {"open 1\na\n", "operation #1 (open): a is relative, and no cwd came before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    CrashModel model;
    std::string error;
    // All cases start from the same tree: a and b exist, d is an empty directory, and anything
    // else is missing.
    EXPECT_FALSE(build_model(tree({"a=1", "b=2", "d/"}), c.record, "", model, error));
    EXPECT_EQ(error, c.error);
  }
}

// One record of every kind; the bytes of the write hold blanks and line
// ends of their own.
const std::vector<std::string> kEveryKind = {
    "cwd\n/r\n",          "mkdir\n/r/d\n",      "create 3\n/r/d/a\n",
    "write 3 10 5\na\nb c\n", "truncate 3 4\n", "sync 3\n",
    "close 3\n",          "open 4\nd/a\n",      "append 5\n/r/log\n",
    "new 6\n/r/n\n",      "delete\n/r/n\n",     "rename\n/r/d/a\n/r/d/b\n",
    "replace\n/r/d/b\n/r/d/c\n", "syncdir\n/r/d\n", "syncfiles 2\n/r/d\n/r/d/c\n/r/log\n"};

TEST(CrashRecord, ReadsEveryKindOfRecord) {
  std::string text;
  for (const std::string& r : kEveryKind) text += r;
  Record record;
  std::string error;
  ASSERT_TRUE(parse_record(text, record, error)) << error;
  EXPECT_FALSE(record.cut);
  // This has to stop the test on a mismatch, since the checks below index into ops.
  ASSERT_EQ(record.ops.size(), kEveryKind.size());
  const std::vector<OpKind> kinds = {
      OpKind::cwd,   OpKind::mkdir,  OpKind::create,  OpKind::write,   OpKind::truncate,
      OpKind::sync,  OpKind::close,  OpKind::open,    OpKind::append,  OpKind::make_new,
      OpKind::remove, OpKind::rename, OpKind::replace, OpKind::syncdir, OpKind::syncfiles};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(record.ops[i].kind, kinds[i]) << i;
  // The bytes are taken by their count, not by lines: the five are 'a', a line end, 'b', a blank
  // and 'c'. The line end after them closes the record and is not part of the data.
  const RecordedOp& write = record.ops[3];
  EXPECT_EQ(write.handle, 3);
  EXPECT_EQ(write.offset, 10);
  EXPECT_EQ(write.bytes, "a\nb c");
  EXPECT_EQ(record.ops[4].size, 4);
  // The parser keeps a relative path as it was written; joining it to the cwd is left to the
  // model.
  EXPECT_EQ(record.ops[7].paths, std::vector<std::string>{"d/a"});
  EXPECT_EQ(record.ops[12].paths, (std::vector<std::string>{"/r/d/b", "/r/d/c"}));
  // The number in "syncfiles 2" counts the files only. The directory comes before them as the
  // first path, which makes three.
  EXPECT_EQ(record.ops[14].paths, (std::vector<std::string>{"/r/d", "/r/d/c", "/r/log"}));
}

TEST(CrashRecord, ACutRecordIsReadUpToTheLastWholeOne) {
  std::string text;
  std::vector<std::size_t> ends;  // where each record ends
  for (const std::string& r : kEveryKind) {
    text += r;
    ends.push_back(text.size());
  }
  // Each possible cut is tried, also inside a number, a path or the bytes of a write. A cut is no
  // error: parsing succeeds and gives the whole records before it.
  for (std::size_t length = 0; length < text.size(); ++length) {
    Record record;
    std::string error;
    ASSERT_TRUE(parse_record(text.substr(0, length), record, error)) << length << ": " << error;
    // Counts the records that end at or before the cut. The first is 7 bytes long and the second
    // ends at 18: a cut at 6 gives 0 records, at 7 gives 1, and at 12 still 1.
    const std::size_t whole = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), length) - ends.begin());
    EXPECT_EQ(record.ops.size(), whole) << "cut after " << length << " bytes";
    // A cut exactly between two records cannot be told from a complete text, so the flag stays
    // false there, and for an empty text as well.
    EXPECT_EQ(record.cut, length > 0 && std::find(ends.begin(), ends.end(), length) == ends.end())
        << "cut after " << length << " bytes";
  }
}

TEST(CrashRecord, RefusesAMalformedRecord) {
  // Fields are parted by exactly one blank, so a doubled or trailing one makes the count of
  // numbers wrong. A sign is not accepted, which rules out negative sizes.
  struct {
    const char* text;
    const char* error;
  } const cases[] = {
      {"frob 1\n", "record 2: unknown operation `frob 1`"},
      {"write 1 2\n", "record 2: `write 1 2` should have 3 number(s)"},
      {"sync  1\n", "record 2: `sync  1` should have 1 number(s)"},
      {"sync 1 \n", "record 2: `sync 1 ` should have 1 number(s)"},
      {"close x\n", "record 2: `x` in `close x` is no number"},
      {"truncate 1 -4\n", "record 2: `-4` in `truncate 1 -4` is no number"},
      {"write 1 0 3\nabcd\n", "record 2: the 3 bytes of `write 1 0 3` are not followed by a line end"},
      {"delete\n\n", "record 2: `delete` names an empty path"},
  };
  for (const auto& c : cases) {
    Record record;
    std::string error;
    // A good record goes in front, so the messages must say "record 2", which shows that records
    // are counted from 1.
    EXPECT_FALSE(parse_record(std::string("close 1\n") + c.text, record, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CrashTree, MaterializeLeavesExactlyTheState) {
  TempDir dir;
  // Leftovers that the state does not hold, a nested directory with a file and a file at the top,
  // must be gone afterwards.
  make_dirs(dir.file("old/deep"));
  write_file(dir.file("old/deep/x"), "stale");
  write_file(dir.file("y"), "stale");
  // An empty directory, an empty file and a line end inside the bytes are the parts most easily
  // lost on the way to the disk and back.
  const TreeState state = tree({"d/", "d/e/", "d/e/f=deep", "d/a=", "empty/", "b=b\nb"});
  std::string error;
  ASSERT_TRUE(materialize(state, dir.path(), error)) << error;
  EXPECT_EQ(render(snapshot_tree(dir.path())), render(state));
  // Compares the trees themselves, since render() shortens runs of bytes; the line before it is
  // there to give a readable failure.
  EXPECT_EQ(snapshot_tree(dir.path()), state);
  EXPECT_EQ(list_tree(state), "b: 3 bytes\nd/\nd/a: 0 bytes\nd/e/\nd/e/f: 4 bytes\nempty/\n");
}

}  // namespace
}  // namespace qv::test
