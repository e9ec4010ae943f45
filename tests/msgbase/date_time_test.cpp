/*
 * Pins down the conversions between broken-down dates and day numbers, Unix seconds, packed DOS
 * stamps, month names and message serials. Nearly all the tests compare fixed inputs with fixed
 * results, and where a conversion has an inverse they run it back as well. Outputs often start
 * from junk values, so a field left unwritten shows up as a mismatch. The tests share no changing
 * state of their own, but the last two read the real clock and therefore check order and ranges
 * instead of exact values.
 */
#include "msgbase/date_time.h"

#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Takes plain ints so that the tables need no casts. Each value is cut to 16 bits, so 65535 is the
// largest that arrives unchanged.
MsgDateTime make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int hundredths = 0) {
  MsgDateTime dt;
  dt.year = static_cast<std::uint16_t>(year);
  dt.month = static_cast<std::uint16_t>(month);
  dt.day = static_cast<std::uint16_t>(day);
  dt.hour = static_cast<std::uint16_t>(hour);
  dt.minute = static_cast<std::uint16_t>(minute);
  dt.second = static_cast<std::uint16_t>(second);
  dt.hundredths = static_cast<std::uint16_t>(hundredths);
  return dt;
}

// The buffer holds the widest output: seven fields of up to five digits, six separators and the
// terminator make 42 characters.
std::string show(const MsgDateTime& dt) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%02u", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second, dt.hundredths);
  return text;
}

// Fields set to values no conversion produces, to see that every one is
// written.
const MsgDateTime kJunk = make(9999, 99, 99, 99, 99, 99, 99);

TEST(DateTimeTest, DayNumberBothWays) {
  struct Case {
    int year, month, day;
    std::int32_t number;
  };
  // The rows sit on leap-day edges: 2000-02-29 and 2000-03-01 are neighbours, while 1900 has no
  // leap day, so its March 1 is 31 + 28 days after 2415021, giving 2415080.
  const Case cases[] = {
      {1970, 1, 1, 2440588},   {2000, 3, 1, 2451605}, {2000, 2, 29, 2451604},
      {2024, 2, 29, 2460370},  {1999, 12, 31, 2451544}, {1980, 1, 1, 2444240},
      {1900, 3, 1, 2415080},   {1600, 1, 1, 2305448},  {2038, 1, 19, 2465443},
  };
  for (const Case& c : cases) {
    MsgDateTime dt = make(c.year, c.month, c.day);
    SCOPED_TRACE(show(dt));
    EXPECT_EQ(day_number(dt), c.number);
    std::uint16_t year = 0, month = 0, day = 0;
    from_day_number(c.number, year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
}

TEST(DateTimeTest, DayNumbersWalkTheCalendarDayByDay) {
  // 1900-01-01 to 2100-01-01: every day number gives a date one day after
  // the previous one, and that date gives the number back.
  std::uint16_t prev_year = 1899, prev_month = 12, prev_day = 31;
  for (std::int32_t n = 2415021; n <= 2488070; ++n) {
    std::uint16_t year = 0, month = 0, day = 0;
    from_day_number(n, year, month, day);
    // The last two conditions do not look at which day the previous month ended on, so by
    // themselves they would accept a month that is too short. The way back through day_number
    // below adds a second check.
    bool next_in_month = year == prev_year && month == prev_month && day == prev_day + 1;
    bool next_month = year == prev_year && month == prev_month + 1 && day == 1;
    bool next_year = year == prev_year + 1 && month == 1 && day == 1 && prev_month == 12;
    // Stops at the first bad day, because the walk compares neighbours and one shift could
    // otherwise be reported tens of thousands of times.
    ASSERT_TRUE(next_in_month || next_month || next_year)
        << n << ": " << year << "-" << month << "-" << day;
    ASSERT_EQ(day_number(make(year, month, day)), n);
    prev_year = year;
    prev_month = month;
    prev_day = day;
  }
  EXPECT_EQ(prev_year, 2100);
}

TEST(DateTimeTest, DayNumberArithmeticWrapsAt32Bits) {
  // from_day_number works on 4 * (n - 1721119) in 32 bits, so numbers 2^30
  // apart give the same date, also at the ends of the range.
  struct Date {
    std::uint16_t year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
  };
  auto date_of = [](std::int32_t n) {
    Date d;
    from_day_number(n, d.year, d.month, d.day);
    return d;
  };
  // Four times 2^30 is 2^32, which vanishes in 32 bits, so a shift by this much leaves the date
  // alone.
  const std::int32_t quarter = 1 << 30;
  EXPECT_EQ(date_of(2440588 + quarter), (Date{1970, 1, 1}));
  EXPECT_EQ(date_of(2440588 - quarter), (Date{1970, 1, 1}));
  // INT32_MIN is two such steps below 0, just as INT32_MAX is two steps above -1.
  EXPECT_EQ(date_of(INT32_MIN), date_of(0));
  EXPECT_EQ(date_of(INT32_MIN), date_of(quarter));
  EXPECT_EQ(date_of(INT32_MAX), date_of(-1));

  // Division truncates toward zero: year 0, month 0 counts -365 days for the
  // year before it, not -366.
  EXPECT_EQ(day_number(make(0, 0, 0)), 1721029);
  // Fields outside the calendar are not rejected; even the largest month and day are simply
  // counted in.
  EXPECT_EQ(day_number(make(65535, 65535, 65535)), 27728099);
}

TEST(DateTimeTest, UnixSeconds) {
  struct Case {
    MsgDateTime dt;
    std::int32_t seconds;
  };
  // For the 2024 row, day number 2460370 less 2440588 is 19782 days. Times 86400, plus 49530
  // seconds for 13:45:30, that is 1709214330.
  const Case cases[] = {
      {make(1970, 1, 1), 0},
      {make(2000, 1, 1), 946684800},
      {make(2024, 2, 29, 13, 45, 30), 1709214330},
      {make(1970, 1, 2, 0, 0, 1), 86401},
      {make(2038, 1, 19, 3, 14, 7), INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.dt));
    EXPECT_EQ(date_time_to_unix(c.dt), c.seconds);
    MsgDateTime back = kJunk;
    // The junk hundredths of 99 must come back as 0, since seconds carry no hundredths.
    unix_to_date_time(c.seconds, back);
    EXPECT_EQ(back, c.dt);
  }
  // Hundredths do not count.
  EXPECT_EQ(date_time_to_unix(make(2000, 1, 1, 0, 0, 0, 99)), 946684800);
  // One second past the 32-bit range wraps around.
  EXPECT_EQ(date_time_to_unix(make(2038, 1, 19, 3, 14, 8)), INT32_MIN);
}

TEST(DateTimeTest, UnixSecondsBefore1970GiveRealDates) {
  MsgDateTime dt = kJunk;
  // Negative seconds must round down to the earlier day: -1 is the last second of 1969, not a
  // negative time on January 1.
  unix_to_date_time(-1, dt);
  EXPECT_EQ(dt, make(1969, 12, 31, 23, 59, 59));
  unix_to_date_time(-86400, dt);
  EXPECT_EQ(dt, make(1969, 12, 31));
  // This is 24856 days before 1970 plus 74752 seconds, which is 20:45:52.
  unix_to_date_time(INT32_MIN, dt);
  EXPECT_EQ(dt, make(1901, 12, 13, 20, 45, 52));
}

TEST(DateTimeTest, PackedForms) {
  struct Case {
    MsgDateTime dt;
    std::uint16_t time, date;
    MsgDateTime unpacked;  // odd seconds lose one, hundredths are dropped
  };
  // Time holds hour, minute and half seconds in 5, 6 and 5 bits; date holds years since 1980,
  // month and day in 7, 4 and 5. For the first row, 3 * 2048 + 4 * 32 + 2 is 0x1882 and 20 * 512 +
  // 1 * 32 + 2 is 0x2822.
  const Case cases[] = {
      {make(2000, 1, 2, 3, 4, 5), 0x1882, 0x2822, make(2000, 1, 2, 3, 4, 4)},
      {make(1980, 1, 1), 0x0000, 0x0021, make(1980, 1, 1)},
      {make(2107, 12, 31, 23, 59, 58, 50), 0xBF7D, 0xFF9F, make(2107, 12, 31, 23, 59, 58)},
      {make(2024, 2, 29, 13, 45, 31, 99), 0x6DAF, 0x585D, make(2024, 2, 29, 13, 45, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.dt));
    DosStamp stamp;
    pack_stamp(c.dt, stamp);
    EXPECT_EQ(stamp.time, c.time);
    EXPECT_EQ(stamp.date, c.date);
    std::uint32_t packed = pack_date_time(c.dt);
    // The time is the high half, so packed values do not sort by date.
    EXPECT_EQ(packed, (static_cast<std::uint32_t>(c.time) << 16) | c.date);

    MsgDateTime from_stamp = kJunk;
    unpack_stamp(stamp, from_stamp);
    EXPECT_EQ(from_stamp, c.unpacked);
    MsgDateTime from_packed = kJunk;
    unpack_date_time(packed, from_packed);
    EXPECT_EQ(from_packed, c.unpacked);
  }
}

TEST(DateTimeTest, UnpackTakesEveryBitPattern) {
  MsgDateTime dt = kJunk;
  unpack_date_time(0xFFFFFFFFu, dt);
  // Every bit field is at its maximum: the year is 1980 + 127 and the seconds are 31 * 2. Nothing
  // is clamped, so callers can receive month 15 or hour 31.
  EXPECT_EQ(dt, make(2107, 15, 31, 31, 63, 62));
  unpack_date_time(0, dt);
  EXPECT_EQ(dt, make(1980, 0, 0));
}

TEST(DateTimeTest, MonthNamesAndNumbers) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(month_name(m), names[m - 1]);
    EXPECT_EQ(month_number(names[m - 1]), m);
  }
  for (int m : {0, 13, -1, 1000}) EXPECT_EQ(month_name(m), "???") << m;

  struct Case {
    const char* name;
    int number;
  };
  // Case is ignored but the length must be exactly three, with no trimming; 0 means no month.
  const Case cases[] = {{"jan", 1}, {"JAN", 1}, {"jAn", 1}, {"dEC", 12}, {"Jan ", 0},
                        {" Jan", 0}, {"January", 0}, {"Ja", 0}, {"", 0},   {"???", 0}};
  for (const Case& c : cases) EXPECT_EQ(month_number(c.name), c.number) << '"' << c.name << '"';
}

TEST(DateTimeTest, LongYear) {
  // The split lies between 70 and 71: up to 70 counts from 2000, from 71 on counts from 1900.
  const int cases[][2] = {{70, 2070}, {71, 1971}, {0, 2000}, {99, 1999}, {24, 2024}};
  for (const auto& c : cases) EXPECT_EQ(long_year(c[0]), c[1]) << c[0];
  // Far-off values wrap instead of overflowing.
  EXPECT_EQ(long_year(INT32_MAX), INT32_MIN + 1899);
}

TEST(DateTimeTest, MsgidSerialValue) {
  struct Case {
    MsgDateTime dt;
    std::uint32_t value;
  };
  // The value can fall as time moves on: the third moment is one hundredth after the second, yet
  // its value is lower. The clock value alone therefore does not keep serials rising.
  const Case cases[] = {
      {make(2024, 5, 17, 12, 34, 56, 78), 0xB44E384Eu},
      {make(1999, 12, 31, 23, 59, 59, 99), 0x6E0E3FE3u},
      {make(2000, 1, 1), 0x6A19C000u},
  };
  for (const Case& c : cases) EXPECT_EQ(msgid_serial_value(c.dt), c.value) << show(c.dt);
}

// Expects lower-case hex digits and checks nothing, so the caller tests the characters first.
// Eight digits just fill the 32 bits.
std::uint32_t hex_value(const ShortString& text) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

TEST(DateTimeTest, NextMsgidSerialTakesTheClockOnlyWhenItIsAhead) {
  struct Case {
    std::uint32_t clock_value, last, expected;
  };
  const Case cases[] = {
      {0x5a3b0000u, 0, 0x5a3b0000u},            // the first serial of a run
      {0x5a3b0005u, 0x5a3b0004u, 0x5a3b0005u},  // the clock moved on
      {0x5a3b0004u, 0x5a3b0004u, 0x5a3b0005u},  // same hundredth: one more
      {0x5a3b0001u, 0x5a3b0004u, 0x5a3b0005u},  // behind the serials given out
      {0x00000010u, 0xfffffff0u, 0xfffffff1u},  // the clock value wrapped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_msgid_serial(c.clock_value, c.last), c.expected)
        << std::hex << c.clock_value << " after " << c.last;
  }
}

TEST(DateTimeTest, NewMsgidSerialsIncreaseWithoutWaitingForTheClock) {
  // Far more serials than the clock has hundredths in the time they take:
  // each one is eight hex digits, above the one before, and not below the
  // clock reading taken before it.
  std::uint32_t previous = 0;
  for (int i = 0; i < 5000; ++i) {
    MsgDateTime before;
    // The clock must be read before the serial is made, or the lower bound tested below would not
    // hold.
    current_date_time(before);
    const ShortString serial = new_msgid_serial();
    ASSERT_EQ(serial.size(), 8u);
    for (std::size_t k = 0; k < serial.size(); ++k) {
      char c = serial[k];
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << serial.str();
    }
    const std::uint32_t value = hex_value(serial);
    if (i > 0) {
      ASSERT_GT(value, previous) << serial.str();
    }
    const std::uint32_t clock_value = msgid_serial_value(before);
    // If the clock is behind the previous serial, the test above already puts the new value past
    // it.
    if (clock_value >= previous) {
      EXPECT_GE(value, clock_value) << serial.str();
    }
    previous = value;
  }
}

TEST(DateTimeTest, CurrentDateTimeIsInRange) {
  MsgDateTime dt = kJunk;
  current_date_time(dt);
  EXPECT_GE(dt.year, 2000);
  EXPECT_GE(dt.month, 1);
  EXPECT_LE(dt.month, 12);
  EXPECT_GE(dt.day, 1);
  EXPECT_LE(dt.day, 31);
  EXPECT_LE(dt.hour, 23);
  EXPECT_LE(dt.minute, 59);
  // 60 leaves room for a leap second.
  EXPECT_LE(dt.second, 60);
  EXPECT_LE(dt.hundredths, 99);
}

}  // namespace
}  // namespace qv
