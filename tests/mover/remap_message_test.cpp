// REMAP: the readdressed copy of a message in each format, read back field
// by field: new recipient, INTL and TOPT naming it, MSGID and body kept,
// the attribute sent gone.
#include "mover/remap_message.h"

#include <gtest/gtest.h>

#include "msgbase/area_open.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

// A fresh Action keeps both name and address, so the first call returns what was passed in. Once
// both are replaced, the new name is cut to 36 bytes: of 40 letters N, 36 remain.
TEST(Remap, TargetKeepsWhatTheRuleLeavesOut) {
  Action a;
  a.kind = ActionKind::remap;
  const FidoAddress dest{2, 5020, 1, 0};
  Readdress r = remap_target(a, "Old Name", dest);
  EXPECT_EQ(r.to_name, "Old Name");
  EXPECT_EQ(r.dest_address, dest);
  a.keep_name = false;
  a.name = std::string(40, 'N');
  a.keep_address = false;
  a.address = {1, 2, 3, 4};
  r = remap_target(a, "Old Name", dest);
  EXPECT_EQ(r.to_name, ShortString(std::string(36, 'N')));
  EXPECT_EQ(r.dest_address, (FidoAddress{1, 2, 3, 4}));
}

// INTL carries no points, so for the target 1:100/5.9 it names 1:100/5 and the 9 goes into TOPT.
// For a target with point 0 the old TOPT 3 has to go, or the copy would still be addressed to
// point 3.
TEST(Remap, ReadAgainFromEveryFormat) {
  struct Case {
    FidoAddress target;
    std::string text_after;
  };
  const std::string body = "Hello\rSEEN-BY: 5020/1\r";
  const Case cases[] = {
      {{2, 5020, 1, 0},  // TOPT dropped
       "\x01MSGID: 2:5020/100 0000beef\r\x01INTL 2:5020/1 2:5020/100\r" + body},
      {{1, 100, 5, 9},
       "\x01MSGID: 2:5020/100 0000beef\r\x01INTL 1:100/5 2:5020/100\r\x01TOPT 9\r" + body},
  };
  for (const char* kind : {"M", "S", "J"}) {
    for (const Case& c : cases) {
      test::TempDir dir;
      test::AreaMessage m = test::netmail("Old Name", "0000beef");
      m.dest = {2, 5030, 7, 3};
      m.text = "\x01MSGID: 2:5020/100 0000beef\r\x01INTL 2:5030/7 2:5020/100\r\x01TOPT 3\r" + body;
      const std::string in = std::string(kind) + "IN";
      const std::string out = std::string(kind) + "OUT";
      test::write_messages(dir.path(), in, {m});
      {
        platform::set_env(nullptr);
        // The area names are relative, so the temporary directory has to be the current one while
        // the areas are opened.
        test::ScopedCwd cwd(dir.path());
        MessageBasePtr src, dst;
        ASSERT_TRUE(open_message_base(ShortString(in), src));
        src->set_area_class(kClassNetmail);
        src->seek_from(1);
        ASSERT_TRUE(src->read_message());
        // The copy is made while the source message is open and written after its base is closed,
        // so it must hold everything it needs by itself.
        const NewMessage copy = remapped_message(*src, Readdress{"New Name", c.target});
        src->close_message();
        close_message_base(src);
        ASSERT_TRUE(open_or_create_message_base(ShortString(out), dst));
        EXPECT_TRUE(write_new_message(*dst, copy));
        close_message_base(dst);
      }
      const std::vector<test::AreaMessage> got = test::read_all(dir.path(), out);
      ASSERT_EQ(got.size(), 1u) << kind;
      // Starting from the original and changing just four fields makes the comparison also prove
      // that the sender, subject and other attributes came through unchanged.
      test::AreaMessage expected = m;
      expected.to = "New Name";
      expected.dest = c.target;
      expected.attributes[3] = false;  // sent
      expected.text = c.text_after;
      EXPECT_EQ(got[0], expected) << kind;
    }
  }
}

}  // namespace
}  // namespace qv
