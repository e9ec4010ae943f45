#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace qv::platform {
namespace {

TEST(NewNamePath, LastComponentInLowerCaseOrInTheCaseOfTheFilesItGoesWith) {
  const struct {
    const char* path;
    const char* like;
    const char* made;
  } cases[] = {
      // Nothing to go with: lower case, letters A to Z only.
      {"\\VAR\\SPOOL\\FIDO\\SYSOP.JHR", "", "\\VAR\\SPOOL\\FIDO\\sysop.jhr"},
      {"/VAR/LOG/QUORVEL.LOG", "", "/VAR/LOG/quorvel.log"},
      {"OUT\\12.MSG", "", "OUT\\12.msg"},
      {"NEWDIR", "", "newdir"},
      {"\\MAIL\\\x8F\xE0\xA8\x8C.JHR", "", "\\MAIL\\\x8F\xE0\xA8\x8C.jhr"},
      // A file of an area named in capitals, or as another tool names it.
      {"\\MAIL\\SYSOP.JLR", "SYSOP.JHR", "\\MAIL\\SYSOP.JLR"},
      {"\\MAIL\\SYSOP.JLR", "SYSOP.jhr", "\\MAIL\\SYSOP.jlr"},
      {"\\MAIL\\SYSOP.JLR", "Sysop.Jhr", "\\MAIL\\Sysop.jlr"},
      {"\\MAIL\\SYSOP.SQI", "sysop.sqd", "\\MAIL\\sysop.sqi"},
      // A message file beside the area's others: only the extension has letters.
      {"\\NET\\3.MSG", "2.msg", "\\NET\\3.msg"},
      {"\\NET\\3.MSG", "12.MSG", "\\NET\\3.MSG"},
      // A directory named like an area's base path takes its spelling.
      {"\\MAIL\\SYSOP", "SYSOP.JHR", "\\MAIL\\SYSOP"},
      {"\\MAIL\\NETMAIL", "NETMAIL.jhr", "\\MAIL\\NETMAIL"},
      {"\\MAIL\\SYSOP", "sysop.jhr", "\\MAIL\\sysop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_name_path(c.path, c.like), c.made) << c.path << " like " << c.like;
  }
}

}  // namespace
}  // namespace qv::platform
