// Address texts and the written-date text of *.MSG headers.
//
// The whole input (cut at 255 bytes) is read as an address text into an
// address preset from the input's first bytes, and its first 20 bytes, up to
// a zero byte, as a date-text field. The same leading bytes also give an
// address and a date that must come back unchanged from their own text, and
// a packed and a Unix-seconds value that must survive their conversions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "msgbase/msgdir/msgdir_header.h"
#include "msgbase/zstring.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using qv::fuzz::require;

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t at(std::size_t i) const { return i < size ? data[i] : 0; }
  std::uint16_t u16(std::size_t i) const {
    return static_cast<std::uint16_t>(at(i) | (at(i + 1) << 8));
  }
  std::uint32_t u32(std::size_t i) const {
    return static_cast<std::uint32_t>(u16(i)) | (static_cast<std::uint32_t>(u16(i + 2)) << 16);
  }
};

bool address_char(char c) { return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.'; }

void check_parse_address(const Bytes& in) {
  qv::ShortString text(std::string_view(reinterpret_cast<const char*>(in.data), in.size));
  qv::FidoAddress preset{static_cast<std::int16_t>(in.u16(0)), static_cast<std::int16_t>(in.u16(2)),
                         static_cast<std::int16_t>(in.u16(4)), static_cast<std::int16_t>(in.u16(6))};
  qv::FidoAddress addr = preset;
  bool ok = qv::parse_address(text, addr);
  if (!ok) require(addr == preset, "a rejected address text changed the address");

  // What the parser must reject: nothing left after a leading '/' and the
  // domain, or a character outside digits, ':', '/' and '.'.
  std::string rest = text.str();
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::size_t at = rest.find('@');
  if (at != std::string::npos) rest.erase(at);
  bool valid = !rest.empty();
  for (char c : rest) valid = valid && address_char(c);
  require(ok == valid, "parse_address accepts a text it must reject, or the reverse");
}

void check_address_round_trip(const Bytes& in) {
  // Non-negative fields only: a minus sign is not an address character.
  qv::FidoAddress a{static_cast<std::int16_t>(in.u16(0) & 0x7FFF),
                    static_cast<std::int16_t>(in.u16(2) & 0x7FFF),
                    static_cast<std::int16_t>(in.u16(4) & 0x7FFF),
                    static_cast<std::int16_t>(in.u16(6) & 0x7FFF)};
  for (const qv::ShortString& text : {qv::format_address(a), qv::format_address_4d(a)}) {
    qv::FidoAddress back{-1, -1, -1, -1};
    require(qv::parse_address(text, back), "a formatted address is rejected");
    require(back == a, "a formatted address reads back differently");
  }
  qv::FidoAddress zero{};
  require(qv::compare_addresses(a, a) == 0, "an address differs from itself");
  require(qv::compare_addresses(a, zero) == -qv::compare_addresses(zero, a),
          "address comparison is not antisymmetric");
}

void check_date_text(const Bytes& in) {
  // The header field: 20 bytes, read up to the first zero byte.
  std::uint8_t field[qv::kMsgDateTextSize] = {};
  std::memcpy(field, in.data, std::min(in.size, sizeof field));
  qv::MsgDateTime parsed;
  qv::parse_msgdir_date_text(qv::from_zero_field(field, sizeof field), parsed);
  require(parsed.hundredths == 0, "a date text gave hundredths");

  // A plausible date formats and parses back to itself.
  qv::MsgDateTime d;
  d.day = static_cast<std::uint16_t>(1 + in.at(8) % 31);
  d.month = static_cast<std::uint16_t>(1 + in.at(9) % 12);
  d.year = static_cast<std::uint16_t>(1971 + in.u16(10) % 100);
  d.hour = static_cast<std::uint16_t>(in.at(12) % 24);
  d.minute = static_cast<std::uint16_t>(in.at(13) % 60);
  d.second = static_cast<std::uint16_t>(in.at(14) % 60);
  std::array<std::uint8_t, qv::kMsgDateTextSize> text{};
  qv::format_msgdir_date_text(d, text);
  require(text[19] == 0, "a formatted date text is not ended by a zero byte");
  qv::MsgDateTime back;
  qv::parse_msgdir_date_text(qv::from_zero_field(text.data(), text.size()), back);
  require(back == d, "a formatted date text reads back differently");
}

void check_date_conversions(const Bytes& in) {
  std::uint32_t packed = in.u32(0);
  qv::MsgDateTime d;
  qv::unpack_date_time(packed, d);
  require(qv::pack_date_time(d) == packed, "a packed date does not survive unpacking");

  auto seconds = static_cast<std::int32_t>(in.u32(4) & 0x7FFFFFFF);
  qv::unix_to_date_time(seconds, d);
  require(qv::date_time_to_unix(d) == seconds, "Unix seconds do not survive the conversion");
  qv::month_name(static_cast<int>(in.u16(12)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  check_parse_address(in);
  check_address_round_trip(in);
  check_date_text(in);
  check_date_conversions(in);
  return 0;
}
