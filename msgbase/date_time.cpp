/*
 * Converts a broken-down date and time to and from DOS packed words, day numbers and second
 * counts, and derives message serials from the clock. Both packed forms go through time_word,
 * date_word and set_from_words, so they agree on the bit layout. Second counts are built on
 * day_number and from_day_number. Field ranges are not checked here. The only state kept between
 * calls is last_msgid_serial, which new_msgid_serial reads and replaces.
 */
#include "msgbase/date_time.h"

#include "platform/platform.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr std::int32_t kUnixEpochDay = 2440588;  // 1970-01-01
constexpr std::int32_t kSecondsPerDay = 86400;

// The serial new_msgid_serial gave out last; 0 before the first.
std::uint32_t last_msgid_serial = 0;

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Overflow in the packed forms and in the second counts wraps at 32 bits,
// so that arithmetic is done unsigned and turned back here.
std::int32_t wrap32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

std::uint16_t time_word(const MsgDateTime& dt) {
  // Seconds are kept in steps of two and hundredths are dropped: 13:45:31 packs to 26624 + 1440 +
  // 15 = 28079 and reads back as 13:45:30.
  return static_cast<std::uint16_t>(dt.second / 2u + 32u * dt.minute + 2048u * dt.hour);
}

std::uint16_t date_word(const MsgDateTime& dt) {
  // A year before 1980 wraps within the 16 bits, as the word is defined.
  return static_cast<std::uint16_t>(dt.day + 32u * dt.month + 512u * (dt.year - 1980u));
}

void set_from_words(std::uint16_t time, std::uint16_t date, MsgDateTime& dt) {
  // The bit fields can hold more than a clock or calendar allows, such as month 15 or minute 63,
  // and are passed on as they are. A pair of zero words gives day 0, month 0, year 1980.
  dt.second = static_cast<std::uint16_t>(2 * (time & 0x1F));
  dt.minute = static_cast<std::uint16_t>((time >> 5) & 0x3F);
  dt.hour = static_cast<std::uint16_t>(time >> 11);
  dt.hundredths = 0;
  dt.day = static_cast<std::uint16_t>(date & 0x1F);
  dt.month = static_cast<std::uint16_t>((date >> 5) & 0x0F);
  dt.year = static_cast<std::uint16_t>(1980 + (date >> 9));
}

}  // namespace

void current_date_time(MsgDateTime& dt) {
  platform::LocalTime now = platform::local_time();
  dt.hour = static_cast<std::uint16_t>(now.hour);
  dt.minute = static_cast<std::uint16_t>(now.minute);
  dt.second = static_cast<std::uint16_t>(now.second);
  dt.hundredths = static_cast<std::uint16_t>(now.hundredths);
  dt.day = static_cast<std::uint16_t>(now.day);
  dt.month = static_cast<std::uint16_t>(now.month);
  dt.year = static_cast<std::uint16_t>(now.year);
}

void pack_stamp(const MsgDateTime& dt, DosStamp& stamp) {
  stamp.time = time_word(dt);
  stamp.date = date_word(dt);
}

void unpack_stamp(const DosStamp& stamp, MsgDateTime& dt) {
  set_from_words(stamp.time, stamp.date, dt);
}

std::uint32_t pack_date_time(const MsgDateTime& dt) {
  // Widened before the shift: a 16-bit word would be promoted to signed int, and a time from 16:00
  // on would reach its sign bit.
  return static_cast<std::uint32_t>(date_word(dt)) |
         (static_cast<std::uint32_t>(time_word(dt)) << 16);
}

void unpack_date_time(std::uint32_t value, MsgDateTime& dt) {
  set_from_words(static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value), dt);
}

std::int32_t day_number(const MsgDateTime& dt) {
  // Every intermediate stays far inside 32 bits for any 16-bit fields.
  std::int32_t m = dt.month;
  std::int32_t y = dt.year;
  // January and February count as months 13 and 14 of the year before, so that a leap day falls at
  // the very end of the counted year.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  std::int32_t c = y / 100;
  std::int32_t r = y % 100;
  // The terms are the days in whole centuries, in the years left over, and in the months since
  // March. For 1970-01-01, c = 19, r = 69 and m = 10: 693960 + 25202 + 306 + 1 + 1721119 =
  // 2440588.
  return (146097 * c) / 4 + (1461 * r) / 4 + (153 * m + 2) / 5 + dt.day + 1721119;
}

void from_day_number(std::int32_t n, std::uint16_t& year, std::uint16_t& month,
                     std::uint16_t& day) {
  // 4 * (n - 1721119) - 1 may leave 32 bits for far-off n; it wraps there.
  std::int32_t j = wrap32(4u * (static_cast<std::uint32_t>(n) - 1721119u) - 1u);
  std::int32_t y1 = j / 146097;
  // The remainder is in quarter days; setting its two low bits moves it to the last quarter of its
  // day, so the division by 1461 picks the right year. Day 2440588 gives y1 = 19, d = 102035, y2 =
  // 69, then m = 10 and day 1.
  std::int32_t d = (j % 146097) | 3;
  std::int32_t y2 = d / 1461;
  std::int32_t d2 = 5 * (((d % 1461) + 4) / 4) - 3;
  std::int32_t m = d2 / 153;
  day = static_cast<std::uint16_t>(((d2 % 153) + 5) / 5);
  // m counts from March, so 10 and 11 are January and February, which belong to the next calendar
  // year.
  if (m < 10) {
    month = static_cast<std::uint16_t>(m + 3);
  } else {
    month = static_cast<std::uint16_t>(m - 9);
    y2 += 1;
  }
  year = static_cast<std::uint16_t>(100 * y1 + y2);
}

std::int32_t date_time_to_unix(const MsgDateTime& dt) {
  std::uint32_t days = static_cast<std::uint32_t>(day_number(dt) - kUnixEpochDay);
  // One second after 2038-01-19 03:14:07 the result wraps to -2147483648.
  return wrap32(days * 86400u + dt.hour * 3600u + dt.minute * 60u + dt.second);
}

void unix_to_date_time(std::int32_t seconds, MsgDateTime& dt) {
  // Floor division, so a count before 1970 still gives a real date and a
  // time of day in range (for counts from 0 on it is the plain quotient).
  std::int32_t days = seconds / kSecondsPerDay;
  std::int32_t rest = seconds % kSecondsPerDay;
  // For -1 the division gives 0 days and rest -1, which becomes day -1 and rest 86399: 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  from_day_number(days + kUnixEpochDay, dt.year, dt.month, dt.day);
  dt.hour = static_cast<std::uint16_t>(rest / 3600);
  dt.minute = static_cast<std::uint16_t>((rest % 3600) / 60);
  dt.second = static_cast<std::uint16_t>(rest % 60);
  dt.hundredths = 0;
}

ShortString month_name(int month) {
  if (month < 1 || month > 12) return "???";
  return kMonthNames[month - 1];
}

int month_number(const ShortString& name) {
  ShortString upper = upper_case(name);
  for (int i = 0; i < 12; ++i) {
    if (upper == upper_case(kMonthNames[i])) return i + 1;
  }
  return 0;
}

std::int32_t long_year(std::int32_t year) {
  // 70 gives 2070, 71 gives 1971 and 124 gives 2024. A full year is not recognised: 2024 would
  // give 3924.
  std::uint32_t base = year <= 70 ? 2000u : 1900u;
  return wrap32(base + static_cast<std::uint32_t>(year));
}

std::uint32_t msgid_serial_value(const MsgDateTime& dt) {
  std::uint32_t v = (dt.year + 10u) * 355u * 86400u + dt.month * 30u * 86400u +
                    dt.day * 86400u + dt.hour * 3600u + dt.minute * 60u + dt.second;
  // Hundredths up to 99 fit in the 7 bits. The shift keeps only the low 25 bits of the seconds, so
  // the value starts over about every 388 days.
  return (v << 7) | (dt.hundredths & 0x7Fu);
}

std::uint32_t next_msgid_serial(std::uint32_t clock_value, std::uint32_t last) {
  return clock_value > last ? clock_value : last + 1;
}

ShortString new_msgid_serial() {
  MsgDateTime now;
  current_date_time(now);
  const std::uint32_t v = next_msgid_serial(msgid_serial_value(now), last_msgid_serial);
  // Kept in memory only: a new run starts from the clock again.
  last_msgid_serial = v;

  static const char kDigits[] = "0123456789abcdef";
  ShortString text;
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(v >> shift) & 0xF];
  return text;
}

}  // namespace qv
