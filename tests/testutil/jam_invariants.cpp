/*
 * Checks the four files of one message area against each other and collects every violation as
 * text instead of stopping at the first. The index drives the work: each of its live records leads
 * to a header, the header to a range of the text file and to a run of subfields. A check whose
 * failure would make later reads leave the file ends the work on that record, or on the whole
 * area.
 */
#include "tests/testutil/jam_invariants.h"

#include <fstream>
#include <iterator>
#include <set>

#include "msgbase/jam/jam_layout.h"

namespace qv::test {

namespace {

// The lower-case name is tried first and wins when both exist. The conversion is plain arithmetic
// on letters, so ext must be all capitals.
std::string read_whole(const std::string& base, const std::string& ext, bool& found) {
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  for (const std::string& name : {base + "." + lower, base + "." + ext}) {
    std::ifstream in(name, std::ios::binary);
    if (in) {
      found = true;
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  found = false;
  return {};
}

// Nothing is checked here: the caller must know that four bytes lie at `at`. The casts keep a byte
// of 0x80 or more from being sign-extended over the higher ones.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

JamCheck check_jam_area(const std::string& base) {
  JamCheck c;
  auto fail = [&](const std::string& text) { c.violations.push_back(text); };
  bool found[4];
  const std::string jhr = read_whole(base, "JHR", found[0]);
  const std::string jdx = read_whole(base, "JDX", found[1]);
  const std::string jdt = read_whole(base, "JDT", found[2]);
  const std::string jlr = read_whole(base, "JLR", found[3]);
  const char* const kNames[4] = {"JHR", "JDX", "JDT", "JLR"};
  for (int i = 0; i < 4; ++i) {
    if (!found[i]) fail(std::string("missing file ") + kNames[i]);
  }
  if (!c.violations.empty()) return c;
  // The length 4 is given because the signature ends in a zero byte, which a plain C string would
  // lose. The size test also covers the fixed offsets read below.
  if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0) {
    fail("header file without a whole file header");
    return c;
  }
  if (jdx.size() % 8 != 0) fail("index file ends in a partial record");
  if (jlr.size() % 16 != 0) fail("last-read file ends in a partial record");
  c.active_count = static_cast<std::int32_t>(u32(jhr, 12));
  c.base_number = static_cast<std::int32_t>(u32(jhr, 20));
  // The division drops a partial record, so the loop stays inside the file: 20 bytes give records
  // 0 and 1.
  c.records = static_cast<std::uint32_t>(jdx.size() / 8);
  std::set<std::uint32_t> headers;
  for (std::uint32_t k = 0; k < c.records; ++k) {
    const std::uint32_t to_crc = u32(jdx, 8 * k);
    const std::uint32_t at = u32(jdx, 8 * k + 4);
    const std::string where = "record " + std::to_string(k) + ": ";
    if (at == 0xFFFFFFFFu) {
      if (to_crc != 0xFFFFFFFFu) fail(where + "deleted, but its to_crc is not 0xFFFFFFFF");
      continue;
    }
    ++c.live;
    if (!headers.insert(at).second) fail(where + "names a header another record names");
    // A header has 76 fixed bytes, so one at offset 1024 needs a file of at least 1100. Past this
    // test the fixed fields can be read.
    if (at < 1024 || std::size_t(at) + 76 > jhr.size()) {
      fail(where + "header offset " + std::to_string(at) + " outside the header file");
      continue;
    }
    if (jhr.compare(at, 4, std::string("JAM\0", 4)) != 0) fail(where + "no header signature");
    if (u16(jhr, at + 4) != 1) fail(where + "revision is not 1");
    // Widened to 64 bits so that adding k cannot overflow. With base number 1, record 2 must hold
    // message 3.
    const std::int64_t number = static_cast<std::int32_t>(u32(jhr, at + 48));
    if (number != static_cast<std::int64_t>(c.base_number) + k) {
      fail(where + "message number " + std::to_string(number) + " disagrees with the index (" +
           std::to_string(static_cast<std::int64_t>(c.base_number) + k) + ")");
    }
    if ((u32(jhr, at + 52) & 0x80000000u) != 0) fail(where + "live record of a deleted header");
    const std::uint64_t text_offset = u32(jhr, at + 60);
    const std::uint64_t text_length = u32(jhr, at + 64);
    // Summed in 64 bits: in 32, offset 0xFFFFFFFF and length 1 would wrap to 0 and pass.
    if (text_offset + text_length > jdt.size()) fail(where + "text outside the text file");
    const std::uint32_t length = u32(jhr, at + 8);
    if (length > kJamMaxSubfieldBytes) fail(where + "subfields over 12288 bytes");
    if (std::size_t(at) + 76 + length > jhr.size()) {
      fail(where + "subfields run past the header file");
      continue;
    }
    std::size_t p = at + 76;
    const std::size_t end = p + length;
    int n = 0;
    // Each subfield is an 8-byte head and its data. With length 20, a first one with 4 data bytes
    // takes 12 and leaves room for just one empty subfield.
    while (p < end) {
      ++n;
      if (p + 8 > end) {
        fail(where + "subfield " + std::to_string(n) + " head runs past subfield_length");
        break;
      }
      const auto kind = static_cast<JamSubfieldKind>(u16(jhr, p));
      const std::uint32_t data = u32(jhr, p + 4);
      // The head was found to fit just above, so the subtraction cannot go below zero.
      if (data > end - p - 8) {
        fail(where + "subfield " + std::to_string(n) + " runs past subfield_length");
        break;
      }
      // An overlong subfield still lies inside the header, so the walk goes on after reporting it.
      if (data > jam_subfield_limit(kind) && jam_subfield_limit(kind) < kJamMaxSubfieldData) {
        fail(where + "subfield " + std::to_string(n) + " (kind " +
             std::to_string(static_cast<int>(kind)) + ") exceeds the maximum length (" +
             std::to_string(data) + " bytes)");
      }
      p += 8 + data;
    }
  }
  // The sign is tested first, since the cast would turn -1 into 4294967295.
  if (c.active_count < 0 || static_cast<std::uint32_t>(c.active_count) != c.live) {
    fail("active_count " + std::to_string(c.active_count) + " disagrees with " +
         std::to_string(c.live) + " live index records");
  }
  return c;
}

std::string jam_report(const JamCheck& check) {
  std::string out;
  for (const std::string& v : check.violations) out += v + "\n";
  return out;
}

}  // namespace qv::test
