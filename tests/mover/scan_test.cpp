// The scan of an area while other programs work beside it, run in this
// process over a file system (platform/env.h) that lets a test step in: a
// tosser that stores new *.MSG files while the area is scanned, and another
// run that moves a listed message away.
#include "mover/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mover/config.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::AreaMessage;
using test::TempDir;

// The system's file system, with a hook that runs right before the first
// file is made exclusively (a new *.MSG message's temporary file: the
// scan's first copy), once.
class SteppingIn : public platform::Env {
 public:
  std::function<void()> before_first_new_file;

  int open(std::string_view p, platform::Access a, platform::Sharing s,
           std::unique_ptr<platform::EnvFile>& f) override {
    return base().open(p, a, s, f);
  }
  int create(std::string_view p, std::unique_ptr<platform::EnvFile>& f) override {
    return base().create(p, f);
  }
  int create_new(std::string_view p, std::unique_ptr<platform::EnvFile>& f) override {
    if (auto hook = std::move(before_first_new_file)) {
      before_first_new_file = nullptr;
      hook();
    }
    return base().create_new(p, f);
  }
  int open_append(std::string_view p, std::unique_ptr<platform::EnvFile>& f) override {
    return base().open_append(p, f);
  }
  std::unique_ptr<platform::EnvDirSearch> dir_search() override { return base().dir_search(); }
  bool entry_exists(std::string_view p) override { return base().entry_exists(p); }
  bool is_directory(std::string_view p) override { return base().is_directory(p); }
  int delete_file(std::string_view p) override { return base().delete_file(p); }
  int make_directory(std::string_view p) override { return base().make_directory(p); }
  int rename_no_replace(std::string_view a, std::string_view b) override {
    return base().rename_no_replace(a, b);
  }
  int replace_file(std::string_view a, std::string_view b) override {
    return base().replace_file(a, b);
  }
  int sync_directory(std::string_view p) override { return base().sync_directory(p); }
  int sync_files(std::string_view d, const std::vector<std::string>& n) override {
    return base().sync_files(d, n);
  }
  std::string native_name(std::string_view p) override { return base().native_name(p); }

 private:
  static platform::Env& base() { return platform::system_env(); }
};

// The entries of the scan; a fatal end is thrown.
struct RunEnded {
  std::string text;
};
class TestLog : public LogFile {
 public:
  TestLog() : LogFile(ShortString(), false) {}
  void show(char mark, const ShortString& tag, const ShortString& text) override {
    note(mark, tag, text);
  }
  void write_plain(const ShortString&) override {}
  void note(char mark, const ShortString&, const ShortString& text) override {
    entries.push_back(std::string(1, mark) + " " + text.str());
  }
  void warning(const ShortString&, const ShortString& text) override {
    entries.push_back("? " + text.str());
  }
  [[noreturn]] void error(const ShortString&, const ShortString& text) override {
    throw RunEnded{text.str()};
  }
  [[noreturn]] void fatal(const ShortString&, const ShortString& text, int) override {
    throw RunEnded{text.str()};
  }
  std::vector<std::string> entries;
};

class ScanBesideOthers : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    set_the_log(&log_);
    test::make_dirs(dir_.file("INBOX"));
  }
  void TearDown() override {
    platform::set_env(nullptr);
    set_the_log(nullptr);
  }

  MoverConfig config(const std::vector<std::string>& lines) {
    MoverConfig c;
    for (const std::string& line : lines) parse_config_line(ShortString(line), c);
    return c;
  }
  ShortString area(const std::string& name) { return ShortString("M" + dir_.file(name)); }
  // A *.MSG file stored as a tosser stores it, straight into the directory.
  void toss(int number, const std::string& to, const std::string& serial) {
    const AreaMessage m = test::netmail(to, serial);
    test::write_file(dir_.file("INBOX/" + std::to_string(number) + ".msg"),
                     test::build_msg(m.from, m.to, m.subject, "01 Jan 05  00:00:00", 5020, 100,
                                     5020, 1, 0, 0, 0, m.text));
  }
  std::set<std::string> subjects(const std::string& name) {
    std::set<std::string> out;
    for (const AreaMessage& m : test::read_all(dir_.path(), "M" + name)) out.insert(m.subject);
    return out;
  }
  ScanResult scan(const MoverConfig& c) {
    platform::set_env(&files_);
    const ScanResult r = scan_area(c, area("INBOX"));
    platform::set_env(nullptr);
    return r;
  }

  TempDir dir_;
  SteppingIn files_;
  TestLog log_;
};

// The tosser stores messages 3 and 4 while the scan copies message 1 (the
// listing had 1, 2 and 5): they are sorted in the same run, and the stored
// position does not pass them.
TEST_F(ScanBesideOthers, MessagesStoredDuringTheScanAreSortedBeforeThePositionIsStored) {
  toss(1, "Sysop", "0000a001");
  toss(2, "Carol", "0000a002");
  toss(5, "Carol", "0000a005");
  files_.before_first_new_file = [this] {
    toss(3, "Sysop", "0000a003");
    toss(4, "Sysop", "0000a004");
  };
  const MoverConfig c = config({"PRIORITY TO", "TO Sysop,M" + dir_.file("OUT"), "MOVE YES",
                                "USELASTREAD YES", "USERNUMBER 1"});
  ScanResult r = scan(c);
  EXPECT_EQ(r.picked_count, 3);
  EXPECT_EQ(subjects("OUT"), (std::set<std::string>{"about 0000a001", "about 0000a003",
                                                    "about 0000a004"}));
  EXPECT_EQ(subjects("INBOX"), (std::set<std::string>{"about 0000a002", "about 0000a005"}));

  // The next run finds nothing it has to sort again, and nothing left.
  log_.entries.clear();
  r = scan(c);
  EXPECT_EQ(r.picked_count, 0);
  EXPECT_EQ(subjects("OUT").size(), 3u);
}

// Another run moves message 2 away after the listing: it is gone, which is
// no damage, and the scan goes on without a word about it.
TEST_F(ScanBesideOthers, AMessageMovedAwayByAnotherRunIsPassedOverQuietly) {
  toss(1, "Sysop", "0000b001");
  toss(2, "Sysop", "0000b002");
  toss(3, "Sysop", "0000b003");
  files_.before_first_new_file = [this] {
    std::filesystem::remove(dir_.file("INBOX/2.msg"));
  };
  const MoverConfig c = config({"PRIORITY TO", "TO Sysop,M" + dir_.file("OUT"), "MOVE YES"});
  ScanResult r;
  ASSERT_NO_THROW(r = scan(c));
  EXPECT_EQ(r.picked_count, 2);
  EXPECT_EQ(subjects("OUT"), (std::set<std::string>{"about 0000b001", "about 0000b003"}));
  for (const std::string& e : log_.entries) EXPECT_NE(e.rfind("? ", 0), 0u) << e;
}

}  // namespace
}  // namespace qv
