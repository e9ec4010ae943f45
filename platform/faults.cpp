// The fault layer: the plan of QUORVEL_FAULTS, the counts it is checked
// against, the record of QUORVEL_RECORD (see faults.h), and the file system
// that applies them over the one in use.
#include "platform/faults.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/platform.h"

namespace qv::platform::faults {
namespace {

// The operations the layer sees; the plan's actions name the first eight.
enum class Op { open, create, read, write, truncate, remove, rename, sync };
// The first eight values stand in the same order as those of Op, because matches compares the two
// as integers. A new operation has to go into both at the same place, with kill kept after them,
// since it has no Op of its own.
enum class Action { open, create, read, write, truncate, remove, rename, sync, kill };

// One action of the plan. parse_item fills it in, and before moves seen forward as matching
// operations come by, so the progress of an item lives and dies with the plan that holds it.
struct Item {
  Action action = Action::open;
  std::string text;       // part of the native path; empty for every file
  // At least 1 once parsed, and at most twelve digits long.
  std::int64_t number = 0;
  bool onwards = false;   // "+": this operation and every later one
  std::int64_t seen = 0;  // matching operations so far
};

// What a fault text turns into. A default Plan asks for nothing; install relies on empty() to tell
// whether the plan alone is reason enough to put the layer in.
struct Plan {
  std::vector<Item> items;
  bool count = false;
  bool trace = false;
  bool empty() const { return items.empty() && !count && !trace; }
};

Plan g_plan;
Counts g_counts;
// Worked out in install from the plan and g_record together, so a record without any plan also
// turns the layer on.
bool g_active = false;
// Set once report_counts is registered with atexit. configure may install many plans in one
// process, and without this flag the counts would be printed once for each plan with "count".
bool g_exit_report = false;
// Null when no record is kept. open_record sets it before the first plan is installed, and
// configure leaves it alone.
std::FILE* g_record = nullptr;
// Raised before use, so the first open file gets 1. install does not reset it, which keeps the
// handle numbers in one process's records distinct across plans.
std::int64_t g_next_handle = 0;

const char* op_name(Op op) {
  switch (op) {
    case Op::open: return "open";
    case Op::create: return "create";
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::truncate: return "truncate";
    case Op::remove: return "delete";
    case Op::rename: return "rename";
    case Op::sync: return "sync";
  }
  return "?";
}

// These are the same five kinds that Counts::mutations() adds up. The two must stay in step: the
// numbers in the trace and kill lines come from that sum, while this function decides which
// operations get such a line.
bool is_mutation(Op op) {
  return op == Op::create || op == Op::write || op == Op::truncate || op == Op::remove ||
         op == Op::rename;
}

bool action_of(std::string_view word, Action& action) {
  static const std::pair<std::string_view, Action> kWords[] = {
      {"open", Action::open},     {"create", Action::create},     {"read", Action::read},
      {"write", Action::write},   {"truncate", Action::truncate}, {"delete", Action::remove},
      {"rename", Action::rename}, {"sync", Action::sync},         {"kill", Action::kill}};
  for (const auto& [name, a] : kWords) {
    if (word == name) {
      action = a;
      return true;
    }
  }
  return false;
}

bool parse_item(std::string_view s, Plan& plan) {
  if (s == "count") {
    plan.count = true;
    return true;
  }
  if (s == "trace") {
    plan.trace = true;
    return true;
  }
  // The last colon is the one before the number, so the text may hold colons itself:
  // "delete@C:X:1" gives the text "C:X" and the number 1. A comma can't appear in the text, as
  // parse has already split there.
  std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view head = s.substr(0, colon);
  std::string_view number = s.substr(colon + 1);
  Item item;
  if (!number.empty() && number.back() == '+') {
    item.onwards = true;
    number.remove_suffix(1);
  }
  // Twelve digits give at most 999999999999, so the sum below can't overflow 64 bits.
  if (number.empty() || number.size() > 12) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    item.number = item.number * 10 + (c - '0');
  }
  if (item.number < 1) return false;
  // The first "@" ends the action word, and later ones belong to the text. Without any, at is npos
  // and substr takes the whole head as the word.
  std::size_t at = head.find('@');
  std::string_view word = head.substr(0, at);
  if (at != std::string_view::npos) {
    item.text = std::string(head.substr(at + 1));
    // "write@:2" is refused, because an empty text would match every file and hide the slip.
    if (item.text.empty()) return false;
  }
  if (!action_of(word, item.action)) return false;
  // The process is gone after the first kill, so later matches would have no meaning.
  if (item.action == Action::kill && item.onwards) return false;
  plan.items.push_back(std::move(item));
  return true;
}

// Accepts the whole text or nothing: on failure plan is back to its default and holds none of the
// items read before the bad one. An empty text is valid and gives an empty plan. An empty item, as
// in "count,,trace", fails in parse_item for want of a colon.
bool parse(std::string_view text, Plan& plan) {
  plan = Plan();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view s = text.substr(0, comma);
    if (!parse_item(s, plan)) {
      plan = Plan();
      return false;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this test the loop would simply end on the empty rest and accept "count,".
    if (text.empty()) {  // a trailing comma
      plan = Plan();
      return false;
    }
  }
  return true;
}

// Flushed at once, since some of these lines are followed directly by a kill or an abort, which
// would lose buffered text.
void write_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs as an exit handler and looks at the plan in force at that time. If configure has since put
// in a plan without "count", the handler is still registered but prints nothing.
void report_counts() {
  if (!g_plan.count) return;
  const Counts& c = g_counts;
  write_stderr("quorvel faults: " + std::to_string(c.mutations()) + " mutations (create " +
               std::to_string(c.creates) + ", write " + std::to_string(c.writes) +
               ", truncate " + std::to_string(c.truncates) + ", delete " +
               std::to_string(c.deletes) + ", rename " + std::to_string(c.renames) + "), " +
               std::to_string(c.opens) + " opens, " + std::to_string(c.reads) + " reads, " +
               std::to_string(c.listings) + " listings, " + std::to_string(c.syncs) +
               " syncs\n");
}

// Puts a plan in force and starts the counts at zero. The items' own seen counts start afresh too,
// because they come in with the new plan. Files already open through the layer keep working and
// are matched against the new plan from their next operation on.
void install(Plan plan) {
  g_plan = std::move(plan);
  g_counts = Counts();
  g_active = !g_plan.empty() || g_record != nullptr;
  if (g_plan.count && !g_exit_report) {
    g_exit_report = true;
    std::atexit(report_counts);
  }
}

// ---------------------------------------------------------------- the record

void record_bytes(const void* bytes, std::size_t count) {
  // Writes to g_record without a null test, so callers must check first, as record and sync_files
  // do.
  if (count > 0) std::fwrite(bytes, 1, count, g_record);
}

void record_text(const std::string& text) { record_bytes(text.data(), text.size()); }

// One record: the words, the paths, and the bytes of a write.
void record(const std::string& words, std::initializer_list<const std::string*> paths,
            const void* bytes = nullptr, std::size_t count = 0) {
  // Callers may call this unconditionally; without a record it does nothing. They do so after the
  // operation has gone through, so the order of records is the order in which changes took effect
  // here.
  if (g_record == nullptr) return;
  record_text(words + "\n");
  for (const std::string* path : paths) record_text(*path + "\n");
  // The length stands in the words of the record, so the bytes may contain line feeds without
  // confusing a reader. The line feed after them is not part of that length.
  if (bytes != nullptr) {
    record_bytes(bytes, count);
    record_text("\n");
  }
  std::fflush(g_record);
}

// Opens the file for appending, so what earlier processes recorded stays, and each process's part
// starts with its own "cwd" record. A name that can't be opened ends the process instead of
// leaving a test without its record.
void open_record() {
  const char* name = std::getenv("QUORVEL_RECORD");
  if (name == nullptr || *name == '\0') return;
  g_record = std::fopen(name, "ab");
  if (g_record == nullptr) {
    write_stderr(std::string("quorvel faults: cannot write QUORVEL_RECORD=") + name + "\n");
    std::abort();
  }
  // With the error_code form a failure throws nothing and yields an empty path, which leaves an
  // empty line after "cwd".
  std::error_code error;
  const std::string cwd = std::filesystem::current_path(error).string();
  record("cwd", {&cwd});
}

// The record must be opened before install, which reads g_record to set g_active; the other way
// round, a record without a plan would stay unused. An unset or empty QUORVEL_FAULTS installs the
// default plan. The return value exists just to initialise the static in ensure_loaded.
bool load_from_environment() {
  open_record();
  const char* env = std::getenv("QUORVEL_FAULTS");
  Plan plan;
  if (env != nullptr && *env != '\0' && !parse(env, plan)) {
    write_stderr(std::string("quorvel faults: cannot read QUORVEL_FAULTS=") + env + "\n");
    std::abort();
  }
  install(std::move(plan));
  return true;
}

void ensure_loaded() {
  // A function-local static is initialised once, even with several threads. Nothing reached from
  // load_from_environment may call active() or configure(), because entering this initialisation
  // again from within is undefined.
  static const bool loaded = load_from_environment();
  (void)loaded;
}

// ---------------------------------------------------------------- the plan

// Letters A to Z as small letters.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // In ASCII the small letters lie 32 above the capitals: 'A' is 65 and 'a' is 97. Other bytes
    // pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Both sides are folded, so "@OUT.SQI" matches "/tmp/out.sqi". The text may lie anywhere in the
// native path, directory names included.
bool matches(const Item& item, Op op, const std::string& path) {
  bool kind = item.action == Action::kill
                  ? is_mutation(op)
                  : static_cast<int>(item.action) == static_cast<int>(op);
  return kind && (item.text.empty() || folded(path).find(folded(item.text)) != std::string::npos);
}

// No case gives 0, since before uses 0 to say that the operation may go ahead. The default covers
// open, create, remove and rename.
int failure_errno(Op op) {
  switch (op) {
    case Op::write: return ENOSPC;
    case Op::truncate: return EIO;
    case Op::read: return EIO;
    case Op::sync: return EIO;
    default: return EACCES;
  }
}

// Listings are missing here because a directory search is not an Op; FaultSearch and listed()
// count those directly.
void count(Op op) {
  switch (op) {
    case Op::open: ++g_counts.opens; break;
    case Op::create: ++g_counts.creates; break;
    case Op::read: ++g_counts.reads; break;
    case Op::write: ++g_counts.writes; break;
    case Op::truncate: ++g_counts.truncates; break;
    case Op::remove: ++g_counts.deletes; break;
    case Op::rename: ++g_counts.renames; break;
    case Op::sync: ++g_counts.syncs; break;
  }
}

// Called right before the operation is passed on: 0 when it is to go ahead,
// otherwise the errno value with which it fails. A planned kill ends the
// process here. `counted`: the operation counts (a sync of several files
// is counted once, and matched against each of them).
int before(Op op, const std::string& native_path, bool counted = true) {
  // Counted before moment is read, so the first mutation of a run is #1. Operations that a fault
  // then stops, or that the file system below refuses, are counted as well.
  if (counted) count(op);
  const std::int64_t moment = g_counts.mutations();
  if (g_plan.trace && is_mutation(op)) {
    write_stderr("quorvel faults: #" + std::to_string(moment) + " " + op_name(op) + " " +
                 native_path + "\n");
  }
  int result = 0;
  // All items are visited even after a hit, so that each keeps its own count and a kill further
  // down the plan still takes effect. If several hit, the result is the same, as it depends on op
  // alone.
  for (Item& item : g_plan.items) {
    if (!matches(item, op, native_path)) continue;
    ++item.seen;
    // With "write:2" just the second matching write is hit; with "write:2+" the first passes and
    // the second, third and later ones are hit.
    bool hit = item.onwards ? item.seen >= item.number : item.seen == item.number;
    if (!hit) continue;
    if (item.action == Action::kill) {
      write_stderr("quorvel faults: kill before #" + std::to_string(moment) + " " + op_name(op) +
                   " " + native_path + "\n");
#ifdef SIGKILL
      ::raise(SIGKILL);
#else
      std::_Exit(128 + 9);  // as abrupt an end as the system offers
#endif
    }
    result = failure_errno(op);
  }
  return result;
}

// The failure of an injected fault, as the file system would give it.
int injected(int err, bool writing) {
  note_system_error(err);
  return dos_error_from_errno(err, writing);
}

// ---------------------------------------------------------------- the layer

class FaultFile : public EnvFile {
 public:
  // Takes over the file opened below and the number under which wrap has just recorded it. The
  // write, truncate, sync and close records refer to the file by that number.
  FaultFile(std::unique_ptr<EnvFile> inner, std::int64_t handle)
      : inner_(std::move(inner)), handle_(handle) {}
  ~FaultFile() override {
    // Closes the file below first, so the "close" record is written once the file has really been
    // let go.
    inner_.reset();
    record("close " + std::to_string(handle_), {});
  }

  int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    // An injected short read delivers the first half and then reports the
    // end of the file.
    if (before(Op::read, name()) != 0) {
      // The value from before is used just as a yes or no here. Of 5 bytes asked for, at most 2
      // are read; done tells how many came. An error of the read itself takes the place of 100.
      const int code = inner_->read_at(at, buffer, count / 2, done);
      return code != 0 ? code : 100;
    }
    return inner_->read_at(at, buffer, count, done);
  }

  int write_at(std::int64_t at, const void* buffer, std::size_t count,
               std::size_t& done) override {
    done = 0;
    if (int err = before(Op::write, name())) return injected(err, true);
    const int code = inner_->write_at(at, buffer, count, done);
    // Records done, not count: after a partial write the record holds exactly the bytes reported
    // as written, even when code is an error.
    if (done > 0) {
      record("write " + std::to_string(handle_) + " " + std::to_string(at) + " " +
                 std::to_string(done),
             {}, buffer, done);
    }
    return code;
  }

  int append(const void* buffer, std::size_t count) override {
    if (int err = before(Op::write, name())) return injected(err, true);
    std::int64_t at = 0;
    // The size before the append is the offset the bytes will take, and append does not report it.
    // The extra call is made just for the record.
    if (g_record != nullptr) inner_->size(at);
    const int code = inner_->append(buffer, count);
    if (code == 0 && count > 0) {
      record("write " + std::to_string(handle_) + " " + std::to_string(at) + " " +
                 std::to_string(count),
             {}, buffer, count);
    }
    return code;
  }

  int size(std::int64_t& bytes) override { return inner_->size(bytes); }

  int truncate(std::int64_t bytes) override {
    if (int err = before(Op::truncate, name())) return injected(err, true);
    const int code = inner_->truncate(bytes);
    if (code == 0) record("truncate " + std::to_string(handle_) + " " + std::to_string(bytes), {});
    return code;
  }

  int sync() override {
    if (int err = before(Op::sync, name())) return injected(err, true);
    const int code = inner_->sync();
    if (code == 0) record("sync " + std::to_string(handle_), {});
    return code;
  }

  // Locks go straight through: they are not counted, failed or recorded.
  int lock_first_byte(int wait_seconds) override { return inner_->lock_first_byte(wait_seconds); }
  int lock_updates(int wait_seconds) override { return inner_->lock_updates(wait_seconds); }
  void unlock_updates() override { inner_->unlock_updates(); }
  const std::string& native_name() const override { return inner_->native_name(); }

 private:
  const std::string& name() const { return inner_->native_name(); }
  std::unique_ptr<EnvFile> inner_;
  std::int64_t handle_;
};

class FaultSearch : public EnvDirSearch {
 public:
  explicit FaultSearch(std::unique_ptr<EnvDirSearch> inner) : inner_(std::move(inner)) {}
  bool find_first(std::string_view dos_pattern, std::uint32_t attributes,
                  DirEntry& entry) override {
    // One listing per search; find_next goes on with the same search and adds nothing.
    ++g_counts.listings;
    return inner_->find_first(dos_pattern, attributes, entry);
  }
  bool find_next(DirEntry& entry) override { return inner_->find_next(entry); }
  void find_close() override { inner_->find_close(); }

 private:
  std::unique_ptr<EnvDirSearch> inner_;
};

// Passes the Env calls on to base. Most follow one pattern: take the native name, ask before, call
// base, record on success. base must be set before any call, which layer_over sees to. Files and
// searches handed out hold their own inner object, so they don't depend on base afterwards.
class FaultEnv : public Env {
 public:
  Env* base = nullptr;

  int open(std::string_view dos_path, Access access, Sharing sharing,
           std::unique_ptr<EnvFile>& file) override {
    // Lets go of any file the caller still holds and leaves it null if a fault stops the open.
    file.reset();
    const bool writes = access != Access::read;
    if (int err = before(Op::open, base->native_name(dos_path))) return injected(err, writes);
    std::unique_ptr<EnvFile> inner;
    const int code = base->open(dos_path, access, sharing, inner);
    if (code == 0) file = wrap("open", std::move(inner));
    return code;
  }

  int create(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    const std::string native = base->native_name(dos_path);
    if (int err = before(Op::create, native)) return injected(err, true);
    // Has to be asked before the call, because afterwards the file is there either way. It only
    // picks the word in the record, so the question is skipped when no record is kept.
    const bool existed = g_record != nullptr && base->entry_exists(dos_path);
    std::unique_ptr<EnvFile> inner;
    const int code = base->create(dos_path, inner);
    if (code == 0) file = wrap(existed ? "create" : "new", std::move(inner));
    return code;
  }

  int create_new(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    if (int err = before(Op::create, base->native_name(dos_path))) return injected(err, true);
    std::unique_ptr<EnvFile> inner;
    const int code = base->create_new(dos_path, inner);
    if (code == 0) file = wrap("new", std::move(inner));
    return code;
  }

  int open_append(std::string_view dos_path, std::unique_ptr<EnvFile>& file) override {
    file.reset();
    // Needed even without a record, unlike in create: it decides whether this counts as an open or
    // a create, and so whether it is a mutation that a kill can hit. In the record, "append" marks
    // the file that was not there before.
    const bool existed = base->entry_exists(dos_path);
    const Op op = existed ? Op::open : Op::create;
    if (int err = before(op, base->native_name(dos_path))) return injected(err, true);
    std::unique_ptr<EnvFile> inner;
    const int code = base->open_append(dos_path, inner);
    if (code == 0) file = wrap(existed ? "open" : "append", std::move(inner));
    return code;
  }

  std::unique_ptr<EnvDirSearch> dir_search() override {
    return std::make_unique<FaultSearch>(base->dir_search());
  }

  bool entry_exists(std::string_view dos_path) override { return base->entry_exists(dos_path); }
  bool is_directory(std::string_view dos_path) override { return base->is_directory(dos_path); }

  int delete_file(std::string_view dos_path) override {
    const std::string native = base->native_name(dos_path);
    if (int err = before(Op::remove, native)) return injected(err, false);
    const int code = base->delete_file(dos_path);
    if (code == 0) record("delete", {&native});
    return code;
  }

  int make_directory(std::string_view dos_path) override {
    // No call of before here: making a directory is recorded but takes no mutation number and
    // can't be made to fail.
    const std::string native = base->native_name(dos_path);
    const int code = base->make_directory(dos_path);
    if (code == 0) record("mkdir", {&native});
    return code;
  }

  int rename_no_replace(std::string_view from, std::string_view to) override {
    return renamed("rename", from, to, base->native_name(to),
                   [&] { return base->rename_no_replace(from, to); });
  }

  int replace_file(std::string_view from, std::string_view to) override {
    return renamed("replace", from, to, base->native_name(to),
                   [&] { return base->replace_file(from, to); });
  }

  int sync_directory(std::string_view dos_directory) override {
    const std::string native = base->native_name(dos_directory);
    if (int err = before(Op::sync, native)) return injected(err, true);
    const int code = base->sync_directory(dos_directory);
    if (code == 0) record("syncdir", {&native});
    return code;
  }

  int sync_files(std::string_view dos_directory, const std::vector<std::string>& names) override {
    std::vector<std::string> natives;
    natives.reserve(names.size());
    for (const std::string& name : names) {
      natives.push_back(base->native_name(name));
      // The third argument is true for the first name only, so the call adds one sync however many
      // files it has. Each name still moves the items' own counts: with "sync:2" and three
      // matching names, the second one fails the whole call, and none of the three is synced.
      if (int err = before(Op::sync, natives.back(), natives.size() == 1)) return injected(err, true);
    }
    const int code = base->sync_files(dos_directory, names);
    // Written by hand because record takes a fixed list of paths, while the number here varies.
    // The null test is needed, as record_text has none.
    if (code == 0 && g_record != nullptr) {
      const std::string dir = base->native_name(dos_directory);
      record_text("syncfiles " + std::to_string(natives.size()) + "\n" + dir + "\n");
      for (const std::string& native : natives) record_text(native + "\n");
      std::fflush(g_record);
    }
    return code;
  }

  std::string native_name(std::string_view dos_path) override {
    return base->native_name(dos_path);
  }

 private:
  std::unique_ptr<EnvFile> wrap(const char* kind, std::unique_ptr<EnvFile> inner) {
    const std::int64_t handle = ++g_next_handle;
    // The name is read before inner is moved into the FaultFile.
    record(std::string(kind) + " " + std::to_string(handle), {&inner->native_name()});
    return std::make_unique<FaultFile>(std::move(inner), handle);
  }

  // The shared course of rename_no_replace and replace_file, which differ in the call they pass in
  // and the word recorded. Both count as Op::rename and are matched by the new native name, given
  // as to; the old name is used for the record alone.
  template <typename Rename>
  int renamed(const char* kind, std::string_view from, std::string_view, const std::string& to,
              Rename rename) {
    const std::string native_from = base->native_name(from);
    if (int err = before(Op::rename, to)) return injected(err, true);
    const int code = rename();
    if (code == 0) record(kind, {&native_from, &to});
    return code;
  }
};

FaultEnv g_layer;

}  // namespace

bool active() {
  ensure_loaded();
  return g_active;
}

// There is one layer object, and each call points it at the given base. It keeps just the address,
// so base must outlive its use through the layer.
Env& layer_over(Env& base) {
  g_layer.base = &base;
  return g_layer;
}

void listed() {
  // Asks active() rather than g_active, since this may be the first call to reach the layer and
  // the environment must then be read first.
  if (active()) ++g_counts.listings;
}

bool configure(std::string_view text) {
  // Loads the environment first, so that the one-time load can't come later and replace the plan
  // set here. This also opens the record if one is asked for.
  ensure_loaded();
  Plan plan;
  bool ok = parse(text, plan);
  // A text that can't be read still replaces the old plan, by an empty one, and clears the counts.
  install(ok ? std::move(plan) : Plan());
  return ok;
}

Counts counts() { return g_counts; }

}  // namespace qv::platform::faults
