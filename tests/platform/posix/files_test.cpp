// Binary files with error numbers and sharing requests, and text files read
// line by line, on POSIX.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/faults.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using namespace std::string_literals;

using platform::Access;
using platform::File;
using platform::Sharing;
using platform::TextFile;
using test::make_dirs;
using test::read_file;
using test::list_dir;
using test::TempDir;
using test::write_file;

// An open that fails comes back as one marker line, so that a comparison tells it from an empty
// file, which gives no lines at all.
std::vector<std::string> read_lines(const std::string& path, std::size_t max_length = 255) {
  TextFile t;
  std::vector<std::string> lines;
  if (!t.open_read(path)) return {"<open failed>"};
  std::string line;
  while (t.read_line(line, max_length)) lines.push_back(line);
  t.close();
  return lines;
}

// ---------------------------------------------------------------- File

TEST(FileTest, WritesReadsSeeksAndCutsAtThePosition) {
  TempDir tmp;
  const std::string path = tmp.file("AREA.SQD");
  File f;
  ASSERT_TRUE(f.create(path));
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.write("0123456789", 10), 10u);
  EXPECT_EQ(f.tell(), 10);
  EXPECT_EQ(f.size(), 10);
  ASSERT_TRUE(f.seek(3));
  char buf[4] = {};
  EXPECT_EQ(f.read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // The read has moved the position to 7, so it is set back first: truncate cuts at the current
  // position, not at a given size, and leaves the four bytes "0123".
  ASSERT_TRUE(f.seek(4));
  EXPECT_TRUE(f.truncate());
  EXPECT_EQ(f.size(), 4);
  EXPECT_TRUE(f.sync());
  EXPECT_EQ(f.error(), 0);
  f.close();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(read_file(path), "0123");

  // create empties an existing file; the name is written as given.
  ASSERT_TRUE(f.create(path));
  EXPECT_EQ(f.size(), 0);
  f.close();
  EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{"AREA.SQD"});
}

TEST(FileTest, OpensExistingFilesWhateverTheCaseOfTheirNames) {
  TempDir tmp;
  make_dirs(tmp.file("mail"));
  write_file(tmp.file("mail/area.jhr"), "JAM");
  File f;
  // Both the directory and the file name differ in case from the disk, and the separators are
  // backslashes; all of it has to be resolved before the open.
  ASSERT_TRUE(f.open(tmp.path() + "\\MAIL\\AREA.JHR", Access::read, Sharing::none));
  char buf[3];
  EXPECT_EQ(f.read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "JAM");
}

TEST(FileTest, CreateNewMakesOnlyAFileThatIsNotThere) {
  TempDir tmp;
  write_file(tmp.file("1.MSG"), "theirs");
  File f;
  EXPECT_FALSE(f.create_new(tmp.file("1.MSG")));
  // A name already taken gives error 5, whereas a missing directory, as for h below, gives 3.
  // Callers can tell the two apart by the number.
  EXPECT_EQ(f.error(), 5);
  EXPECT_EQ(read_file(tmp.file("1.MSG")), "theirs");  // left alone
  File g;
  ASSERT_TRUE(g.create_new(tmp.file("2.MSG")));
  EXPECT_EQ(g.write("new", 3), 3u);
  g.close();
  EXPECT_EQ(read_file(tmp.file("2.MSG")), "new");
  File h;
  EXPECT_FALSE(h.create_new(tmp.file("NOPE/3.MSG")));
  EXPECT_EQ(h.error(), 3);
}

// Directories found once are remembered; one that has gone since, or that
// is now written in another letter case, is looked up again, so that no
// operation fails or lands elsewhere for it.
TEST(FileTest, ARememberedDirectoryThatChangedIsLookedUpAgain) {
  TempDir tmp;
  make_dirs(tmp.file("Mail"));
  write_file(tmp.file("Mail/a.txt"), "one");
  const std::string dos_dir = tmp.path() + "\\MAIL\\";
  File f;
  // This open makes the layer resolve MAIL to "Mail", which is the knowledge that the rename below
  // makes out of date.
  ASSERT_TRUE(f.open(dos_dir + "A.TXT", Access::read, Sharing::none));
  f.close();
  ASSERT_EQ(::rename(tmp.file("Mail").c_str(), tmp.file("old").c_str()), 0);
  make_dirs(tmp.file("mail"));
  // The new file differs in content from the one moved to "old", so the bytes read show which
  // directory the open went to.
  write_file(tmp.file("mail/a.txt"), "two");

  char bytes[3] = {};
  ASSERT_TRUE(f.open(dos_dir + "A.TXT", Access::read, Sharing::none)) << f.error();
  EXPECT_EQ(f.read(bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "two");
  f.close();
  EXPECT_TRUE(platform::entry_exists(dos_dir + "A.TXT"));
  File g;
  ASSERT_TRUE(g.create_new(dos_dir + "B.TXT")) << g.error();
  g.close();
  EXPECT_TRUE(test::path_exists(tmp.file("mail/B.TXT")));
  EXPECT_TRUE(platform::delete_file(dos_dir + "A.TXT"));
  EXPECT_FALSE(test::path_exists(tmp.file("mail/a.txt")));
  // The delete must have hit the file in "mail"; the one in the renamed directory is still there
  // with its old content.
  EXPECT_EQ(read_file(tmp.file("old/a.txt")), "one");
}

TEST(FileTest, ReadPastTheEndGivesTheRealCountAndError100) {
  TempDir tmp;
  write_file(tmp.file("f"), "abcdef");
  File f;
  ASSERT_TRUE(f.open(tmp.file("f"), Access::read, Sharing::none));
  ASSERT_TRUE(f.seek(4));
  char buf[10];
  // Six bytes less the position of 4 leave two to read. The short count is returned along with the
  // error, so the bytes that did arrive are usable.
  EXPECT_EQ(f.read(buf, 10), 2u);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(f.error(), 100);
  // The error stays through successful operations until it is cleared.
  EXPECT_TRUE(f.seek(0));
  // A pending error does not block later calls; it only stays readable. Code that wants the result
  // of one operation has to clear the error before it.
  EXPECT_EQ(f.read(buf, 1), 1u);
  EXPECT_EQ(f.error(), 100);
  f.clear_error();
  EXPECT_EQ(f.error(), 0);
}

// Error 2 means the last name is missing, 3 that a directory on the way is, and 5 that the entry
// is a directory. The read-only directory case matters because POSIX open() succeeds on a
// directory for reading, so its failure does not come from that call by itself.
TEST(FileTest, FailedOpensGiveDosErrorNumbers) {
  TempDir tmp;
  make_dirs(tmp.file("dir"));
  struct Case {
    const char* name;
    std::string path;
    Access access;
    int error;
  } cases[] = {
      {"missing file", tmp.file("NOPE.SQD"), Access::read, 2},
      {"missing file, write", tmp.file("NOPE.SQD"), Access::read_write, 2},
      {"missing path", tmp.path() + "\\NODIR\\AREA.SQD", Access::read, 3},
      {"missing path, write", tmp.path() + "\\NODIR\\AREA.SQD", Access::write, 3},
      {"directory", tmp.file("dir"), Access::read, 5},
      {"directory, write", tmp.file("dir"), Access::read_write, 5},
      {"directory, write only", tmp.file("dir"), Access::write, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    File f;
    EXPECT_FALSE(f.open(k.path, k.access, Sharing::none));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.error(), k.error);
  }
  File c;
  EXPECT_FALSE(c.create(tmp.path() + "\\NODIR\\AREA.SQD"));
  EXPECT_EQ(c.error(), 3);
  File d;
  EXPECT_FALSE(d.create(tmp.file("dir")));
  EXPECT_EQ(d.error(), 5);
}

TEST(FileTest, OperationsOnAClosedFileGiveError6) {
  // This file is never opened. Since tell and size return 0, which an open file may also give,
  // only the error number shows the failure.
  File f;
  char buf[1];
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"read", [&] { EXPECT_EQ(f.read(buf, 1), 0u); }},
      {"write", [&] { EXPECT_EQ(f.write("x", 1), 0u); }},
      {"seek", [&] { EXPECT_FALSE(f.seek(0)); }},
      {"tell", [&] { EXPECT_EQ(f.tell(), 0); }},
      {"size", [&] { EXPECT_EQ(f.size(), 0); }},
      {"truncate", [&] { EXPECT_FALSE(f.truncate()); }},
      {"sync", [&] { EXPECT_FALSE(f.sync()); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // Errors stay until cleared, so without this an operation that sets none would pass on the 6
    // left by the one before it.
    f.clear_error();
    op();
    EXPECT_EQ(f.error(), 6);
  }
}

// Runs body in a child process without root rights (when the tests run as
// root) and gives back the numbers the child reports; empty when the rights
// cannot be dropped.
std::vector<int> unprivileged(const std::function<std::vector<int>()>& body) {
  // The numbers travel through a pipe because a check that fails in the forked child is recorded
  // only in the child's copy of the test state. The body must return at least one number, since an
  // empty result is read as "could not run".
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups or its group id.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    }
    std::vector<int> out = body();
    ssize_t n = ::write(fds[1], out.data(), out.size() * sizeof(int));
    ::_exit(n == static_cast<ssize_t>(out.size() * sizeof(int)) ? 0 : 2);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now; otherwise the pipe would never report its end
  // and the loop below would wait forever after the child exits.
  std::vector<int> got;
  int v;
  while (::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) got.push_back(v);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Numbers already received are thrown away when the child did not finish properly, so a partial
  // list is never compared.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return got;
}

TEST(FileTest, ReadOnlyFilesRefuseWritingWithError5) {
  TempDir tmp;
  // The child runs as user 65534 and needs search permission on the directory to reach the file;
  // without it the opens would fail for the wrong reason.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string path = tmp.file("RO.SQD");
  write_file(path, "keep");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  // Root passes over the permission bits of a file, so mode 0444 would not stop the writes if the
  // body ran with root rights.
  std::vector<int> got = unprivileged([&] {
    std::vector<int> r;
    File a, b, c, d;
    r.push_back(a.open(path, Access::read_write, Sharing::none) ? 0 : a.error());
    r.push_back(b.open(path, Access::write, Sharing::deny_write) ? 0 : b.error());
    r.push_back(c.create(path) ? 0 : c.error());
    // This open should succeed, and reports -1 when it does; for the others 0 stands for an open
    // that wrongly succeeded. It also shows that denying writers needs no write permission on the
    // file.
    r.push_back(d.open(path, Access::read, Sharing::deny_write) ? -1 : d.error());
    TextFile t;
    // The result of text files is pending outside the object, so one left from before must be
    // taken first or it could be reported for this append.
    platform::take_io_result();
    r.push_back(t.append(path) ? 0 : platform::take_io_result());
    return r;
  });
  if (got.empty()) GTEST_SKIP() << "could not run without root rights";
  EXPECT_EQ(got, (std::vector<int>{5, 5, 5, -1, 5}));
  EXPECT_EQ(read_file(path), "keep");
}

// ---------------------------------------------------------------- sharing

struct Open {
  Access access;
  Sharing sharing;
};

// The table is indexed by the numeric values of the enumerators, so its rows must keep the order
// read, write, read_write. It has columns for none and deny_write only; Sharing::full must not be
// passed.
const char* describe(const Open& o) {
  static const char* names[3][2] = {{"read", "read/deny-write"},
                                    {"write", "write/deny-write"},
                                    {"read-write", "read-write/deny-write"}};
  return names[static_cast<int>(o.access)][static_cast<int>(o.sharing)];
}

// Two opens conflict when either denies writing and the other can write, in whichever order they
// come. Hence two deny-write readers share the file, a plain reader gets in beside anything, and a
// deny-write reader is refused if a writer is already there. Both opens are in one process, where
// classic fcntl record locks never conflict, so the lock has to belong to the open itself.
TEST(FileSharingTest, ConflictsBetweenTwoOpensOfOneProcess) {
  const Open r{Access::read, Sharing::none}, rd{Access::read, Sharing::deny_write},
      w{Access::write, Sharing::none}, wd{Access::write, Sharing::deny_write},
      rw{Access::read_write, Sharing::none}, rwd{Access::read_write, Sharing::deny_write};
  struct Case {
    Open first, second;
    bool second_opens;
  } cases[] = {
      {rw, rw, true},   {r, rd, true},    {rd, rd, true},   {rwd, r, true},
      {rd, r, true},    {rwd, rw, false}, {rwd, w, false},  {rwd, rwd, false},
      {rd, rw, false},  {rd, wd, false},  {rw, rd, false},  {w, rd, false},
      {rw, rwd, false}, {wd, r, true},    {wd, rd, false},
  };
  TempDir tmp;
  const std::string path = tmp.file("AREA.JHR");
  write_file(path, "data");
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(describe(k.first)) + " then " + describe(k.second));
    File a, b;
    ASSERT_TRUE(a.open(path, k.first.access, k.first.sharing));
    EXPECT_EQ(b.open(path, k.second.access, k.second.sharing), k.second_opens);
    EXPECT_EQ(b.error(), k.second_opens ? 0 : 5);
    // Once the first open is gone, the second one succeeds.
    a.close();
    // A fresh object is needed, as b may still be open. In each row that lets b in, the second
    // request is compatible with itself, so c opens beside it; a new row with a deny-write writer
    // as a successful second would fail here.
    File c;
    EXPECT_TRUE(c.open(path, k.second.access, k.second.sharing));
  }
}

TEST(FileSharingTest, CreateNeitherEmptiesNorBypassesAProtectedFile) {
  TempDir tmp;
  const std::string path = tmp.file("AREA.SQI");
  write_file(path, "index");
  {
    File reader, creator;
    ASSERT_TRUE(reader.open(path, Access::read, Sharing::deny_write));
    // The conflict has to be found before the file is emptied. Truncating as part of the open
    // would destroy the content even though create then reports error 5.
    EXPECT_FALSE(creator.create(path));
    EXPECT_EQ(creator.error(), 5);
    EXPECT_EQ(read_file(path), "index");
  }
  // With the reader gone the create succeeds, and the file it leaves open counts as a writer,
  // which a deny-write open must not join.
  File creator, other;
  ASSERT_TRUE(creator.create(path));
  EXPECT_FALSE(other.open(path, Access::read, Sharing::deny_write));
  EXPECT_EQ(other.error(), 5);
}

// The child opens the file as told, reports, and is killed while holding it.
class Holder {
 public:
  // The constructor returns only after the child has reported, so the outcome of its open is
  // settled when opened() is asked. If no pipe can be made, pid_ stays -1 and opened() is false.
  Holder(const std::string& path, Open how) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      File f;
      char ok = f.open(path, how.access, how.sharing) ? '1' : '0';
      if (::write(fds[1], &ok, 1) != 1) ::_exit(1);
      // The child must never return from here, or it would go on running the tests as a second
      // copy. It keeps the file open until it is killed.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char ok = 0;
    // A child that dies before reporting closes the last write end, so the read gives 0 and counts
    // as not opened instead of hanging.
    opened_ = ::read(fds[0], &ok, 1) == 1 && ok == '1';
    ::close(fds[0]);
  }
  ~Holder() { kill(); }
  bool opened() const { return opened_; }
  // Waiting for the child ensures that its files are closed, and their locks gone, when this
  // returns. Setting pid_ to -1 makes a second call do nothing, so the destructor may follow an
  // explicit kill; the test for a positive pid also keeps -1, which would signal every process it
  // may, from reaching ::kill.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool opened_ = false;
};

TEST(FileSharingTest, ConflictsWithAnotherProcessEndWhenItDies) {
  TempDir tmp;
  const std::string path = tmp.file("AREA.SQD");
  write_file(path, "squish");
  {
    Holder child(path, {Access::read_write, Sharing::deny_write});
    ASSERT_TRUE(child.opened());
    File w, r, rd;
    EXPECT_FALSE(w.open(path, Access::write, Sharing::none));
    EXPECT_EQ(w.error(), 5);
    // Reading without a sharing demand is allowed beside the child, but rd asks that nobody
    // writes, and the child already can.
    EXPECT_TRUE(r.open(path, Access::read, Sharing::none));
    EXPECT_FALSE(rd.open(path, Access::read, Sharing::deny_write));
    EXPECT_EQ(rd.error(), 5);
    child.kill();
    EXPECT_TRUE(w.open(path, Access::write, Sharing::none));
  }
  {
    File w;
    // Now the roles are swapped: the parent is the writer, and the child's wish to deny writing
    // comes second and is refused.
    ASSERT_TRUE(w.open(path, Access::read_write, Sharing::none));
    Holder child(path, {Access::read, Sharing::deny_write});
    EXPECT_FALSE(child.opened());
    // The child shares the parent's open file descriptions: it has to be
    // gone before closing w lets go of the lock.
    child.kill();
    w.close();
    Holder again(path, {Access::read, Sharing::deny_write});
    EXPECT_TRUE(again.opened());
  }
}

// ---------------------------------------------------------------- TextFile

TEST(TextFileTest, SplitsLinesAtLfCrLfAndCr) {
  // CR LF counts as one line end, but only in that order. In "a\r\r\nb" the first CR ends "a" and
  // the CR LF after it ends an empty line; "\r\n\n\r" holds three ends and so three empty lines.
  // Text after the last end is a line of its own, while a final end adds none.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"no final line end", "one\ntwo", {"one", "two"}},
      {"empty file", "", {}},
      {"empty lines", "\r\n\n\r", {"", "", ""}},
      {"CR then CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"bytes kept", "\x01MSGID: 2:5020/7 \xE4\t\0z\n"s, {"\x01MSGID: 2:5020/7 \xE4\t\0z"s}},
  };
  TempDir tmp;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(tmp.file("t.cfg"), k.content);
    EXPECT_EQ(read_lines(tmp.file("t.cfg")), k.lines);
  }
}

TEST(TextFileTest, CutsLongLinesAndDropsTheirRest) {
  TempDir tmp;
  const std::string path = tmp.file("long.cfg");
  // The first line ends with CR LF split over the reader's 4096-byte buffer.
  std::string first(4095, 'x');
  // The 4095 bytes and the CR fill the buffer exactly, so the LF is the first byte of the next
  // fill and must still be taken as part of the same line end, not as an empty line. The last line
  // is exactly 255 long and has no end, so it must come back whole.
  write_file(path, first + "\r\n" + std::string(300, 'y') + "\rshort\n" + std::string(255, 'z'));
  EXPECT_EQ(read_lines(path),
            (std::vector<std::string>{std::string(255, 'x'), std::string(255, 'y'), "short", std::string(255, 'z')}));
  // The limit shortens what is returned, not what is consumed: the rest of a long line is skipped
  // and does not turn up as the next line.
  EXPECT_EQ(read_lines(path, 3), (std::vector<std::string>{"xxx", "yyy", "sho", "zzz"}));
}

TEST(TextFileTest, CreatesAppendsAndReportsFailuresAsPendingResult) {
  TempDir tmp;
  make_dirs(tmp.file("dir"));
  const std::string path = tmp.file("QUORVEL.LOG");
  // Failures of earlier tests may have left a result pending, which the check for 0 further down
  // would pick up.
  platform::take_io_result();

  TextFile t;
  ASSERT_TRUE(t.create(path));
  EXPECT_TRUE(t.write("first\r\n"));
  EXPECT_TRUE(t.close());
  ASSERT_TRUE(t.append(tmp.path() + "\\quorvel.log"));
  EXPECT_TRUE(t.write("second\r\n"));
  EXPECT_TRUE(t.close());
  EXPECT_EQ(read_file(path), "first\r\nsecond\r\n");
  EXPECT_EQ(platform::take_io_result(), 0);

  ASSERT_TRUE(t.create(path));  // empties it
  t.close();
  EXPECT_EQ(read_file(path), "");

  struct Case {
    const char* name;
    std::function<bool(TextFile&)> op;
    int result;
  } cases[] = {
      {"read missing file", [&](TextFile& f) { return f.open_read(tmp.file("NONE.CFG")); }, 2},
      {"read missing path", [&](TextFile& f) { return f.open_read(tmp.path() + "\\NODIR\\A.CFG"); }, 3},
      {"read directory", [&](TextFile& f) { return f.open_read(tmp.file("dir")); }, 5},
      {"append in missing path", [&](TextFile& f) { return f.append(tmp.path() + "\\NODIR\\A.LOG"); }, 3},
      {"create in missing path", [&](TextFile& f) { return f.create(tmp.path() + "\\NODIR\\A.LOG"); }, 3},
      {"create over directory", [&](TextFile& f) { return f.create(tmp.file("dir")); }, 5},
  };
  // The failing TextFile has no error number of its own to ask for here; the caller learns the
  // reason by taking the shared pending result, which works once per failure.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TextFile f;
    EXPECT_FALSE(k.op(f));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(platform::take_io_result(), k.result);
    EXPECT_EQ(platform::take_io_result(), 0);  // taking clears it
  }
  // Failed creates and appends must not have made the missing directory on their way.
  EXPECT_FALSE(test::path_exists(tmp.path() + "/NODIR"));
}

// Appending creates a missing file without emptying what another open made
// of it meanwhile, and every write of either open lands at the end: two
// runs that start on one new log keep each other's lines.
TEST(TextFileTest, AppendCreatesAMissingFileAndTwoAppendersKeepEachOthersLines) {
  TempDir tmp;
  TextFile first, second;
  ASSERT_TRUE(first.append(tmp.file("NEW.LOG")));
  // The file exists by now, so this open must join it without emptying it.
  ASSERT_TRUE(second.append(tmp.file("NEW.LOG")));
  EXPECT_TRUE(first.write("a1\r\n"));
  EXPECT_TRUE(second.write("b1\r\n"));
  // Writing a1, b1, a2 in turn checks two things. If each open kept its own position, b1 would
  // overwrite a1 at offset 0; if lines were held back until close, a2 would come before b1.
  EXPECT_TRUE(first.write("a2\r\n"));
  EXPECT_TRUE(first.close());
  EXPECT_TRUE(second.close());
  EXPECT_EQ(read_file(tmp.file("NEW.LOG")), "a1\r\nb1\r\na2\r\n");
  // An existing file of another letter case is appended to, not made anew.
  ASSERT_TRUE(first.append(tmp.path() + "\\new.log"));
  EXPECT_TRUE(first.write("a3\r\n"));
  first.close();
  EXPECT_EQ(list_dir(tmp.path()), (std::vector<std::string>{"NEW.LOG"}));
  EXPECT_EQ(read_file(tmp.file("NEW.LOG")), "a1\r\nb1\r\na2\r\na3\r\n");
}

// A failed operation leaves the system's reason behind, until it is
// cleared; operations that succeed leave it alone.
TEST(SystemErrorTest, FailuresLeaveTheSystemsReason) {
  TempDir tmp;
  platform::clear_system_error();
  File f;
  EXPECT_FALSE(f.open(tmp.file("NONE.SQD"), Access::read, Sharing::none));
  EXPECT_EQ(platform::last_system_error(), ENOENT);
  EXPECT_EQ(platform::system_error_text(ENOENT), "No such file or directory");
  // This setting makes the write to A.SQD below fail as on a full disk, while the create before it
  // still succeeds.
  ASSERT_TRUE(platform::faults::configure("write@A.SQD:1"));
  ASSERT_TRUE(f.create(tmp.file("A.SQD")));
  // The ENOENT is from the failed open above. A successful call does not reset the reason, so it
  // tells about the latest failure only if it was cleared beforehand.
  EXPECT_EQ(platform::last_system_error(), ENOENT);  // kept: nothing failed since
  platform::clear_system_error();
  EXPECT_EQ(f.write("x", 1), 0u);
  f.close();
  platform::faults::configure("");
  EXPECT_EQ(platform::last_system_error(), ENOSPC);
  EXPECT_EQ(platform::system_error_text(platform::last_system_error()), "No space left on device");
  platform::clear_system_error();
  EXPECT_EQ(platform::last_system_error(), 0);
  EXPECT_EQ(platform::system_error_text(0), "");
  // The error pointer may be left out; the system's reason is recorded all the same.
  EXPECT_FALSE(platform::delete_file(tmp.file("NONE.SQD")));
  EXPECT_EQ(platform::last_system_error(), ENOENT);
}

TEST(TextFileTest, ReadingStaysAtTheEnd) {
  TempDir tmp;
  write_file(tmp.file("t"), "only");
  TextFile t;
  ASSERT_TRUE(t.open_read(tmp.file("t")));
  // The old content shows that read_line replaces the string and does not append to it, and that
  // it empties it when there is no further line.
  std::string line = "stale";
  EXPECT_TRUE(t.read_line(line));
  EXPECT_EQ(line, "only");
  EXPECT_FALSE(t.read_line(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(t.read_line(line));
  EXPECT_EQ(platform::take_io_result(), 0);  // the end is no failure
}

}  // namespace
}  // namespace qv
