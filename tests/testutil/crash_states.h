// What a power cut may leave of a run's files.
//
// With QUORVEL_RECORD naming a file, the program appends a record of every
// file-system operation that succeeded (platform/env.h). This model reads
// such a record, replays it on a snapshot of the run's directory taken
// before the run (names map to inodes, inodes hold bytes, handles map to the
// inode they were opened on) and builds the states of that directory a
// crash may leave:
//
// - data operations (a write, a truncate, the emptying that `create` does
//   to an existing file) belong to an inode, name operations (the name a
//   create, new or append gives a missing file; delete; rename; replace;
//   mkdir) to the directory the name is in;
// - barriers make earlier operations durable: `sync H` and `syncfiles` the
//   data operations on the inodes synced, `syncdir D` the name operations
//   in D;
// - a write that crosses a 4096-byte boundary of its file is torn there:
//   each piece may reach the disk without the others;
// - the states: every prefix of the record (what a kill leaves), and for
//   every crash point (just before each barrier, and at the end) the
//   operations made durable by the barriers before it, alone and with any
//   one other operation (or one piece of a torn write) that came before
//   the point. Identical states are kept once.
// Names are matched without regard to letter case, as the program finds
// them, and each is shown as the system spells it: the opens and creations
// record the name of the file opened, while a delete, rename, replace,
// mkdir or sync may record a name as the program was given it.
//
// Failures are reported as false and a text; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// ------------------------------------------------------------- the record

enum class OpKind {
  cwd,
  open,
  create,
  make_new,  // `new`
  append,
  write,
  truncate,
  sync,
  close,
  remove,  // `delete`
  rename,
  replace,
  mkdir,
  syncdir,
  syncfiles
};

// The record's keyword of the kind ("new" for make_new, "delete" for remove).
const char* op_keyword(OpKind kind);

struct RecordedOp {
  OpKind kind = OpKind::cwd;
  std::int64_t handle = -1;
  std::int64_t offset = 0;  // write: where the bytes went
  std::int64_t size = 0;    // truncate: the new size
  // The path lines as recorded: one path; rename and replace FROM and TO;
  // syncfiles the directory and then the files.
  std::vector<std::string> paths;
  std::string bytes;  // write
};

struct Record {
  std::vector<RecordedOp> ops;
  bool cut = false;  // the text ended in the middle of a record
};

// Reads the records of `text` in order, up to the last whole one. False
// (and why, with the record's number) when a whole record is malformed.
bool parse_record(std::string_view text, Record& record, std::string& error);
bool read_record(const std::string& path, Record& record, std::string& error);

// ------------------------------------------------------------- the states

// The directories and files below a root directory, by path relative to it
// with '/' between names; the root itself is not listed.
struct TreeState {
  std::set<std::string> dirs;
  std::map<std::string, std::string> files;  // path -> bytes
  friend bool operator==(const TreeState&, const TreeState&) = default;
};

// Every directory and file below root.
TreeState snapshot_tree(const std::string& root);
// Removes everything below root, then writes the state's directories and
// files. False (and why) when something cannot be removed or written.
bool materialize(const TreeState& state, const std::string& root, std::string& error);
// One line per entry: "d/" for a directory, "d/f: N bytes" for a file.
std::string list_tree(const TreeState& state);

enum class StateKind {
  prefix,           // operations 1..applied, all of them (a kill)
  durable,          // what the barriers before a crash point made durable
  durable_plus_one  // the same and one other operation before the point
};

const char* state_kind_name(StateKind kind);

struct CrashState {
  StateKind kind = StateKind::prefix;
  std::size_t applied = 0;  // prefix: how many operations
  // durable kinds: the crash point is just before barrier `barrier` + 1
  // (counted from 0: before the first barrier); barrier == the number of
  // barriers is the end of the record.
  std::size_t barrier = 0;
  std::size_t point_op = 0;  // the record index of that barrier (ops.size() at the end)
  std::size_t extra_op = 0;  // durable_plus_one: the record index of the operation added
  int extra_piece = -1;      // ... a piece of it (from 0) when torn, -1 the whole operation
  int pieces = 1;            // ... how many pieces it was torn into
  std::string description;   // kind, crash point and extra operation, with paths
};

struct CrashOptions {
  // Barriers whose path (the file of `sync`, the directory of `syncdir`
  // and `syncfiles`) contains this text, ASCII letters compared without
  // regard to case, count as no barrier; "KIND:TEXT" only barriers of that
  // kind (sync, syncdir, syncfiles), every one of them when TEXT is empty.
  // Empty: none is dropped.
  std::string drop;
  std::int64_t block = 4096;  // writes are torn at multiples of this
};

class CrashModel {
 public:
  // Replays `record` on `start`, the snapshot of `root` before the run, and
  // builds the states. False (and why, with the operation's number) when
  // the record does not fit the files: a handle that is not open, a file
  // opened that is not there, a path outside root, and the like.
  bool build(const TreeState& start, const std::string& root, const Record& record,
             const CrashOptions& options, std::string& error);

  // The distinct states, in order: the prefixes, then by crash point.
  const std::vector<CrashState>& states() const { return states_; }
  TreeState tree_of(const CrashState& state) const;

  std::size_t operations() const { return ops_.size(); }
  std::size_t barriers() const { return barriers_.size(); }
  std::size_t dropped_barriers() const { return dropped_; }
  std::size_t torn_writes() const { return torn_; }
  // The states built before identical ones were dropped.
  std::size_t states_before_dedupe() const { return built_; }
  // What the replay found odd without being wrong: a file that `syncfiles`
  // names and that is not there (so nothing of it was synced); a name
  // recorded in another letter case than the system spells it.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  enum class Effect { data_write, data_size, link, move, unlink, mkdir };
  // One unit that reaches the disk or does not: an operation's effect, or
  // a piece of a torn write.
  struct Step {
    Effect effect = Effect::data_write;
    bool data = true;        // a data step (else a name step)
    std::uint64_t inode = 0;
    std::string dir;         // the directory a name step belongs to
    std::string path;        // the name (link, unlink, mkdir; move: TO)
    std::string from;        // move: FROM
    std::int64_t offset = 0;
    std::int64_t size = 0;   // data_size
    std::string bytes;       // data_write
  };
  struct Barrier {
    std::size_t op = 0;
    std::set<std::uint64_t> inodes;  // sync, syncfiles
    bool directory = false;          // syncdir
    std::string dir;
  };
  struct OpInfo {
    OpKind kind = OpKind::cwd;
    std::string where;  // the paths it touches, for descriptions
    std::size_t first_step = 0;
    std::size_t steps = 0;
  };

  // Marks durable what barrier m makes durable.
  void apply_barrier(std::size_t m, std::vector<char>& durable) const;
  // The steps a state applies.
  std::vector<char> chosen_of(const CrashState& state) const;
  TreeState apply(const std::vector<char>& chosen) const;
  void add_state(const std::vector<char>& chosen, CrashState state);
  std::string describe_op(std::size_t op) const;
  // The path of a key as the system spells it.
  std::string display(const std::string& key) const;

  std::vector<OpInfo> ops_;
  std::vector<Step> steps_;
  std::vector<Barrier> barriers_;
  std::map<std::string, std::string> spelling_;  // key -> its last name as spelled
  std::set<std::string> start_dirs_;
  std::map<std::string, std::uint64_t> start_names_;
  std::map<std::uint64_t, std::string> start_bytes_;
  std::vector<CrashState> states_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::vector<std::string> notes_;
  std::size_t dropped_ = 0;
  std::size_t torn_ = 0;
  std::size_t built_ = 0;
};

}  // namespace qv::test
