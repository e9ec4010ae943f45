// BOUNCE: the reply's fields and text as built, the address it comes from,
// and the message as each format stores it, read back field by field.
#include "mover/bounce_message.h"

#include <gtest/gtest.h>

#include "msgbase/area_open.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

// The message being answered. Its sender is a point (2:5020/100.7) and its subject holds a
// carriage return, so the tests can tell the reply's own subject, which keeps the \r, from the
// quoted one, which shows a space in its place.
PercentValues original() {
  PercentValues v;
  v.from_name = "John Doe";
  v.to_name = "No Body";
  v.subject = "hello\rthere";
  v.orig_address = {2, 5020, 100, 7};
  v.dest_address = {2, 5020, 1, 0};
  v.written = MsgDateTime{9, 5, 7, 0, 3, 2, 2026};
  v.area_id = "MIN";
  v.number = 4;
  return v;
}

// The reply's own time, set well apart from the original's 3 February 2026, 09:05:07, so that a
// mix-up shows: this one becomes the written date, the other is only quoted.
const MsgDateTime kNow{18, 30, 0, 0, 25, 12, 2026};

TEST(Bounce, FieldsAndTextAsBuilt) {
  // Zone 1 stands first and zone 2 comes twice: for a sender in zone 2 the answer must be
  // 2:5020/1, neither the first entry nor the later 2:5020/2.
  const std::vector<FidoAddress> own = {{1, 1, 1, 0}, {2, 5020, 1, 0}, {2, 5020, 2, 0}};
  const NewMessage b =
      build_bounce("No user %t here, sorry %f", original(), "MSGID: 2:5020/100.7 1a2b3c4d", own,
                   "0000abcd", kNow);
  EXPECT_EQ(b.from_name, "Quorvel");
  EXPECT_EQ(b.to_name, "John Doe");
  EXPECT_EQ(b.subject, "Undeliverable: hello\rthere");
  EXPECT_EQ(b.orig_address, (FidoAddress{2, 5020, 1, 0}));  // the sender's zone
  EXPECT_EQ(b.dest_address, (FidoAddress{2, 5020, 100, 7}));
  EXPECT_EQ(b.written, kNow);
  EXPECT_EQ(b.attributes, kAttrPrivate | kAttrLocal);
  // REPLY repeats the original's MSGID value. INTL gives destination before origin, both without
  // points, so the sender's point 7 goes into TOPT; the reply's own point is 0 and no FMPT
  // appears.
  EXPECT_EQ(b.text,
            "\x01MSGID: 2:5020/1 0000abcd\r"
            "\x01REPLY: 2:5020/100.7 1a2b3c4d\r"
            "\x01INTL 2:5020/100 2:5020/1\r"
            "\x01TOPT 7\r"
            "No user No Body here, sorry John Doe\r"
            "\r"
            "> From: John Doe, 2:5020/100.7\r"
            "> To: No Body, 2:5020/1\r"
            "> Subject: hello there\r"
            "> Date: 03 Feb 26 09:05:07\r"
            "> MSGID: 2:5020/100.7 1a2b3c4d\r");
}

TEST(Bounce, AddressOfTheReply) {
  const std::vector<FidoAddress> own = {{2, 5020, 1, 0}, {1, 100, 5, 2}};
  EXPECT_EQ(reply_address(own, {1, 200, 3, 0}), (FidoAddress{1, 100, 5, 2}));
  // No own address is in zone 3, so the first one listed is taken.
  EXPECT_EQ(reply_address(own, {3, 1, 1, 0}), (FidoAddress{2, 5020, 1, 0}));
  EXPECT_EQ(reply_address({}, {3, 1, 1, 0}), (FidoAddress{}));
  // Without MSGID: no REPLY line and no quoted MSGID; a point sender gives FMPT.
  PercentValues v = original();
  v.orig_address = {1, 200, 3, 0};
  const NewMessage b = build_bounce("x", v, "", own, "00000001", kNow);
  // The literal is split before FMPT because F is a hex digit: unsplit, \x01F would be read as the
  // one character 0x1F.
  EXPECT_EQ(b.text,
            "\x01MSGID: 1:100/5.2 00000001\r"
            "\x01INTL 1:200/3 1:100/5\r"
            "\x01" "FMPT 2\r"
            "x\r\r"
            "> From: John Doe, 1:200/3\r"
            "> To: No Body, 2:5020/1\r"
            "> Subject: hello there\r"
            "> Date: 03 Feb 26 09:05:07\r");
}

TEST(Bounce, StoredInEveryFormatAsBuilt) {
  const std::vector<FidoAddress> own = {{2, 5020, 1, 0}};
  const NewMessage b =
      build_bounce("Bounced", original(), "MSGID: 2:5020/100.7 1a2b3c4d", own, "0000abcd", kNow);
  // Each id is a format letter and a relative path, so the area is created from inside the
  // temporary directory. The inner block closes it before read_all reads it back.
  for (const char* id : {"MOUT", "SOUT", "JOUT"}) {
    test::TempDir dir;
    {
      platform::set_env(nullptr);
      test::ScopedCwd in(dir.path());
      MessageBasePtr area;
      ASSERT_TRUE(open_or_create_message_base(id, area)) << id;
      EXPECT_TRUE(write_new_message(*area, b)) << id;
      close_message_base(area);
    }
    const std::vector<test::AreaMessage> got = test::read_all(dir.path(), id);
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(got[0].from, "Quorvel") << id;
    EXPECT_EQ(got[0].to, "John Doe") << id;
    EXPECT_EQ(got[0].subject, "Undeliverable: hello\rthere") << id;
    EXPECT_EQ(got[0].orig, (FidoAddress{2, 5020, 1, 0})) << id;
    EXPECT_EQ(got[0].dest, (FidoAddress{2, 5020, 100, 7})) << id;
    EXPECT_EQ(got[0].written, kNow) << id;
    EXPECT_EQ(test::codes_of(got[0].attributes), kAttrPrivate | kAttrLocal) << id;
    EXPECT_EQ(got[0].text, b.text) << id;
  }
}

}  // namespace
}  // namespace qv
