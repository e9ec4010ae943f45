// Fault injection in the POSIX file layer: the plan of QUORVEL_FAULTS and
// the counts it is checked against (see faults.h).
#include "platform/posix/faults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::platform::faults {
namespace {

// The first seven values stand in the same order as those of Op, because matches compares the two
// enums by number. A new kind of operation has to go at the same place in both, before kill, which
// has no counterpart in Op.
enum class Action { open, create, read, write, truncate, remove, rename, kill };

struct Item {
  Action action = Action::open;
  std::string text;       // part of the native path; empty for every file
  std::int64_t number = 0;
  bool onwards = false;   // "+": this operation and every later one
  std::int64_t seen = 0;  // matching operations so far
};

// A plan with only "count" or "trace" is not empty: it fails nothing, yet it must be in force for
// operations to be counted.
struct Plan {
  std::vector<Item> items;
  bool count = false;
  bool trace = false;
  bool empty() const { return items.empty() && !count && !trace; }
};

Plan g_plan;
Counts g_counts;
bool g_active = false;
bool g_exit_report = false;
// Native path by open descriptor, filled by opened and emptied by closed, and only while a plan is
// in force.
std::unordered_map<int, std::string> g_paths;

const char* op_name(Op op) {
  switch (op) {
    case Op::open: return "open";
    case Op::create: return "create";
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::truncate: return "truncate";
    case Op::remove: return "delete";
    case Op::rename: return "rename";
  }
  return "?";
}

bool is_mutation(Op op) {
  // Has to name the same operations that Counts::mutations adds up, since that sum numbers the
  // trace and kill lines.
  return op == Op::create || op == Op::write || op == Op::truncate || op == Op::remove ||
         op == Op::rename;
}

bool action_of(std::string_view word, Action& action) {
  static const std::pair<std::string_view, Action> kWords[] = {
      {"open", Action::open},   {"create", Action::create},     {"read", Action::read},
      {"write", Action::write}, {"truncate", Action::truncate}, {"delete", Action::remove},
      {"rename", Action::rename}, {"kill", Action::kill}};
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
  // The last colon is taken, so the text of an item may itself contain colons.
  std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view head = s.substr(0, colon);
  std::string_view number = s.substr(colon + 1);
  Item item;
  if (!number.empty() && number.back() == '+') {
    item.onwards = true;
    number.remove_suffix(1);
  }
  // Twelve digits at most keep the sum below far from the limit of 64 bits.
  if (number.empty() || number.size() > 12) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    item.number = item.number * 10 + (c - '0');
  }
  if (item.number < 1) return false;
  std::size_t at = head.find('@');
  std::string_view word = head.substr(0, at);
  if (at != std::string_view::npos) {
    item.text = std::string(head.substr(at + 1));
    // "write@:1" is refused, since an empty text would match every file.
    if (item.text.empty()) return false;
  }
  if (!action_of(word, item.action)) return false;
  if (item.action == Action::kill && item.onwards) return false;
  plan.items.push_back(std::move(item));
  return true;
}

// Empty text gives an empty plan and true. On failure the items already read are dropped, so a
// plan is never half in force.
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
    if (text.empty()) {  // a trailing comma
      plan = Plan();
      return false;
    }
  }
  return true;
}

void write_stderr(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void report_counts() {
  // Looked at again at exit, because configure may have replaced the plan since the report was
  // registered.
  if (!g_active || !g_plan.count) return;
  const Counts& c = g_counts;
  write_stderr("quorvel faults: " + std::to_string(c.mutations()) + " mutations (create " +
               std::to_string(c.creates) + ", write " + std::to_string(c.writes) +
               ", truncate " + std::to_string(c.truncates) + ", delete " +
               std::to_string(c.deletes) + ", rename " + std::to_string(c.renames) + "), " +
               std::to_string(c.opens) + " opens, " + std::to_string(c.reads) + " reads, " +
               std::to_string(c.listings) + " listings\n");
}

void install(Plan plan) {
  g_plan = std::move(plan);
  g_counts = Counts();
  g_active = !g_plan.empty();
  // Registered once per process, however many plans with "count" are installed; a second
  // registration would print the report twice.
  if (g_active && g_plan.count && !g_exit_report) {
    g_exit_report = true;
    std::atexit(report_counts);
  }
}

bool load_from_environment() {
  const char* env = std::getenv("QUORVEL_FAULTS");
  if (env == nullptr || *env == '\0') return true;
  Plan plan;
  if (!parse(env, plan)) {
    write_stderr(std::string("quorvel faults: cannot read QUORVEL_FAULTS=") + env + "\n");
    std::abort();
  }
  install(std::move(plan));
  return true;
}

void ensure_loaded() {
  // The static local makes the environment be read once, on the first call.
  static const bool loaded = load_from_environment();
  (void)loaded;
}

// Letters A to Z as small letters.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool matches(const Item& item, Op op, const std::string& path) {
  // A kill item counts every kind of mutation; the others count only the operation of their own
  // name.
  bool kind = item.action == Action::kill
                  ? is_mutation(op)
                  : static_cast<int>(item.action) == static_cast<int>(op);
  return kind && (item.text.empty() || folded(path).find(folded(item.text)) != std::string::npos);
}

int failure_errno(Op op) {
  switch (op) {
    case Op::write: return ENOSPC;
    case Op::truncate: return EIO;
    case Op::read: return EIO;
    default: return EACCES;
  }
}

void count(Op op) {
  switch (op) {
    case Op::open: ++g_counts.opens; break;
    case Op::create: ++g_counts.creates; break;
    case Op::read: ++g_counts.reads; break;
    case Op::write: ++g_counts.writes; break;
    case Op::truncate: ++g_counts.truncates; break;
    case Op::remove: ++g_counts.deletes; break;
    case Op::rename: ++g_counts.renames; break;
  }
}

}  // namespace

bool active() {
  ensure_loaded();
  return g_active;
}

void listed() {
  if (active()) ++g_counts.listings;
}

// Counts the operation first, so that its number in trace and kill lines includes itself: the
// first mutation is #1.
int before(Op op, const std::string& native_path) {
  if (!active()) return 0;
  count(op);
  const std::int64_t moment = g_counts.mutations();
  if (g_plan.trace && is_mutation(op)) {
    write_stderr("quorvel faults: #" + std::to_string(moment) + " " + op_name(op) + " " +
                 native_path + "\n");
  }
  int result = 0;
  // The loop goes on after a hit, so that later items count this operation too. With
  // "write:1,write:2" the first write advances both items, and the second write then hits the
  // second item.
  for (Item& item : g_plan.items) {
    if (!matches(item, op, native_path)) continue;
    ++item.seen;
    bool hit = item.onwards ? item.seen >= item.number : item.seen == item.number;
    if (!hit) continue;
    if (item.action == Action::kill) {
      write_stderr("quorvel faults: kill before #" + std::to_string(moment) + " " + op_name(op) +
                   " " + native_path + "\n");
      ::raise(SIGKILL);
    }
    result = failure_errno(op);
  }
  return result;
}

int before(Op op, int fd) {
  if (!active()) return 0;
  auto it = g_paths.find(fd);
  // A descriptor without a recorded path gets the empty path, which only items without a text
  // match.
  return before(op, it == g_paths.end() ? std::string() : it->second);
}

void opened(int fd, const std::string& native_path) {
  if (!active()) return;
  // Assignment replaces an old entry, as the system hands out descriptor numbers again after a
  // close.
  g_paths[fd] = native_path;
}

void closed(int fd) {
  if (!active()) return;
  g_paths.erase(fd);
}

bool configure(std::string_view text) {
  // Loading first keeps a later call of active from putting the environment's plan over this one.
  ensure_loaded();
  Plan plan;
  bool ok = parse(text, plan);
  install(ok ? std::move(plan) : Plan());
  return ok;
}

Counts counts() { return g_counts; }

}  // namespace qv::platform::faults
