// The keys that decide whether two destination ids name one area.
#include "mover/destinations.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace qv {
namespace {

TEST(DestinationsTest, IdsNamingOneAreaShareAKey) {
  const std::string here = platform::full_path("SYSOP");  // the working directory's SYSOP
  const ShortString key = Destinations::key_of("JSYSOP");
  for (const char* same : {"JSYSOP", "jsysop", "J.\\SYSOP", "JSUB\\..\\SYSOP", "J.\\\\SYSOP"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(Destinations::key_of(same), key);
  }
  EXPECT_EQ(Destinations::key_of(ShortString("J") + ShortString(here)), key);

  // Another kind or another path is another area; the *.MSG letters are one kind.
  EXPECT_NE(Destinations::key_of("SSYSOP"), key);
  EXPECT_NE(Destinations::key_of("JSYSOP2"), key);
  EXPECT_EQ(Destinations::key_of("MOUT\\"), Destinations::key_of("FOUT"));
  EXPECT_EQ(Destinations::key_of("*OUT"), Destinations::key_of("mOUT"));
  // What names no area stays as it is.
  EXPECT_EQ(Destinations::key_of("XOUT"), ShortString("XOUT"));
  EXPECT_EQ(Destinations::key_of(""), ShortString(""));
  EXPECT_EQ(Destinations::key_of("J"), ShortString("J"));
}

}  // namespace
}  // namespace qv
