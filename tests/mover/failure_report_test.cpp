#include "mover/failure_report.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(FailureReport, UnreadableMessageNamesNumberAreaAndStatus) {
  EXPECT_EQ(unreadable_message_text("MC:\\FIDO\\NETMAIL", 3, 4098),
            "Cannot read message 3 of MC:\\FIDO\\NETMAIL, status 4098");
  // The longest identifier is cut, not the status: the whole log entry
  // ("? ", the stamp, the tag and a blank in front) stays within 255.
  const std::string longest = "J" + std::string(254, 'P');
  const ShortString id(longest);
  const ShortString text = unreadable_message_text(id, 2147483647, 8199);
  EXPECT_TRUE(text.view().ends_with("PPP, status 8199")) << text.str();
  EXPECT_TRUE(text.view().starts_with("Cannot read message 2147483647 of JPPP")) << text.str();
  EXPECT_EQ(text.size() + 2 + 18 + 1 + std::string_view(kShortTag).size() + 1, 255u);
}

// The entry that names a picked message: area, number, both ends with
// their addresses, subject and MSGID on one line of the log.
TEST(FailureReport, PickedMessageEntryNamesTheMessageAndFitsTheLine) {
  const FidoAddress hans{2, 5020, 100, 0}, sysop{2, 5020, 1, 7};
  EXPECT_EQ(picked_message_text("M/srv/in", 12, "Hans Muster", hans, "Sysop", sysop, "Re: ping",
                                "2:5020/100 6a0b1c01"),
            "Message 12 of M/srv/in: from Hans Muster (2:5020/100) to Sysop (2:5020/1.7), subject "
            "\"Re: ping\", MSGID 2:5020/100 6a0b1c01");
  EXPECT_EQ(picked_message_text("M/srv/in", 1, "A", hans, "B", sysop, "", ""),
            "Message 1 of M/srv/in: from A (2:5020/100) to B (2:5020/1.7), subject \"\", no MSGID");
  // Control bytes (a name or subject cannot break the line) show as '?'.
  EXPECT_EQ(picked_message_text("M/x", 1, "A\rB", hans, "C", sysop, "s\x01t\n", "1:2/3 abc"),
            "Message 1 of M/x: from A?B (2:5020/100) to C (2:5020/1.7), subject \"s?t?\", MSGID "
            "1:2/3 abc");
  // A long subject is cut so that the MSGID stays, and the whole entry
  // ("# ", the stamp, the tag and a blank in front) is at most 255 bytes.
  const ShortString text = picked_message_text("M/srv/ftn/netmail", 7, std::string(36, 'F'), hans,
                                               std::string(36, 'T'), sysop, std::string(72, 'S'),
                                               "2:5020/100.4@fidonet 6a0b1c01");
  EXPECT_TRUE(text.view().ends_with("SSS\", MSGID 2:5020/100.4@fidonet 6a0b1c01")) << text.str();
  EXPECT_EQ(text.size(), entry_text_room());
  EXPECT_EQ(text.size() + 2 + 18 + 1 + std::string_view(kShortTag).size() + 1, 255u);
  // Even a head too long for the line leaves a line of at most 255.
  const ShortString huge = picked_message_text("M" + std::string(200, 'p'), 7, std::string(36, 'F'),
                                               hans, std::string(36, 'T'), sysop, "subject", "id");
  EXPECT_EQ(huge.size(), entry_text_room());
}

}  // namespace
}  // namespace qv
