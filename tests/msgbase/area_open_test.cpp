// Area identifiers: the kind letter, the path behind it, and making, opening,
// creating, closing and destroying the object of the right format.
#include "msgbase/area_open.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/memory_files.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

const char* kind_name(AreaKind kind) {
  switch (kind) {
    case AreaKind::jam: return "jam";
    case AreaKind::msg: return "msg";
    case AreaKind::squish: return "squish";
    case AreaKind::unknown: return "unknown";
  }
  return "?";
}

const char* format_of(MessageBase* base) {
  if (base == nullptr) return "none";
  if (dynamic_cast<JamBase*>(base)) return "jam";
  if (dynamic_cast<MsgDirBase*>(base)) return "msg";
  if (dynamic_cast<SquishBase*>(base)) return "squish";
  return "other";
}

// Records what is done to it, into a log that outlives it.
class RecordingBase : public MessageBase {
 public:
  explicit RecordingBase(std::vector<std::string>* log) : log_(log) {}
  void close_area() override { log_->push_back("close_area"); }
  void destroy(bool free) override {
    log_->push_back(free ? "destroy(true)" : "destroy(false)");
    MessageBase::destroy(free);
  }

 private:
  std::vector<std::string>* log_;
};

class AreaOpenTest : public testing::Test {
 protected:
  void SetUp() override { platform::set_env(nullptr); }

  // Opens an id that does exist, so that last_area_error is 256 again.
  void succeed_once() {
    MessageBasePtr base;
    ASSERT_TRUE(open_or_create_message_base("M" + ShortString(dir_.file("ok")), base));
    close_message_base(base);
  }

  test::TempDir dir_;
};

TEST_F(AreaOpenTest, ParseAreaId) {
  const std::string long_id = "J" + std::string(254, 'p');
  struct Case {
    std::string id;
    AreaKind kind;
    std::string path;
  };
  const Case cases[] = {
      {"JC:\\MAIL\\NET", AreaKind::jam, "C:\\MAIL\\NET"},
      {"jnet", AreaKind::jam, "net"},
      {"FC:\\NETMAIL", AreaKind::msg, "C:\\NETMAIL"},
      {"fnet", AreaKind::msg, "net"},
      {"MC:\\NETMAIL\\", AreaKind::msg, "C:\\NETMAIL\\"},
      {"mnet", AreaKind::msg, "net"},
      {"*net", AreaKind::msg, "net"},
      {"SC:\\SQ\\NET", AreaKind::squish, "C:\\SQ\\NET"},
      {"snet", AreaKind::squish, "net"},
      {"S NAME", AreaKind::squish, " NAME"},  // the blank belongs to the path
      {"J", AreaKind::jam, ""},
      {"XC:\\NET", AreaKind::unknown, "XC:\\NET"},
      {" JNET", AreaKind::unknown, " JNET"},
      {"", AreaKind::unknown, ""},
      {long_id, AreaKind::jam, std::string(254, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    AreaKind kind = AreaKind::jam;
    if (c.id.empty()) kind = AreaKind::msg;  // must be overwritten
    EXPECT_EQ(parse_area_id(c.id, kind).str(), c.path);
    EXPECT_STREQ(kind_name(kind), kind_name(c.kind));
    EXPECT_STREQ(kind_name(area_kind_of(c.id)), kind_name(c.kind));
  }
}

TEST_F(AreaOpenTest, MakeMessageBaseByKindLetter) {
  struct Case {
    const char* id;
    const char* format;
  };
  const Case cases[] = {
      {"JNET", "jam"}, {"jnet", "jam"},       {"FNET", "msg"},   {"fnet", "msg"},
      {"MNET", "msg"}, {"mnet", "msg"},       {"*NET", "msg"},   {"SNET", "squish"},
      {"snet", "squish"}, {"XNET", "none"},   {"", "none"},      {"1NET", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id + "\"");
    MessageBasePtr base;
    bool known = std::string(c.format) != "none";
    EXPECT_EQ(make_message_base(c.id, base), known);
    EXPECT_STREQ(format_of(base.get()), c.format);
    EXPECT_EQ(last_area_error(), kStatusBadAreaId);
    if (base) {
      // Made, not opened: nothing touched yet.
      EXPECT_FALSE(base->is_open());
      EXPECT_EQ(base->get_path(), "");
      EXPECT_EQ(base->status(), 0);
    }
  }
  EXPECT_TRUE(test::list_dir(dir_.path()).empty());

  // An object already in base goes; a failed make leaves none.
  MessageBasePtr base;
  ASSERT_TRUE(make_message_base("JNET", base));
  EXPECT_FALSE(make_message_base("XNET", base));
  EXPECT_EQ(base, nullptr);
}

TEST_F(AreaOpenTest, UnknownOrEmptyIdsOpenNothing) {
  for (const char* id : {"", "XNET", "?"}) {
    SCOPED_TRACE(id);
    MessageBasePtr base;
    EXPECT_FALSE(open_message_base(id, base));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(last_area_error(), kStatusBadAreaId);
    EXPECT_FALSE(open_or_create_message_base(id, base));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(last_area_error(), kStatusBadAreaId);
  }
}

TEST_F(AreaOpenTest, OpenMissingAreaGivesTheFormatStatusAndNoObject) {
  const std::string missing = dir_.file("MISSING");
  struct Case {
    std::string id;
    std::int32_t status;
  };
  const Case cases[] = {
      {"M" + missing, 4096},
      {"J" + missing + "/AREA", 0x2000},
      {"S" + missing + "/AREA", 12288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    MessageBasePtr base;
    EXPECT_FALSE(open_message_base(c.id, base));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(last_area_error(), c.status);
    EXPECT_FALSE(test::path_exists(missing));

    succeed_once();
    EXPECT_EQ(last_area_error(), kStatusBadAreaId);
  }
}

TEST_F(AreaOpenTest, OpenExistingAreaUsesThePathWithoutTheLetter) {
  const std::string net = dir_.file("NET");
  test::make_dirs(net);
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base("m" + ShortString(net), base));
  EXPECT_STREQ(format_of(base.get()), "msg");
  EXPECT_TRUE(base->is_open());
  EXPECT_EQ(base->get_path(), ShortString(net + "\\"));
  EXPECT_EQ(last_area_error(), kStatusBadAreaId);
  EXPECT_TRUE(close_message_base(base));
  EXPECT_EQ(base, nullptr);
}

TEST_F(AreaOpenTest, OpenOrCreateMakesTheAreaOfTheKind) {
  struct Case {
    const char* letter;
    const char* name;  // what follows "<dir>/SUB/"
    const char* format;
    const char* path_tail;            // get_path afterwards, behind "<dir>/SUB/"
    std::vector<std::string> files;  // what appears in <dir>/SUB
  };
  const Case cases[] = {
      // What is made is named in lower case, found under the capitals.
      {"*", "NETMAIL", "msg", "NETMAIL\\", {"netmail"}},
      {"J", "NET", "jam", "NET.", {"net.jdt", "net.jdx", "net.jhr", "net.jlr"}},
      {"s", "NET", "squish", "NET.", {"net.sqd", "net.sqi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    test::TempDir area_dir;
    const std::string sub = area_dir.file("SUB");
    const ShortString id = c.letter + ShortString(sub + "/" + c.name);
    MessageBasePtr base;
    ASSERT_TRUE(open_or_create_message_base(id, base));
    EXPECT_STREQ(format_of(base.get()), c.format);
    EXPECT_TRUE(base->is_open());
    EXPECT_EQ(base->get_path(), ShortString(sub + "/" + c.path_tail));
    EXPECT_EQ(last_area_error(), kStatusBadAreaId);
    EXPECT_TRUE(close_message_base(base));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(test::list_dir(area_dir.file("sub")), c.files);

    // The second time the area is opened as it is.
    ASSERT_TRUE(open_message_base(id, base));
    EXPECT_TRUE(close_message_base(base));
    ASSERT_TRUE(open_or_create_message_base(id, base));
    EXPECT_TRUE(close_message_base(base));
    EXPECT_EQ(test::list_dir(area_dir.file("sub")), c.files);
  }
}

TEST_F(AreaOpenTest, BlankAfterTheLetterIsPartOfThePath) {
  test::ScopedCwd cwd(dir_.path());
  MessageBasePtr base;
  ASSERT_TRUE(open_or_create_message_base("S NAME", base));
  EXPECT_STREQ(format_of(base.get()), "squish");
  EXPECT_EQ(base->get_path(), " NAME.");
  EXPECT_TRUE(close_message_base(base));
  EXPECT_EQ(test::list_dir(dir_.path()), (std::vector<std::string>{" name.sqd", " name.sqi"}));
}

TEST_F(AreaOpenTest, PresentButUnopenableAreaIsNeverCreatedOver) {
  // Directories stand where the data files belong: the files are "there",
  // but none of them opens as a file.
  struct Case {
    const char* letter;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"J", {"AREA.JDT", "AREA.JDX", "AREA.JHR", "AREA.JLR"}},
      {"S", {"AREA.SQD", "AREA.SQI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    test::TempDir area_dir;
    for (const std::string& n : c.names) test::make_dirs(area_dir.file(n));

    MessageBasePtr base;
    EXPECT_FALSE(open_or_create_message_base(c.letter + ShortString(area_dir.file("AREA")), base));
    EXPECT_EQ(last_area_error(), kStatusPresentButUnopenable);
    ASSERT_NE(base, nullptr);  // left for the caller to release
    EXPECT_FALSE(base->is_open());
    EXPECT_TRUE(close_message_base(base));
    EXPECT_EQ(base, nullptr);

    EXPECT_EQ(test::list_dir(area_dir.path()), c.names);
    for (const std::string& n : c.names) EXPECT_TRUE(test::list_dir(area_dir.file(n)).empty()) << n;
  }
}

// Two runs make one missing area at the same moment: the other run makes
// each file of it (and stores a message) right before this one would make
// that file. Nothing the other run made is emptied or written over: this
// run takes the area as it finds it, and both messages are in it.
TEST_F(AreaOpenTest, AnAreaMadeByAnotherRunMeanwhileIsTakenAsFound) {
  struct Case {
    const char* id;
    std::vector<std::string> files;  // each made by the other run first, in turn
  };
  const Case cases[] = {
      {"J\\NET\\AREA", {"\\NET\\AREA.JHR", "\\NET\\AREA.JDX", "\\NET\\AREA.JDT", "\\NET\\AREA.JLR"}},
      {"S\\NET\\AREA", {"\\NET\\AREA.SQD", "\\NET\\AREA.SQI"}},
      {"M\\NET\\AREA", {"\\NET\\AREA\\1.QVT"}},
  };
  auto store = [](MessageBase& base, const char* to) {
    base.set_area_class(kClassNetmail);
    ASSERT_TRUE(base.create_message());
    base.set_to_name(to);
    base.write_line(to);
    ASSERT_TRUE(base.write_message());
    base.close_message();
  };
  for (const Case& c : cases) {
    for (const std::string& file : c.files) {
      SCOPED_TRACE(std::string(c.id) + ", the other run makes " + file + " first");
      MemoryFiles files;
      platform::set_env(&files);
      // The hook is taken by each creation it sees; it sets itself again
      // until the file of this case is made.
      std::function<void(std::string_view)> other_run = [&](std::string_view path) {
        // The names are made in lower case on POSIX.
        if (test::lower_ascii(std::string(path)) != test::lower_ascii(file)) {
          files.before_create = other_run;
          return;
        }
        MessageBasePtr other;
        ASSERT_TRUE(open_or_create_message_base(ShortString(c.id), other));
        store(*other, "Other");
        close_message_base(other);
      };
      files.before_create = other_run;

      MessageBasePtr base;
      ASSERT_TRUE(open_or_create_message_base(ShortString(c.id), base)) << last_area_error();
      store(*base, "This");
      close_message_base(base);
      EXPECT_FALSE(files.before_create) << "the other run never came";

      ASSERT_TRUE(open_message_base(ShortString(c.id), base));
      std::vector<std::string> names;
      for (base->seek_from(1); base->has_current(); base->seek_next()) {
        ASSERT_TRUE(base->read_message());
        ShortString to;
        base->get_to_name(to);
        names.push_back(to.str());
        base->close_message();
      }
      close_message_base(base);
      EXPECT_EQ(names, (std::vector<std::string>{"Other", "This"}));
      platform::set_env(nullptr);
    }
  }
}

TEST_F(AreaOpenTest, FailedCreationGivesTheFormatStatus) {
  // The area's directory would have to be made where a plain file is.
  const std::string blocker = dir_.file("FILE");
  test::write_file(blocker, "x");
  struct Case {
    const char* letter;
    std::int32_t status;
  };
  const Case cases[] = {{"J", 0x200A}, {"S", 12297}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    MessageBasePtr base;
    EXPECT_FALSE(open_or_create_message_base(c.letter + ShortString(blocker + "/AREA"), base));
    EXPECT_EQ(last_area_error(), c.status);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->is_open());
    EXPECT_TRUE(dispose_message_base(base));
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(test::read_file(blocker), "x");
  }
}

TEST_F(AreaOpenTest, ClosingAndDisposingNoneGiveFalse) {
  MessageBasePtr base;
  EXPECT_FALSE(close_message_base(base));
  EXPECT_FALSE(dispose_message_base(base));
  EXPECT_EQ(base, nullptr);

  ASSERT_TRUE(make_message_base("MNET", base));
  EXPECT_TRUE(dispose_message_base(base));
  EXPECT_EQ(base, nullptr);
  EXPECT_FALSE(dispose_message_base(base));

  // Closing an object that never opened an area is harmless.
  ASSERT_TRUE(make_message_base("JNET", base));
  EXPECT_TRUE(close_message_base(base));
  EXPECT_EQ(base, nullptr);
  EXPECT_FALSE(close_message_base(base));
  EXPECT_TRUE(test::list_dir(dir_.path()).empty());
}

TEST_F(AreaOpenTest, CloseClosesTheAreaThenDestroysDisposeOnlyDestroys) {
  std::vector<std::string> log;
  MessageBasePtr base(new RecordingBase(&log));
  EXPECT_TRUE(close_message_base(base));
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"close_area", "destroy(true)"}));

  log.clear();
  base.reset(new RecordingBase(&log));
  EXPECT_TRUE(dispose_message_base(base));
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"destroy(true)"}));
}

}  // namespace
}  // namespace qv
