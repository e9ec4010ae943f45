// Large messages and messages a destination will not store, run through the
// built binary:
//   - a message above the size limit (64 MiB of text), in an inbox of each
//     format, is named in the log with the limit and left where it is,
//     whole, with or without SKIP_DAMAGED, and the run sorts the rest;
//   - a message just below the limit reaches a destination of each format
//     whole, and leaves its inbox;
//   - *.MSG files that claim a gigabyte or more than 2 GiB (sparse files)
//     are named the same way, without being read;
//   - a text of nothing but 3-byte control lines is sorted in a process whose
//     address space is a small multiple of the message, and a sparse JAM
//     index of a gigabyte is refused without being read;
//   - a copy the destination's format refuses to store leaves its message
//     where it is with SKIP_DAMAGED (named, the run goes on), and ends the
//     run without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/big_areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

constexpr std::size_t kLimit = 64 * 1024 * 1024;
const std::string kTooLarge = ": larger than 64 MiB, the limit for one message";

// The letters here are marked private.
AreaMessage letter(const std::string& to, int n) { return numbered_letter(to, n, 0x0001); }

// A letter whose text is `size` bytes long: its control lines, then body
// lines of 64 characters.
AreaMessage long_letter(int n, std::size_t size) {
  AreaMessage m = letter("Sysop", n);
  std::string line(63, 'a' + static_cast<char>(n % 26));
  line += '\r';
  while (m.text.size() + line.size() <= size) m.text += line;
  m.text += std::string(size - m.text.size() - 1, 'z') + "\r";
  return m;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string config(const std::string& inbox, const std::string& dest, const std::string& extra) {
  return "LOG q.log\nNETMAIL " + inbox + "\nPRIORITY TO\nTO Sysop," + dest + "\nMOVE YES\n" + extra;
}

// The texts an inbox stores, taken from its files as they lie (the
// program's reader refuses a message above the limit): a *.MSG file's
// bytes behind its header, a Squish frame's body, a JAM message's text.
std::vector<std::string> stored_texts(const TempDir& dir, char format) {
  std::vector<std::string> texts;
  if (format == 'M') {
    for (const std::string& name : list_dir(dir.file("INBOX"))) {
      if (lower_ascii(name).ends_with(".msg")) texts.push_back(read_file(dir.file("INBOX/" + name)).substr(190));
    }
    return texts;
  }
  const std::string base = dir.file(made_here("INBOX"));
  for (std::size_t k = 0; k < 8; ++k) {
    if (format == 'J') {
      // A moved message's index record stays, marked deleted.
      const std::optional<JamStored> j = stored_jam(base, k);
      if (!j) continue;
      texts.push_back(j->text);
    } else {
      const std::optional<SquishStored> q = stored_squish(base, k);
      if (!q) break;
      texts.push_back(q->body);
    }
  }
  return texts;
}

// The body of a letter: its text behind the control lines.
std::string body_of(const AreaMessage& m) {
  return m.text.substr(m.text.find("\rletter number") + 1);
}

// ---------------------------------------------------------------- the limit

class OverLimit : public ::testing::TestWithParam<char> {};

TEST_P(OverLimit, IsNamedAndLeftWholeWhateverSkipDamagedSays) {
  const std::string inbox = std::string(1, GetParam()) + "INBOX";
  const AreaMessage big = long_letter(2, kLimit + 4096);
  for (const std::string extra : {"", "SKIP_DAMAGED YES\n"}) {
    SCOPED_TRACE(extra);
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), inbox, {letter("Sysop", 1), big, letter("Sysop", 3)});
    write_file(dir.file("q.cfg"), config(inbox, "MOUT", extra));
    const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The area as the run shows it: a *.MSG directory as made here, a JAM
    // or Squish base by the names of its files.
    const std::string shown_inbox =
        GetParam() == 'M' ? inbox : std::string(1, GetParam()) + shown(made_here("INBOX"), "INBOX");
    const std::string entry = "Cannot read message 2 of " + shown_inbox + ", status 259" + kTooLarge;
    EXPECT_EQ(count_of(r.lines(), entry), 1u) << r.out;
    const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
    EXPECT_EQ(count_of(log, "? <stamp> QV 1.08b2 " + entry), 1u);
    EXPECT_EQ(log.back(), "e <stamp> QV 1.08b2 End work.");

    // The letters around it are moved; it stays, byte for byte.
    EXPECT_EQ(subjects(read_all(dir.path(), "MOUT")),
              (std::vector<std::string>{"letter 1", "letter 3"}));
    const std::vector<std::string> left = stored_texts(dir, GetParam());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(body_of(big)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Inboxes, OverLimit, ::testing::Values('M', 'J', 'S'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

// Just below the limit a message is moved like any other, and arrives whole.
class BelowLimit : public ::testing::TestWithParam<const char*> {};

TEST_P(BelowLimit, IsMovedWhole) {
  const std::string pair = GetParam();
  const std::string inbox = pair.substr(0, 1) + "INBOX";
  const std::string out = pair.substr(1, 1) + "OUT";
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  // Room for the address lines a format adds when it rebuilds the text.
  const AreaMessage big = long_letter(1, kLimit - 4096);
  write_messages(dir.path(), inbox, {big});
  write_file(dir.file("q.cfg"), config(inbox, out, ""));
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("1 message(s) founded"), std::string::npos) << r.out;
  EXPECT_TRUE(read_all(dir.path(), inbox).empty());
  const std::vector<AreaMessage> copies = read_all(dir.path(), out);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(text_difference(big.text, copies[0].text), "");
}

INSTANTIATE_TEST_SUITE_P(Pairs, BelowLimit, ::testing::Values("MJ", "JS", "SM"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// ---------------------------------------------------------------- sparse files

// *.MSG files whose size is claimed by a hole: 1 GiB, and more than 2 GiB
// (past what a stream addresses). Neither is read; both stay as they are.
TEST(HugeMsgFile, SparseFilesAreNamedAndLeftUnread) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", {letter("Sysop", 1), letter("Sysop", 2), letter("Sysop", 3)});
  const std::vector<std::string> names = list_dir(dir.file("INBOX"));
  const std::vector<long long> sizes = {1LL << 30, (5LL << 30) / 2};
  for (int n : {2, 3}) {
    const auto it = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return lower_ascii(name) == std::to_string(n) + ".msg";
    });
    ASSERT_NE(it, names.end());
    const std::string file = dir.file("INBOX/" + *it);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(sizes[static_cast<std::size_t>(n - 2)])), 0);
  }
  write_file(dir.file("q.cfg"), config("MINBOX", "MOUT", ""));
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (int n : {2, 3}) {
    EXPECT_EQ(count_of(r.lines(), "Cannot read message " + std::to_string(n) +
                                      " of MINBOX, status 259" + kTooLarge),
              1u)
        << r.out;
  }
  EXPECT_EQ(subjects(read_all(dir.path(), "MOUT")), std::vector<std::string>{"letter 1"});
  std::vector<long long> left;
  for (const std::string& name : list_dir(dir.file("INBOX"))) {
    if (!lower_ascii(name).ends_with(".msg")) continue;
    const std::string file = dir.file("INBOX/" + name);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    left.push_back(static_cast<long long>(::lseek(fd, 0, SEEK_END)));
    ::close(fd);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, sizes);
}

// ---------------------------------------------------------------- memory

// A process limited in its address space: the binary run through a shell
// that sets the limit first.
RunResult run_limited(const std::string& cwd, std::size_t kib) {
  Program p = quorvel_program();
  p.runner.insert(p.runner.begin(),
                  {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""});
  return run_program(p, cwd, {"q.cfg"});
}

// An address-sanitized binary reserves far more address space than any
// limit worth setting.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 8 MiB of 3-byte control lines, moved between *.MSG and Squish areas
// under an address space of 128 MiB, 16 times the message (the
// program itself takes a few MiB of it): a line costs a few bytes beside
// its own three.
TEST(LargeMessageMemory, ShortControlLinesTakeASmallMultipleOfTheText) {
  if (kSanitized || !quorvel_program().runner.empty()) {
    GTEST_SKIP() << "address-space limits need the plain native build";
  }
  for (const char* pair : {"MS", "SM"}) {
    SCOPED_TRACE(pair);
    const std::string inbox = std::string(1, pair[0]) + "INBOX";
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    AreaMessage m = letter("Sysop", 1);
    while (m.text.size() < 8 * 1024 * 1024) {
      m.text += '\x01';
      m.text += static_cast<char>('A' + m.text.size() % 26);
      m.text += '\r';
    }
    write_messages(dir.path(), inbox, {m});
    write_file(dir.file("q.cfg"), config(inbox, std::string(1, pair[1]) + "OUT", ""));
    const RunResult r = run_limited(dir.path(), 128 * 1024);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<AreaMessage> copies = read_all(dir.path(), std::string(1, pair[1]) + "OUT");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].text.size(), m.text.size());
  }
}

// A JAM index that claims a gigabyte of records (a sparse file) beside a
// header file with room for one: the area is named as damaged, in a
// process of 256 MiB, and its index is left as it is.
TEST(LargeMessageMemory, ASparseJamIndexIsRefusedUnread) {
  if (kSanitized || !quorvel_program().runner.empty()) {
    GTEST_SKIP() << "address-space limits need the plain native build";
  }
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "JINBOX", {letter("Sysop", 1)});
  const std::string index = area_file(dir.file(made_here("INBOX")), ".JDX");
  ASSERT_EQ(::truncate(index.c_str(), 1LL << 30), 0);
  write_file(dir.file("q.cfg"), config("JINBOX", "MOUT", "SKIP_DAMAGED YES\n"));
  const RunResult r = run_limited(dir.path(), 256 * 1024);
  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  const std::vector<std::string> lines = r.lines();
  const std::string inbox = "J" + shown(made_here("INBOX"), "INBOX");
  EXPECT_EQ(count_of(lines, "Cannot open " + inbox + ", status 8196"), 1u) << r.out;
  EXPECT_EQ(lines.back(), "Error: unable to open messagebase - " + inbox);
  const int fd = ::open(index.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 1LL << 30);
  ::close(fd);
}

// ---------------------------------------------------------------- unwritable copies

// The first write of the JAM destination's text file fails, as on a full
// disk, so that its format refuses the first copy.
TEST(UnwritableCopy, IsLeftInPlaceWithSkipDamagedAndEndsTheRunWithout) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), "MINBOX", {letter("Sysop", 1), letter("Sysop", 2), letter("Sysop", 3)});
    write_file(dir.file("q.cfg"), config("MINBOX", "JOUT", skip ? "SKIP_DAMAGED YES\n" : ""));
    const RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "write@OUT.JDT:1"}});
    const std::vector<std::string> lines = r.lines();
    const std::string out = "J" + shown(made_here("OUT"), "OUT");
    const std::string named = "Cannot write message 1 of MINBOX to " + out + ", status ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(named); }),
              1)
        << r.out;
    std::vector<std::string> inbox = subjects(read_all(dir.path(), "MINBOX"));
    if (skip) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(log_lines(dir.file(made("Q.LOG"))).back(), "e <stamp> QV 1.08b2 End work.");
      EXPECT_EQ(inbox, std::vector<std::string>{"letter 1"});
      EXPECT_EQ(subjects(read_all(dir.path(), "JOUT")),
                (std::vector<std::string>{"letter 2", "letter 3"}));
    } else {
      EXPECT_EQ(r.exit_code, 255) << r.out;
      EXPECT_EQ(lines.back(), "Error: Cannot write message 1 of MINBOX to " + out + ": No space left on device");
      EXPECT_EQ(inbox, (std::vector<std::string>{"letter 1", "letter 2", "letter 3"}));
    }
  }
}

}  // namespace
}  // namespace qv::test
