// Areas opened read-only: every message and the last-read record can be
// read, and nothing of the area is written, not even what an ordinary open
// or close tidies (a JAM index to compact, a Squish index whose last record
// is repeated). The sharing request stays: no one may write the area
// meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/file_tree.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;

test::AreaMessage letter(const std::string& subject) {
  test::AreaMessage m;
  m.from = "Anna";
  m.to = "Sysop";
  m.subject = subject;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written.year = m.arrived.year = 2004;
  m.written.month = m.arrived.month = 2;
  m.written.day = m.arrived.day = 3;
  m.text = "\x01MSGID: 2:5020/100 0000000" + subject.substr(subject.size() - 1) + "\rbody\r";
  return m;
}

// Reads every message and the last-read record of user 1; the subjects.
std::vector<std::string> walk(const std::string& id, bool read_only, std::int32_t& lastread) {
  std::vector<std::string> subjects;
  MessageBasePtr base;
  if (!open_message_base(ShortString(id), base, read_only)) {
    ADD_FAILURE() << "cannot open " << id << (read_only ? " read-only" : "");
    return subjects;
  }
  lastread = base->get_lastread(1);
  base->set_area_class(kClassNetmail);
  for (base->seek_from(1); base->has_current(); base->seek_next()) {
    if (!base->read_message()) {
      ADD_FAILURE() << "cannot read message " << base->current_number() << " of " << id;
      break;
    }
    ShortString subject;
    base->get_subject(subject);
    subjects.push_back(subject.str());
    ShortString msgid;
    base->get_kludge(kMsgidPrefix, msgid);
    base->close_message();
  }
  close_message_base(base);
  return subjects;
}

class ReadOnlyOpen : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { platform::set_env(nullptr); }
  void TearDown() override { faults::configure(""); }
};

TEST_P(ReadOnlyOpen, ReadsEverythingAndWritesNothing) {
  const char format = GetParam();
  const std::string id = std::string(1, format) + "INBOX";
  test::TempDir dir;
  test::write_messages(dir.path(), id, {letter("one 1"), letter("two 2"), letter("three 3")});
  {
    test::ScopedCwd in(dir.path());
    MessageBasePtr base;
    ASSERT_TRUE(open_message_base(ShortString(id), base));
    base->set_lastread(1, 2);
    close_message_base(base);
  }
  // What an ordinary open or close would tidy: a JAM index holding a
  // deleted record beyond the active count, a Squish index that ends with
  // the same record twice.
  if (format == 'J') {
    const std::string jdx = dir.file(test::made_here("INBOX.JDX"));
    test::write_file(jdx, test::read_file(jdx) + std::string(8, '\xFF'));
  } else if (format == 'S') {
    const std::string sqi = dir.file(test::made_here("INBOX.SQI"));
    const std::string index = test::read_file(sqi);
    test::write_file(sqi, index + index.substr(index.size() - 12));
  }
  test::TempDir control;
  fs::copy(dir.path(), control.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  test::age_files(dir.path());
  test::age_files(control.path());
  const test::FileTree before = test::file_tree(dir.path());

  // The repeated Squish record names no message of its own: every open
  // passes over it, and only an ordinary close drops it from the file.
  const std::vector<std::string> subjects{"one 1", "two 2", "three 3"};

  test::ScopedCwd in(dir.path());
  ASSERT_TRUE(faults::configure("count"));
  std::int32_t lastread = 0;
  EXPECT_EQ(walk(id, true, lastread), subjects);
  EXPECT_EQ(lastread, 2);
  EXPECT_EQ(faults::counts().mutations(), 0);
  EXPECT_GT(faults::counts().reads, 0);
  EXPECT_EQ(test::tree_changes(before, test::file_tree(dir.path())), "");

  // The same walk opened for writing does tidy the area (the fixture
  // reaches the writing paths).
  if (format != 'M') {
    const test::FileTree control_before = test::file_tree(control.path());
    test::ScopedCwd in_control(control.path());
    EXPECT_EQ(walk(id, false, lastread), subjects);
    EXPECT_NE(test::tree_changes(control_before, test::file_tree(control.path())), "");
  }
}

TEST_P(ReadOnlyOpen, KeepsWritersOutButLetsReadersIn) {
  const char format = GetParam();
  if (format == 'M') GTEST_SKIP() << "*.MSG areas keep no file open";
  const std::string id = std::string(1, format) + "INBOX";
  test::TempDir dir;
  test::write_messages(dir.path(), id, {letter("one 1")});
  test::ScopedCwd in(dir.path());
  MessageBasePtr reader;
  ASSERT_TRUE(open_message_base(ShortString(id), reader, true));
  MessageBasePtr second_reader;
  EXPECT_TRUE(open_message_base(ShortString(id), second_reader, true));
  close_message_base(second_reader);
  MessageBasePtr writer;
  EXPECT_FALSE(open_message_base(ShortString(id), writer));
  close_message_base(reader);
  EXPECT_TRUE(open_message_base(ShortString(id), writer));
  close_message_base(writer);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadOnlyOpen, ::testing::Values('J', 'S', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

}  // namespace
}  // namespace qv
