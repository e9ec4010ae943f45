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

}  // namespace
}  // namespace qv
