#include "msgbase/msgdir/msgdir_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv {
namespace {

// What the listing of "*.MSG" may give: a message file's name is the
// number (1 to 65535, no leading zero or blank) and ".MSG" in any case.
TEST(MsgDirNames, EachListedNameIsAMessageANumberOutsideTheRangeALookAlikeOrNone) {
  struct Case {
    const char* name;
    MsgFileName kind;
    std::int32_t number;
  } cases[] = {
      {"1.MSG", MsgFileName::message, 1},
      {"12.msg", MsgFileName::message, 12},
      {"7.Msg", MsgFileName::message, 7},
      {"65535.MSG", MsgFileName::message, 65535},
      {"65536.MSG", MsgFileName::out_of_range, 0},
      {"70000.MSG", MsgFileName::out_of_range, 0},
      {"0.MSG", MsgFileName::out_of_range, 0},
      {"99999999999999.MSG", MsgFileName::out_of_range, 0},
      {"$10.MSG", MsgFileName::look_alike, 0},
      {" 7.MSG", MsgFileName::look_alike, 0},
      {"+7.MSG", MsgFileName::look_alike, 0},
      {"9.MSG.MSG", MsgFileName::look_alike, 0},
      {"07.MSG", MsgFileName::look_alike, 0},
      {"00070000.MSG", MsgFileName::look_alike, 0},
      {"12.MSGX", MsgFileName::look_alike, 0},
      {"README.MSG", MsgFileName::other, 0},
      {".MSG", MsgFileName::other, 0},
      {"-5.MSG", MsgFileName::look_alike, 0},
      {"1A.MSG", MsgFileName::other, 0},
  };
  for (const Case& c : cases) {
    std::int32_t number = -1;
    EXPECT_EQ(classify_msg_file_name(c.name, number), c.kind) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
}

}  // namespace
}  // namespace qv
