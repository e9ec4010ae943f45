// The date-and-time record and its conversions to the packed forms that the
// message-base formats store.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

struct MsgDateTime {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
  std::uint16_t day = 0, month = 0, year = 0;
  friend bool operator==(const MsgDateTime&, const MsgDateTime&) = default;
};

// The stamp pair: the DOS time word first, then the date word.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The local date and time from the system clock, hundredths included.
void current_date_time(MsgDateTime& dt);
void pack_stamp(const MsgDateTime& dt, DosStamp& stamp);
void unpack_stamp(const DosStamp& stamp, MsgDateTime& dt);
// Date word in the low 16 bits, time word in the high 16 bits.
std::uint32_t pack_date_time(const MsgDateTime& dt);
void unpack_date_time(std::uint32_t value, MsgDateTime& dt);
// Julian day number (1970-01-01 is 2440588).
std::int32_t day_number(const MsgDateTime& dt);
void from_day_number(std::int32_t n, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day);
// Seconds since 1970-01-01 00:00:00 of the local clock (no time zone).
std::int32_t date_time_to_unix(const MsgDateTime& dt);
void unix_to_date_time(std::int32_t seconds, MsgDateTime& dt);
// "Jan".."Dec" for 1..12, "???" otherwise.
ShortString month_name(int month);
// 1..12 for a three-letter month name in any letter case; 0 otherwise.
int month_number(const ShortString& name);
// A year of 70 or less becomes 2000 + year, any other 1900 + year.
std::int32_t long_year(std::int32_t year);

// The serial number part of a new MSGID line: 8 lower-case hex digits. It
// follows the clock, but never waits for it: serials of one run always
// differ and increase, one after the other when they come faster than the
// clock's hundredths.
ShortString new_msgid_serial();
// The serial given out after `last` when the clock reads `clock_value`: the
// clock's value when it is above the last one, else the last one plus one.
std::uint32_t next_msgid_serial(std::uint32_t clock_value, std::uint32_t last);
// The serial value for one clock reading: (year + 10) years of 355 days,
// month times 30 days, the day and the time of day, counted in seconds,
// shifted left by 7 with the low 7 bits of the hundredths below; all in 32
// bits with wrap-around.
std::uint32_t msgid_serial_value(const MsgDateTime& dt);

}  // namespace qv
