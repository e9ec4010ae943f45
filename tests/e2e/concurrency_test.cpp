// Runs of the binary side by side with other programs and with each other.
//
// Other mail programs on Linux mark a Squish or JAM area busy by a classic
// fcntl write lock on byte 0 of its main file (.SQD, .JHR) while they write
// it. Here such a program is a forked helper that holds that lock until it
// is told to let go. A run waits for a busy area (5 seconds by default,
// QUORVEL_BUSY_WAIT seconds when that is set) and then ends with the usual
// fatal message and exit code 255, having changed nothing; an area that is
// let go during the wait is used. While a run has an area open, the other
// programs cannot take their lock.
//
// Two runs on one Squish or JAM inbox exclude each other: the one that opens
// it first keeps it, the other ends with 255 at once. A *.MSG area has no
// busy mark (its message files are opened one at a time), so two runs on one
// *.MSG inbox go on side by side: both may copy the same message, or one may
// stop when a message or a destination it wants is taken by the other, but
// no message is lost, since a message leaves its area only after its copy is
// written.
//
// To find out that a run is waiting for the helper's lock, the test looks
// for the locks that the run's open of the file holds (the sharing marks,
// far behind byte 0): the busy mark is taken right after that open.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/lock_holder.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// --- locks as other programs see them ----------------------------------------

// True when some other process (or open file description) holds a lock on
// the file anywhere behind byte 0: a run has the file open.
bool opened_elsewhere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 0;  // to the end of all offsets
  bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool wait_until(const std::function<bool()>& ready) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    sleep_ms(5);
  }
  return true;
}

// --- runs in the background ----------------------------------------------------

// Children started with a gate wait at it until open() lets all of them go.
class Gate {
 public:
  Gate() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Gate() {
    open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }

 private:
  int fds_[2];
};

// The binary started in cwd without waiting for it; finish() collects it.
class Launch {
 public:
  Launch(const std::string& cwd, const std::vector<std::string>& args, const Gate* gate = nullptr)
      : binary_(quorvel_binary()), cwd_(cwd), args_(args) {
    out_fd_ = ::mkostemp(out_name_, O_CLOEXEC);
    err_fd_ = ::mkostemp(err_name_, O_CLOEXEC);
    std::vector<char*> argv;
    argv.push_back(binary_.data());
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (gate != nullptr) {
        ::close(gate->write_end());
        char c;
        (void)!::read(gate->read_end(), &c, 1);
      }
      if (::chdir(cwd_.c_str()) != 0) ::_exit(126);
      int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      ::dup2(out_fd_, 1);
      ::dup2(err_fd_, 2);
      ::execv(binary_.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // A run still going when the test gives up is ended, not waited for.
  ~Launch() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
  }

  RunResult finish() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result_.out = read_file(out_name_);
      result_.err = read_file(err_name_);
      ::close(out_fd_);
      ::close(err_fd_);
      ::unlink(out_name_);
      ::unlink(err_name_);
    }
    return result_;
  }

 private:
  std::string binary_;
  std::string cwd_;
  std::vector<std::string> args_;
  char out_name_[32] = "/tmp/quorvel-out-XXXXXX";
  char err_name_[32] = "/tmp/quorvel-err-XXXXXX";
  int out_fd_ = -1;
  int err_fd_ = -1;
  pid_t pid_ = -1;
  RunResult result_;
};

// Runs q1.cfg and q2.cfg in dir, let go at the same moment.
std::array<RunResult, 2> run_both_at_once(const std::string& dir) {
  Gate gate;
  Launch a(dir, {"q1.cfg"}, &gate);
  Launch b(dir, {"q2.cfg"}, &gate);
  gate.open();
  RunResult first = a.finish();
  return {first, b.finish()};
}

std::string last_line(const RunResult& r) {
  std::vector<std::string> lines = r.lines();
  return lines.empty() ? std::string() : lines.back();
}

// --- areas and messages --------------------------------------------------------

std::string id(char kind, const std::string& name) { return std::string(1, kind) + name; }
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// An area laid out by the test's own code, as the run shows it.
std::string laid_out(char kind, const std::string& name) {
  return std::string(1, kind) + shown(made_here(name), name);
}

// The file that carries the busy mark of an area (every area here is made
// by the tests' own process, in lower case).
std::string main_file(char kind, const std::string& name) {
  return made_here(name + (kind == 'S' ? ".SQD" : ".JHR"));
}

std::string msgid_line(int n) {
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08x", 0x5a000000 + n);
  return std::string("2:5020/100 ") + serial;
}

AreaMessage letter(const std::string& to, int n) {
  AreaMessage m;
  m.from = "John Doe";
  m.to = to;
  m.subject = "letter " + std::to_string(n);
  m.written.year = 2004;
  m.written.month = 2;
  m.written.day = 3;
  m.written.hour = 4;
  m.arrived = m.written;
  m.attributes = attributes_of(kAttrSent);
  m.text = "\x01MSGID: " + msgid_line(n) + "\r\x01INTL 2:5020/1 2:5020/100\rletter number " +
           std::to_string(n) + "\r";
  return m;
}

// Appends the letters to the area (made when it is missing) through the
// program's own code, leaving the addresses to the texts: setting them
// would make a MSGID for each letter first, which waits for the clock to
// move on every time (the texts bring MSGIDs of their own).
void put_letters(const std::string& dir, const std::string& area_id,
                 const std::vector<AreaMessage>& letters) {
  write_messages(dir, area_id, letters, Addressing::none);
}

// The MSGID data of every message of the area, in number order.
std::vector<std::string> msgids(const std::string& dir, const std::string& area_id) {
  std::vector<std::string> result;
  for (const AreaMessage& m : read_all(dir, area_id)) {
    const std::string prefix = "\x01MSGID: ";
    std::size_t at = m.text.find(prefix);
    if (at == std::string::npos) {
      result.push_back("<none>");
      continue;
    }
    at += prefix.size();
    result.push_back(m.text.substr(at, m.text.find('\r', at) - at));
  }
  return result;
}

// How often each MSGID occurs in the areas together.
std::map<std::string, int> msgid_counts(const std::string& dir,
                                        const std::vector<std::string>& area_ids) {
  std::map<std::string, int> counts;
  for (const std::string& area : area_ids) {
    for (const std::string& m : msgids(dir, area)) ++counts[m];
  }
  return counts;
}

// Every regular file under dir with its bytes, the run logs left out.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = std::filesystem::relative(e.path(), dir).string();
    if (lower_ascii(name).ends_with(".log")) continue;
    files[name] = read_file(e.path().string());
  }
  return files;
}

void expect_same_files(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_TRUE(it->second == bytes) << name << " was changed";
    }
  }
  for (const auto& entry : after) {
    EXPECT_TRUE(before.count(entry.first)) << entry.first << " was made";
  }
}

std::string sort_config(const std::string& log, const std::string& inbox,
                        const std::string& sysop_area, const std::string& alice_area) {
  return "LOG " + log + "\nNETMAIL " + inbox + "\nPRIORITY TO\nTO Sysop," + sysop_area +
         "\nTO Alice," + alice_area + "\nMOVE YES\n";
}

class ConcurrencyTest {
 protected:
  ConcurrencyTest() { ::unsetenv("QUORVEL_BUSY_WAIT"); }
};

// --- a busy area ----------------------------------------------------------------

struct BusyCase {
  char kind;         // S or J: the inbox and the destination
  bool destination;  // the destination is busy, else the inbox
};

void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.kind << (c.destination ? " destination" : " inbox");
}

class BusyArea : public ConcurrencyTest, public ::testing::TestWithParam<BusyCase> {
 protected:
  // INBOX holds a letter to Sysop (picked, for OUT) and one to Carol (not
  // picked); OUT exists with a letter of its own.
  void SetUp() override {
    const BusyCase& c = GetParam();
    make_dirs(dir.file("INBOX"));  // for the stored MSGID of a moving scan
    put_letters(dir.path(), id(c.kind, "INBOX"), {letter("Sysop", 1), letter("Carol", 2)});
    put_letters(dir.path(), id(c.kind, "OUT"), {letter("Dave", 3)});
    write_file(dir.file("q.cfg"), sort_config("q.log", id(c.kind, "INBOX"), id(c.kind, "OUT"),
                                              id(c.kind, "OUT")));
    busy_file = dir.file(main_file(c.kind, c.destination ? "OUT" : "INBOX"));
  }
  TempDir dir;
  std::string busy_file;
};

TEST_P(BusyArea, IsWaitedForThenGivenUpWithNothingChanged) {
  const BusyCase& c = GetParam();
  LockHolder other(busy_file);
  ASSERT_TRUE(other.locked());
  const std::map<std::string, std::string> before = snapshot(dir.path());

  // A busy inbox is given up after the wait set from outside; a busy
  // destination after the format's own wait of five seconds.
  std::optional<ScopedEnv> wait;
  if (!c.destination) wait.emplace("QUORVEL_BUSY_WAIT", "1");
  const Clock::time_point start = Clock::now();
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  const long long elapsed = ms_since(start);

  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  if (c.destination) {
    EXPECT_EQ(last_line(r), "Error: unable to open destination messagebase - " + laid_out(c.kind, "OUT"));
    EXPECT_GE(elapsed, 5000);
    EXPECT_LT(elapsed, 15000);
  } else {
    EXPECT_EQ(last_line(r), "Error: unable to open messagebase - " + laid_out(c.kind, "INBOX"));
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 4500);  // well below the default wait
  }
  expect_same_files(before, snapshot(dir.path()));
}

TEST_P(BusyArea, LetGoDuringTheWaitIsUsed) {
  LockHolder other(busy_file);
  ASSERT_TRUE(other.locked());
  // Generous: the helper lets go as soon as the run is seen waiting.
  ScopedEnv wait("QUORVEL_BUSY_WAIT", "60");
  Launch run(dir.path(), {"q.cfg"});
  ASSERT_TRUE(wait_until([&] { return opened_elsewhere(busy_file); }));
  other.release();
  RunResult r = run.finish();

  const char kind = GetParam().kind;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(last_line(r), "1 message(s) founded");
  EXPECT_EQ(msgids(dir.path(), id(kind, "INBOX")), std::vector<std::string>{msgid_line(2)});
  EXPECT_EQ(msgids(dir.path(), id(kind, "OUT")),
            (std::vector<std::string>{msgid_line(3), msgid_line(1)}));
}

INSTANTIATE_TEST_SUITE_P(Busy, BusyArea,
                         ::testing::Values(BusyCase{'S', false}, BusyCase{'S', true},
                                           BusyCase{'J', false}, BusyCase{'J', true}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                           return std::string(1, info.param.kind) +
                                  (info.param.destination ? "Destination" : "Inbox");
                         });

class BusyIncomplete : public ConcurrencyTest, public ::testing::TestWithParam<char> {};

// A destination that lacks one of its files is completed by the run when it
// opens it (the open-or-create of a destination makes what is missing); a
// busy one is left as it is.
TEST_P(BusyIncomplete, DestinationIsNotCompletedWhileBusy) {
  const char kind = GetParam();
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  put_letters(dir.path(), id(kind, "INBOX"), {letter("Sysop", 1)});
  put_letters(dir.path(), id(kind, "OUT"), {letter("Dave", 3)});
  const std::string missing = dir.file(made_here(kind == 'S' ? "OUT.SQI" : "OUT.JLR"));
  ASSERT_EQ(::unlink(missing.c_str()), 0);
  write_file(dir.file("q.cfg"),
             sort_config("q.log", id(kind, "INBOX"), id(kind, "OUT"), id(kind, "OUT")));
  LockHolder other(dir.file(main_file(kind, "OUT")));
  ASSERT_TRUE(other.locked());
  const std::map<std::string, std::string> before = snapshot(dir.path());

  ScopedEnv wait("QUORVEL_BUSY_WAIT", "1");
  const Clock::time_point start = Clock::now();
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  const long long elapsed = ms_since(start);

  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  EXPECT_EQ(last_line(r), "Error: unable to open destination messagebase - " + laid_out(kind, "OUT"));
  EXPECT_GE(elapsed, 1000);
  EXPECT_FALSE(path_exists(missing));
  expect_same_files(before, snapshot(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Busy, BusyIncomplete, ::testing::Values('S', 'J'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

// --- an area open here ------------------------------------------------------------

struct OpenCase {
  char kind;
  bool create;  // the area is made by the open (as a new destination is)
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.kind << (c.create ? " created" : " opened");
}

class OpenArea : public ConcurrencyTest, public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenArea, KeepsTheLocksOfOtherProgramsOutUntilItIsClosed) {
  const OpenCase& c = GetParam();
  TempDir dir;
  if (!c.create) put_letters(dir.path(), id(c.kind, "AREA"), {letter("Sysop", 1)});
  const std::string path = dir.file(main_file(c.kind, "AREA"));

  // The area is held open through the program's own code in a process of
  // its own, until the test closes the pipe.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    platform::set_env(nullptr);
    MessageBasePtr base;
    bool opened = c.create ? open_or_create_message_base(id(c.kind, "AREA"), base)
                           : open_message_base(id(c.kind, "AREA"), base);
    char state = opened ? 'O' : 'F';
    (void)!::write(from_child[1], &state, 1);
    char byte;
    (void)!::read(to_child[0], &byte, 1);
    if (opened) close_message_base(base);
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  char state = 0;
  ASSERT_EQ(::read(from_child[0], &state, 1), 1);
  ::close(from_child[0]);
  EXPECT_EQ(state, 'O');

  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(classic_lock(fd, F_WRLCK));
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  errno = 0;
  EXPECT_FALSE(classic_lock(fd, F_RDLCK));
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_GETLK, &fl), 0);
  EXPECT_EQ(fl.l_type, F_WRLCK);
  EXPECT_EQ(fl.l_start, 0);
  EXPECT_EQ(fl.l_len, 1);

  ::close(to_child[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Closed: the other program gets its lock.
  EXPECT_TRUE(classic_lock(fd, F_WRLCK)) << errno;
  classic_lock(fd, F_UNLCK);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Open, OpenArea,
                         ::testing::Values(OpenCase{'S', false}, OpenCase{'S', true},
                                           OpenCase{'J', false}, OpenCase{'J', true}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::string(1, info.param.kind) +
                                  (info.param.create ? "Created" : "Opened");
                         });

// --- two runs ------------------------------------------------------------------------

class TwoRuns : public ConcurrencyTest, public ::testing::TestWithParam<char> {
 protected:
  // INBOX of the format under test holds `count` letters: to Sysop (for
  // SSYSOP), to Alice (for JALICE) and to Carol (not picked), in turn. Both
  // destinations exist with a letter of their own.
  void make_areas(int count) {
    const char kind = GetParam();
    make_dirs(dir.file("INBOX"));
    std::vector<AreaMessage> letters;
    const char* names[] = {"Sysop", "Alice", "Carol"};
    for (int n = 1; n <= count; ++n) letters.push_back(letter(names[n % 3], n));
    put_letters(dir.path(), id(kind, "INBOX"), letters);
    put_letters(dir.path(), "SSYSOP", {letter("Dave", 1001)});
    put_letters(dir.path(), "JALICE", {letter("Dave", 1002)});
    for (const std::string run : {"1", "2"}) {
      write_file(dir.file("q" + run + ".cfg"),
                 sort_config("q" + run + ".log", id(kind, "INBOX"), "SSYSOP", "JALICE"));
    }
  }
  std::vector<std::string> areas() const { return {id(GetParam(), "INBOX"), "SSYSOP", "JALICE"}; }
  TempDir dir;
};

class TwoRunsLocked : public TwoRuns {};

// While one run has the inbox (it waits for a busy destination, so it keeps
// the inbox for as long as the test wants), a second run on that inbox ends
// with 255 and takes nothing; the first then moves every letter.
TEST_P(TwoRunsLocked, TheSecondEndsWith255WhileTheFirstHasTheInbox) {
  const char kind = GetParam();
  make_areas(60);
  LockHolder other(dir.file(main_file('S', "SYSOP")));
  ASSERT_TRUE(other.locked());
  ScopedEnv wait("QUORVEL_BUSY_WAIT", "60");
  Launch first(dir.path(), {"q1.cfg"});
  ASSERT_TRUE(wait_until([&] { return opened_elsewhere(dir.file(main_file('S', "SYSOP"))); }));

  RunResult second = run_quorvel(dir.path(), {"q2.cfg"});
  EXPECT_EQ(second.exit_code, 255) << second.out << second.err;
  EXPECT_EQ(last_line(second), "Error: unable to open messagebase - " + laid_out(kind, "INBOX"));

  other.release();
  RunResult r = first.finish();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(last_line(r), "40 message(s) founded");

  std::map<std::string, int> counts = msgid_counts(dir.path(), areas());
  EXPECT_EQ(counts.size(), 62u);
  for (int n : {1, 2, 3, 58, 59, 60, 1001, 1002}) EXPECT_EQ(counts[msgid_line(n)], 1) << n;
  for (const auto& [msgid, count] : counts) EXPECT_EQ(count, 1) << msgid;
  EXPECT_EQ(msgids(dir.path(), id(kind, "INBOX")).size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Runs, TwoRunsLocked, ::testing::Values('S', 'J'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

class TwoRunsAtOnce : public TwoRuns {};

// Both runs are let go at the same moment on an inbox large enough for them
// to overlap.
TEST_P(TwoRunsAtOnce, LoseNothing) {
  const char kind = GetParam();
  const int kLetters = 300;
  make_areas(kLetters);
  std::set<std::string> expected{msgid_line(1001), msgid_line(1002)};
  for (int n = 1; n <= kLetters; ++n) expected.insert(msgid_line(n));

  const std::array<RunResult, 2> runs = run_both_at_once(dir.path());

  int succeeded = 0;
  for (const RunResult& r : runs) {
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 255) << r.exit_code << r.out << r.err;
    if (r.exit_code == 0) {
      ++succeeded;
      continue;
    }
    if (kind == 'M') {
      // A *.MSG run stops on whatever the other run took first: a message
      // file or a destination.
      EXPECT_TRUE(last_line(r).starts_with("Error: ")) << r.out;
    } else {
      EXPECT_EQ(last_line(r), "Error: unable to open messagebase - " + laid_out(kind, "INBOX"));
    }
  }

  std::map<std::string, int> counts = msgid_counts(dir.path(), areas());
  for (const auto& [msgid, count] : counts) EXPECT_TRUE(expected.count(msgid)) << msgid;
  for (const std::string& msgid : expected) {
    if (kind == 'M') {
      EXPECT_GE(counts[msgid], 1) << msgid << " was lost";
    } else {
      EXPECT_EQ(counts[msgid], 1) << msgid;
    }
  }
  // After a run that went through, only the letters to Carol (never
  // picked) are left in the inbox.
  if (succeeded > 0) {
    EXPECT_EQ(msgids(dir.path(), id(kind, "INBOX")).size(), static_cast<std::size_t>(kLetters / 3));
  }
  if (kind != 'M') {
    // One of the runs had the inbox (the other one either came too late
    // and found nothing to move, or was turned away). Both turned away
    // means their two opens of the inbox refused each other.
    EXPECT_GE(succeeded, 1) << runs[0].out << runs[1].out;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TwoRunsAtOnce, ::testing::Values('S', 'J', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

// --- two runs and one duplicate history ---------------------------------------

// Two runs let go at once on one *.MSG inbox, copying (not moving) into
// *.MSG destinations, where both can work side by side. Without a history
// each run copies every picked letter, as always; with one history both
// runs together copy each letter once: the history is locked while a copy
// is looked up, made and recorded (which also keeps the two from making
// the same message file at once). Without it, a run may stop when the
// other took the message file it was making, and a copy may even be
// written over by the other run's copy when one run takes the empty file
// the other has just made for its copy, as two runs on a *.MSG area always
// could: each letter is copied at most twice. With MOVE too, each letter
// ends up in its destination once and none is lost, whichever run stops
// early.
struct SharedHistoryCase {
  bool guarded;
  bool move;
};

void PrintTo(const SharedHistoryCase& c, std::ostream* os) {
  *os << (c.guarded ? "DUPEFILE" : "no DUPEFILE") << (c.move ? ", MOVE" : "");
}

class TwoRunsOneHistory : public ConcurrencyTest,
                          public ::testing::TestWithParam<SharedHistoryCase> {};

TEST_P(TwoRunsOneHistory, CopyEachLetterAsOftenAsTheHistoryAllows) {
  const SharedHistoryCase& c = GetParam();
  const int kLetters = 600;
  TempDir dir;
  std::vector<AreaMessage> letters;
  const char* names[] = {"Sysop", "Alice", "Carol"};
  for (int n = 1; n <= kLetters; ++n) letters.push_back(letter(names[n % 3], n));
  put_letters(dir.path(), "MINBOX", letters);
  // The destinations exist (making an area at the same moment is another
  // matter), each with a letter of its own.
  put_letters(dir.path(), "MSYSOP", {letter("Dave", 1001)});
  put_letters(dir.path(), "MALICE", {letter("Dave", 1002)});
  for (const std::string run : {"1", "2"}) {
    std::string config = "LOG q" + run + ".log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\n"
                         "TO Alice,MALICE\n";
    if (c.move) config += "MOVE YES\n";
    if (c.guarded) config += "DUPEFILE shared.dup\n";
    write_file(dir.file("q" + run + ".cfg"), config);
  }

  const std::array<RunResult, 2> runs = run_both_at_once(dir.path());
  for (const RunResult& r : runs) {
    if (c.guarded && !c.move) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    } else {
      // A moving run may stop at a letter the other run took away.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 255) << r.exit_code << r.out << r.err;
    }
  }

  const std::map<std::string, int> copies = msgid_counts(dir.path(), {"MSYSOP", "MALICE"});
  const std::map<std::string, int> left = msgid_counts(dir.path(), {"MINBOX"});
  for (int n = 1; n <= kLetters; ++n) {
    const std::string msgid = msgid_line(n);
    const int copied = copies.count(msgid) ? copies.at(msgid) : 0;
    const int kept = left.count(msgid) ? left.at(msgid) : 0;
    if (n % 3 == 2) {  // to Carol: never picked
      EXPECT_EQ(copied, 0) << n;
      EXPECT_EQ(kept, 1) << n;
    } else if (c.move) {
      EXPECT_LE(copied, c.guarded ? 1 : 2) << n;
      EXPECT_GE(copied + kept, 1) << n << " was lost";
    } else if (c.guarded) {
      EXPECT_EQ(copied, 1) << n;
      EXPECT_EQ(kept, 1) << n;
    } else {
      EXPECT_LE(copied, 2) << n;
      EXPECT_EQ(kept, 1) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TwoRunsOneHistory,
                         ::testing::Values(SharedHistoryCase{true, false},
                                           SharedHistoryCase{false, false},
                                           SharedHistoryCase{true, true}),
                         [](const ::testing::TestParamInfo<SharedHistoryCase>& info) {
                           return std::string(info.param.guarded ? "Guarded" : "Unguarded") +
                                  (info.param.move ? "Move" : "Copy");
                         });

// --- two runs and one new log --------------------------------------------------

// Two runs that start on a log that does not exist yet both append to it:
// the first makes it and then waits (its inbox is busy); the second writes
// a whole run into it meanwhile; when the first goes on, its later entries
// go behind the second's, and no entry of either is lost.
TEST(TwoRunsOneLog, BothAppendToTheLogTheFirstMade) {
  ::unsetenv("QUORVEL_BUSY_WAIT");
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  put_letters(dir.path(), "SINBOX", {letter("Sysop", 1)});
  put_letters(dir.path(), "MOTHER", {letter("Alice", 2)});
  write_file(dir.file("q1.cfg"), sort_config("shared.log", "SINBOX", "MSYSOP", "MALICE"));
  write_file(dir.file("q2.cfg"), sort_config("shared.log", "MOTHER", "MSYSOP", "MALICE"));
  const std::string log = dir.file(made("SHARED.LOG"));

  LockHolder other(dir.file(made_here("INBOX.SQD")));
  ASSERT_TRUE(other.locked());
  ScopedEnv wait("QUORVEL_BUSY_WAIT", "60");
  Launch first(dir.path(), {"q1.cfg"});
  const std::string inbox = shown(made_here("INBOX"), "INBOX");
  const std::string scanning = "s <stamp> QV 1.08b2 Scanning " + inbox;
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> lines = path_exists(log) ? log_lines(log) : std::vector<std::string>{};
    return std::find(lines.begin(), lines.end(), scanning) != lines.end();
  }));
  RunResult second = run_quorvel(dir.path(), {"q2.cfg"});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  other.release();
  RunResult r = first.finish();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const std::string start = "b <stamp> " + expected_long_tag() + " started";
  auto run_of = [&](const std::string& id, const std::string& to, int n) {
    const std::string area = id.substr(1);
    return std::vector<std::string>{
        "s <stamp> QV 1.08b2 Scanning " + area,
        "\xF9 <stamp> QV 1.08b2 Found mail to `" + upper_ascii(to) + "`",
        "# <stamp> QV 1.08b2 Message 1 of " + id + ": from John Doe (2:5020/100) to " + to +
            " (2:5020/1), subject \"letter " + std::to_string(n) + "\", MSGID " + msgid_line(n),
        "+ <stamp> QV 1.08b2 Copy message to destination messagebase - M" + made(upper_ascii(to)),
        "- <stamp> QV 1.08b2 moving or kill message", "* <stamp> QV 1.08b2 1 message(s) scanned",
        "f <stamp> QV 1.08b2 1 message(s) founded", "e <stamp> QV 1.08b2 End work."};
  };
  std::vector<std::string> expected{"", start};
  const std::vector<std::string> first_run = run_of("S" + inbox, "Sysop", 1);
  const std::vector<std::string> second_run = run_of("M" + shown(made_here("OTHER"), "OTHER"), "Alice", 2);
  expected.push_back(first_run[0]);  // written before the first run waited
  expected.push_back("");
  expected.push_back(start);
  expected.insert(expected.end(), second_run.begin(), second_run.end());
  // The first run says how long it waited (the seconds vary).
  expected.push_back("i <stamp> QV 1.08b2 Waited <s> s for S" + inbox + ", busy with another program or run");
  expected.insert(expected.end(), first_run.begin() + 1, first_run.end());
  std::vector<std::string> lines = log_lines(log);
  const std::string waited = "i <stamp> QV 1.08b2 Waited ";
  for (std::string& line : lines) {
    if (line.rfind(waited, 0) != 0) continue;
    const std::size_t end = line.find(" s for ", waited.size());
    if (end != std::string::npos) line.replace(waited.size(), end - waited.size(), "<s>");
  }
  EXPECT_EQ(lines, expected);
}

// --- two runs making one destination -------------------------------------------

// Two runs with inboxes of their own move their letters into one destination
// that neither finds, and are let go at the same moment: only one of them
// makes each file of the new area, never over what the other made. A
// *.MSG area takes both runs' letters side by side. A Squish or JAM area is
// held by the run that has it until the end of its scan: the other run
// writes into the same area once it is let go, or, when it comes while the
// area is held, ends with the destination's fatal message and keeps its
// letters, which it moves into that same area when it runs again.
class TwoRunsMakeOneArea : public ConcurrencyTest, public ::testing::TestWithParam<char> {};

TEST_P(TwoRunsMakeOneArea, BothWriteIntoItAndNothingIsLost) {
  const char kind = GetParam();
  const int kLetters = 300;
  const int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::set<std::string> expected;
    for (int run = 1; run <= 2; ++run) {
      const std::string inbox = "INBOX" + std::to_string(run);
      make_dirs(dir.file(inbox));
      std::vector<AreaMessage> letters;
      for (int n = 1; n <= kLetters; ++n) {
        letters.push_back(letter("Sysop", run * 1000 + n));
        expected.insert(msgid_line(run * 1000 + n));
      }
      put_letters(dir.path(), id('M', inbox), letters);
      write_file(dir.file("q" + std::to_string(run) + ".cfg"),
                 "NETMAIL M" + inbox + "\nPRIORITY TO\nTO Sysop," + id(kind, "NEW") + "\nMOVE YES\n");
    }
    const std::array<RunResult, 2> runs = run_both_at_once(dir.path());

    int succeeded = 0;
    for (int run = 1; run <= 2; ++run) {
      const RunResult& r = runs[run - 1];
      const std::string inbox = id('M', "INBOX" + std::to_string(run));
      if (r.exit_code == 0) {
        ++succeeded;
        EXPECT_TRUE(msgids(dir.path(), inbox).empty()) << inbox;
        continue;
      }
      EXPECT_NE(kind, 'M') << r.out << r.err;
      EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
      // (Made by another run meanwhile, so shown as it is on the disk.)
      EXPECT_EQ(last_line(r), "Error: unable to open destination messagebase - " +
                                  std::string(1, kind) + made("NEW"));
      // Turned away at its first copy: every letter is still in its inbox.
      EXPECT_EQ(msgids(dir.path(), inbox).size(), static_cast<std::size_t>(kLetters)) << inbox;
      RunResult again = run_quorvel(dir.path(), {"q" + std::to_string(run) + ".cfg"});
      EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
      EXPECT_TRUE(msgids(dir.path(), inbox).empty()) << inbox;
    }
    EXPECT_GE(succeeded, 1) << runs[0].out << runs[1].out;

    // One area with every letter once, each message readable.
    const std::vector<AreaMessage> area = read_all(dir.path(), id(kind, "NEW"));
    std::map<std::string, int> counts = msgid_counts(dir.path(), {id(kind, "NEW")});
    EXPECT_EQ(area.size(), expected.size());
    for (const std::string& msgid : expected) EXPECT_EQ(counts[msgid], 1) << msgid;
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TwoRunsMakeOneArea, ::testing::Values('S', 'J', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

}  // namespace
}  // namespace qv::test
