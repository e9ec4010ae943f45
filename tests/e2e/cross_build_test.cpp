// Two builds of the program (the POSIX one and the Windows one, say) over
// the same input: each moves the same inbox, and the areas they leave behind
// must be the same bytes, apart from the time stamp a new area takes from
// the clock and the letter case of the names they make (the POSIX build
// makes them in lower case, the Windows build as written). Then each build
// scans what the other one wrote and moves it on, again to the same bytes,
// and the messages arrive whole.
//
// Runs only when a second build is given: QUORVEL_OTHER_BINARY (and
// QUORVEL_OTHER_RUNNER when it needs one) beside the binary under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The bytes of a file that a run sets from the clock, blanked: the creation
// date of a JAM header file (bytes 4 to 7), which a new JAM area gets.
std::string without_time_stamps(const std::string& name, std::string bytes) {
  if (name.ends_with(".jhr") && bytes.size() >= 8) bytes.replace(4, 4, 4, '\0');
  return bytes;
}

// Every file under the directory but the log (its entries carry the time
// and the build's own tag), by relative path in lower case.
std::map<std::string, std::string> area_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = lower_ascii(fs::relative(e.path(), dir).string());
    if (name == "q.log") continue;
    EXPECT_EQ(files.count(name), 0u) << name << " twice, in two letter cases";
    files[name] = without_time_stamps(name, read_file(e.path().string()));
  }
  return files;
}

AreaMessage message(const std::string& from, const std::string& to, const std::string& serial,
                    std::uint32_t attributes) {
  AreaMessage m;
  m.from = from;
  m.to = to;
  m.subject = "about " + serial;
  m.orig = {2, 5030, 55, 3};
  m.dest = {2, 5020, 1, 0};
  m.written = msg_date(2003, 7, 15, 13, 45, 26);
  m.arrived = msg_date(2003, 7, 16, 8, 9, 10);
  m.attributes = attributes_of(attributes);
  m.text = "\x01MSGID: 2:5030/55.3 " + serial +
           "\r\x01INTL 2:5020/1 2:5030/55\r\x01" "FMPT 3\rBody of " + serial +
           ".\r\rSEEN-BY: 5020/1\r\x01PATH: 5030/55\r";
  return m;
}

// Inbox format, the first destination's format, the second destination's.
struct Hops {
  char in;
  char out;
  char back;
};

class CrossBuild : public ::testing::TestWithParam<Hops> {};

TEST_P(CrossBuild, BothBuildsWriteTheSameBytesAndReadEachOthersAreas) {
  const Hops& h = GetParam();
  const Program mine = quorvel_program();
  const Program other = other_program();
  if (other.binary.empty()) GTEST_SKIP() << "no second build given (QUORVEL_OTHER_BINARY)";

  // dir_a: the build under test runs first; dir_b: the other build first.
  TempDir dir_a, dir_b;
  // The msgid files' directories, needed by J and S areas that are scanned.
  make_dirs(dir_a.file("INBOX"));
  if (h.out != 'M') make_dirs(dir_a.file("OUT"));
  const std::vector<AreaMessage> picked = {message("Anna Smith", "Sysop", "1a2b3c4d", 0x0019),
                                           message("Bob Brown", "Sysop", "5e6f7a8b", 0x0301)};
  write_messages(dir_a.path(), std::string(1, h.in) + "INBOX",
                 {picked[0], message("AreaFix", "John Doe", "00000002", 0x0008),
                  message("John Doe", "Carol", "00000003", 0x0008), picked[1]});
  // The same input bytes in both places.
  fs::copy(dir_a.path(), dir_b.path(), fs::copy_options::recursive);

  const std::string out_id = std::string(1, h.out) + "OUT";
  const std::string back_id = std::string(1, h.back) + "BACK";
  write_file(dir_a.file("q.cfg"),
             std::string("LOG q.log\nNETMAIL ") + h.in + "INBOX\nPRIORITY TO FROM\nTO Sysop," +
                 out_id + "\nFROM AreaFix,KILL\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 3\n");
  write_file(dir_a.file("back.cfg"),
             "LOG q.log\nNETMAIL " + out_id + "\nPRIORITY TO\nTO Sysop," + back_id +
                 "\nMOVE YES\n");
  write_file(dir_b.file("q.cfg"), read_file(dir_a.file("q.cfg")));
  write_file(dir_b.file("back.cfg"), read_file(dir_a.file("back.cfg")));

  RunResult a1 = run_program(mine, dir_a.path(), {"q.cfg"});
  RunResult b1 = run_program(other, dir_b.path(), {"q.cfg"});
  ASSERT_EQ(a1.exit_code, 0) << a1.out;
  ASSERT_EQ(b1.exit_code, 0) << b1.out;
  EXPECT_EQ(a1.lines().back(), "3 message(s) founded");
  EXPECT_EQ(area_files(dir_a.path()), area_files(dir_b.path()));

  // Each build scans the area that the other one wrote.
  RunResult a2 = run_program(other, dir_a.path(), {"back.cfg"});
  RunResult b2 = run_program(mine, dir_b.path(), {"back.cfg"});
  ASSERT_EQ(a2.exit_code, 0) << a2.out;
  ASSERT_EQ(b2.exit_code, 0) << b2.out;
  EXPECT_EQ(a2.lines().back(), "2 message(s) founded");
  EXPECT_EQ(b2.lines().back(), "2 message(s) founded");
  EXPECT_EQ(area_files(dir_a.path()), area_files(dir_b.path()));

  for (const TempDir* dir : {&dir_a, &dir_b}) {
    EXPECT_TRUE(read_all(dir->path(), out_id).empty());
    std::vector<AreaMessage> arrived = read_all(dir->path(), back_id);
    ASSERT_EQ(arrived.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(arrived[i].subject, picked[i].subject);
      EXPECT_EQ(arrived[i].orig, picked[i].orig);
      EXPECT_EQ(arrived[i].dest, picked[i].dest);
      const std::string serial = picked[i].subject.substr(6);
      EXPECT_NE(arrived[i].text.find("\x01MSGID: 2:5030/55.3 " + serial + "\r"), std::string::npos)
          << arrived[i];
      EXPECT_NE(arrived[i].text.find("\rBody of " + serial + ".\r"), std::string::npos)
          << arrived[i];
      EXPECT_TRUE(arrived[i].attributes[0]) << arrived[i];  // private, set in both
    }
    std::vector<AreaMessage> left = read_all(dir->path(), std::string(1, h.in) + "INBOX");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].subject, "about 00000003");
  }
}

INSTANTIATE_TEST_SUITE_P(CrossBuild, CrossBuild,
                         ::testing::Values(Hops{'M', 'S', 'J'}, Hops{'S', 'J', 'M'},
                                           Hops{'J', 'M', 'S'}),
                         [](const ::testing::TestParamInfo<Hops>& info) {
                           return std::string(1, info.param.in) + "to" + info.param.out + "to" +
                                  info.param.back;
                         });

}  // namespace
}  // namespace qv::test
