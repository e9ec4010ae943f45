/*
 * Pins down the text helpers with tables of inputs and expected results, mostly one test per
 * helper or related pair. Results are compared through str() where the helper returns a short
 * string, and SCOPED_TRACE names the table row in a failure. The cases centre on edges: empty
 * text, bytes above 127, the limits of 32-bit integers and strings already 255 characters long.
 * Only the file look-up test touches the disk, in a temporary directory that it removes at the
 * end.
 */
#include "support/strings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace qv {
namespace {

// Each occurrence of the given character becomes a blank and the text ends before the first
// semicolon. Nothing is trimmed: "no comment " keeps its last blank.
TEST(StringsTest, StripCommentCutsAtSemicolonAndBlanksTheChar) {
  struct Case {
    char c;
    const char* in;
    const char* out;
  } cases[] = {
      {'\t', "TO A;B,C", "TO A"},
      {'\t', "TO\tA\tB;x\ty", "TO A B"},
      {'\t', "NETMAIL\tJC:\\MAIL\\NET", "NETMAIL JC:\\MAIL\\NET"},
      {'\t', ";whole line", ""},
      {'\t', "", ""},
      {'X', "AXBXC;X", "A B C"},
      {'\t', "no comment ", "no comment "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(strip_comment(k.c, k.in).str(), k.out);
  }
}

// The rows sit on both sides of each range that changes. Codes 160 to 175 drop by 32 (175 gives
// 143), 224 to 239 drop by 80 (224 gives 144), and 241 gives 240. Neighbours such as 159, 176, 223
// and 242 stay as they are.
TEST(StringsTest, UpcaseCharCoversLatinAndCodePage866) {
  struct Case {
    int in;
    int out;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'`', '`'}, {'{', '{'}, {'A', 'A'}, {'0', '0'},
      {0, 0},     {127, 127}, {128, 128}, {159, 159}, {160, 128}, {175, 143}, {176, 176},
      {223, 223}, {224, 144}, {239, 159}, {240, 240}, {241, 240}, {242, 242}, {255, 255},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(upcase_char(static_cast<std::uint8_t>(k.in)), k.out);
  }
}

TEST(StringsTest, UpperCaseMapsEveryByte) {
  EXPECT_EQ(upper_case("abc\xA0\xAF\xE0\xEF\xF1z1 \x80").str(), "ABC\x80\x8F\x90\x9F\xF0Z1 \x80");
  EXPECT_EQ(upper_case("").str(), "");
  ShortString long_text(255, 'q');
  EXPECT_EQ(upper_case(long_text).str(), std::string(255, 'Q'));
}

// Tabs are not blanks here, and they also stop the trimming: " \t x" loses only its first blank.
TEST(StringsTest, TrimRemovesOnlyBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\tA\t", "\tA\t"}, {"x", "x"}, {" \t x", "\t x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(trim(k.in).str(), k.out);
  }
}

// Words count from 1, and a run of delimiters, leading ones included, separates like a single one.
// Any character of the delimiter string separates, so "2:5020//7" with ":/" holds the words 2,
// 5020 and 7. Word 0 or a word past the last gives an empty string.
TEST(StringsTest, ExtractWordSkipsRunsOfDelimiters) {
  struct Case {
    int n;
    const char* in;
    const char* delimiters;
    const char* out;
  } cases[] = {
      {1, ",A,B", ",", "A"},
      {2, ",A,B", ",", "B"},
      {3, ",A,B", ",", ""},
      {1, "", ",", ""},
      {1, ",,,", ",", ""},
      {0, "A", ",", ""},
      {2, "2:5020//7", ":/", "5020"},
      {3, "2:5020//7", ":/", "7"},
      {2, "\x01MSGID:  2:5020/1.3@fidonet 1a2b3c4d", " ", "2:5020/1.3@fidonet"},
      {3, "\x01MSGID:  2:5020/1.3@fidonet 1a2b3c4d", " ", "1a2b3c4d"},
      {1, "SYSOP, C:\\MAIL", ",", "SYSOP"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.in) + " #" + std::to_string(k.n));
    EXPECT_EQ(extract_word(k.n, k.in, k.delimiters).str(), k.out);
  }
}

// Unlike extract_word, each occurrence counts by itself: after the first comma of ",,X" comes
// ",X". Too few occurrences give an empty string, the same answer as when nothing follows the nth
// one.
TEST(StringsTest, TextAfterNthOccurrence) {
  struct Case {
    char c;
    int n;
    const char* in;
    const char* out;
  } cases[] = {
      {',', 1, "A,B,C", "B,C"}, {',', 2, "A,B,C", "C"}, {',', 3, "A,B,C", ""},
      {',', 1, "ABC", ""},      {',', 1, "A,", ""},     {',', 1, ",,X", ",X"},
      {',', 1, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.in) + " #" + std::to_string(k.n));
    EXPECT_EQ(text_after(k.c, k.n, k.in).str(), k.out);
  }
}

TEST(StringsTest, HexHasFixedWidthAndUpperCaseDigits) {
  EXPECT_EQ(hex16(0).str(), "0000");
  EXPECT_EQ(hex16(0x00F0).str(), "00F0");
  EXPECT_EQ(hex16(0xABCD).str(), "ABCD");
  EXPECT_EQ(hex32(3).str(), "00000003");
  EXPECT_EQ(hex32(0x0012ABCD).str(), "0012ABCD");
  EXPECT_EQ(hex32(0xDEADBEEF).str(), "DEADBEEF");
  EXPECT_EQ(hex32(0x10000).str(), "00010000");
}

// The sign must not count as a digit when the commas are placed, or -999 would become "-,999". The
// lowest value is a case of its own because its positive counterpart does not fit in 32 bits.
TEST(StringsTest, IntToTextAndWithThousands) {
  struct Case {
    std::int32_t value;
    const char* plain;
    const char* grouped;
  } cases[] = {
      {0, "0", "0"},
      {42, "42", "42"},
      {-7, "-7", "-7"},
      {999, "999", "999"},
      {1000, "1000", "1,000"},
      {-1000, "-1000", "-1,000"},
      {-999, "-999", "-999"},
      {-100000, "-100000", "-100,000"},
      {1234567, "1234567", "1,234,567"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647", "2,147,483,647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648", "-2,147,483,648"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.plain);
    EXPECT_EQ(int_to_text(k.value).str(), k.plain);
    EXPECT_EQ(with_thousands(k.value).str(), k.grouped);
  }
}

// Text that is not wholly a number gives 0, so a caller cannot tell it from a real zero. Leading
// blanks are accepted but trailing ones are not, and $ after an optional sign starts a hexadecimal
// number. The range is checked with the sign applied: "$80000000" is too large, while "-$80000000"
// is the lowest value.
TEST(StringsTest, ParseIntAcceptsOnlyAWholeNumber) {
  struct Case {
    const char* in;
    std::int32_t out;
  } cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+5", 5},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"   42", 42},
      {"007", 7},
      {"12abc", 0},
      {"42 ", 0},
      {"1.5", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"$G1", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"-$80000000", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("\"") + k.in + "\"");
    EXPECT_EQ(parse_int(k.in), k.out);
  }
}

TEST(StringsTest, AddBackslash) {
  EXPECT_EQ(add_backslash("C:\\FIDO").str(), "C:\\FIDO\\");
  EXPECT_EQ(add_backslash("C:\\FIDO\\").str(), "C:\\FIDO\\");
  // An empty path stays empty, since a lone backslash would turn it into the root directory.
  EXPECT_EQ(add_backslash("").str(), "");
  // A full string has no room for the backslash and keeps its 255 characters.
  EXPECT_EQ(add_backslash(ShortString(255, 'A')).size(), 255u);
}

TEST(StringsTest, TwoDigitsAndShortYear) {
  EXPECT_EQ(two_digits(4).str(), "04");
  EXPECT_EQ(two_digits(0).str(), "00");
  EXPECT_EQ(two_digits(23).str(), "23");
  // Longer numbers keep their first two digits, not their last: 2024 gives "20". Use short_year
  // for the end of a year.
  EXPECT_EQ(two_digits(100).str(), "10");
  EXPECT_EQ(two_digits(2024).str(), "20");
  EXPECT_EQ(short_year(1999), 99);
  EXPECT_EQ(short_year(1980), 80);
  EXPECT_EQ(short_year(2000), 0);
  EXPECT_EQ(short_year(2024), 24);
}

TEST(StringsTest, PadLeft) {
  EXPECT_EQ(pad_left("2", 3, '0').str(), "002");
  EXPECT_EQ(pad_left("217", 3, '0').str(), "217");
  EXPECT_EQ(pad_left("1234", 3, '0').str(), "1234");
  EXPECT_EQ(pad_left("", 2, 'x').str(), "xx");
  EXPECT_EQ(pad_left("a", 0, 'x').str(), "a");
  EXPECT_EQ(pad_left("a", -4, 'x').str(), "a");
  // The result stops at 255 characters by taking fewer pad characters, so the text itself
  // survives: 254 blanks and the "a".
  ShortString wide = pad_left("a", 300, ' ');
  EXPECT_EQ(wide.size(), 255u);
  EXPECT_EQ(wide.str(), std::string(254, ' ') + "a");
}

TEST(StringsTest, FileExistsSeesFilesAndDirectories) {
  char pattern[] = "/tmp/qv_strings_XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directory(dir + "/SUB");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // look-ups.
  std::ofstream(dir + "/AREA.MSG") << "x";

  EXPECT_TRUE(file_exists(dir + "/AREA.MSG"));
  EXPECT_TRUE(file_exists(dir + "/SUB"));
  EXPECT_TRUE(file_exists(dir));
  EXPECT_FALSE(file_exists(dir + "/MISSING.MSG"));
  EXPECT_FALSE(file_exists(dir + "/NODIR/AREA.MSG"));
  platform::take_io_result();  // the failed look-ups leave a pending result

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
