/*
 * Turns a fuzz input into the files of one message area, lays them out in memory, and checks an
 * opened area by reading it through. The unpack functions take the bytes apart through Reader and
 * give an AreaImage, which the pack functions turn back into bytes. lay_out then writes the image
 * into the one MemoryFiles object of the process, after which a caller can open the area and hand
 * it to walk_area. That object is shared state: its first use makes it the platform environment,
 * and each lay_out empties it. Checks on the way go through require, which ends the process.
 */
#include "tests/fuzz/fuzz_support.h"

#include "platform/env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv::fuzz {

namespace {

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since a high byte of 0x80 or more shifted
  // as an int would reach the sign bit. FE FF FF FF gives -2.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads the container front to back; every read past the end yields zeros
// or empty bytes, so any input can be taken apart.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // at_ stops at size_ and never passes it, which the subtractions in take and rest rely on.
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() {
    // A braced list is evaluated left to right, so the low byte is read first. As arguments of one
    // call, the reads would have no fixed order.
    std::uint8_t b[2] = {byte(), byte()};
    return le16(b);
  }
  std::int32_t i32() {
    std::uint8_t b[4] = {byte(), byte(), byte(), byte()};
    return le32(b);
  }
  std::string take(std::size_t n) {
    // A length from the input may ask for more than is left, so it is cut, not refused.
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  std::string rest() { return take(size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string area_file(const char* extension) {
  return std::string(kAreaBaseName) + "." + extension;
}

}  // namespace

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort need not flush open streams, so the message is pushed out before it.
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> jam_file_names() {
  // The order is part of the container: a name's place is its bit in the absent byte, and the last
  // name gets the bytes without a length. Reordering changes what stored inputs mean.
  return {area_file("JHR"), area_file("JDX"), area_file("JDT"), area_file("JLR")};
}

std::vector<std::string> squish_file_names() {
  return {area_file("SQD"), area_file("SQI"), area_file("SQL")};
}

std::string msgdir_file_name(std::uint16_t code) {
  if (code == kLastreadCode) return "lastread";
  if (code == kNotesCode) return "NOTES.MSG";
  return std::to_string(code) + ".MSG";
}

std::optional<std::uint16_t> msgdir_name_code(const std::string& name) {
  if (name == "lastread") return kLastreadCode;
  if (name == "NOTES.MSG") return kNotesCode;
  // Finds the code by building the name of each one, so only the exact spelling matches: "7.MSG"
  // gives 7, while "07.MSG" and "7.msg" give nothing.
  for (std::uint32_t code = 1; code < kNotesCode; ++code) {
    if (msgdir_file_name(static_cast<std::uint16_t>(code)) == name) {
      return static_cast<std::uint16_t>(code);
    }
  }
  return std::nullopt;
}

AreaImage unpack_fixed(const std::uint8_t* data, std::size_t size,
                       const std::vector<std::string>& names) {
  // With three names the head takes 1 + 4 + 2 * 2 = 9 bytes. An input of 20 bytes with lengths 4
  // and 10 gives the files 4, 7 and 0 bytes.
  Reader in(data, size);
  AreaImage image;
  std::uint8_t absent = in.byte();
  image.user = in.i32();
  std::vector<std::uint16_t> lengths;
  lengths.reserve(names.size());
  image.files.reserve(names.size());
  // All lengths stand before the first file's bytes, so they are read in a loop of their own.
  // Writing i + 1 on the left keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) lengths.push_back(in.u16());
  for (std::size_t i = 0; i < names.size(); ++i) {
    AreaFile f;
    f.name = names[i];
    f.present = ((absent >> i) & 1) == 0;
    // An absent file still takes its bytes, so flipping its bit does not shift the files behind
    // it.
    f.bytes = i + 1 < names.size() ? in.take(lengths[i]) : in.rest();
    image.files.push_back(std::move(f));
  }
  return image;
}

std::string pack_fixed(const AreaImage& image) {
  std::string out;
  std::uint8_t absent = 0;
  for (std::size_t i = 0; i < image.files.size(); ++i) {
    if (!image.files[i].present) absent = static_cast<std::uint8_t>(absent | (1u << i));
  }
  out += static_cast<char>(absent);
  put32(out, image.user);
  for (std::size_t i = 0; i + 1 < image.files.size(); ++i) {
    // The length field has 16 bits. The last file has no such field and may be of any size.
    require(image.files[i].bytes.size() < 65536, "area file too large for the container");
    put16(out, static_cast<std::uint16_t>(image.files[i].bytes.size()));
  }
  for (const AreaFile& f : image.files) out += f.bytes;
  return out;
}

AreaImage unpack_msgdir(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  AreaImage image;
  // Gives 0 to 16 files: a byte of 16 stays 16, 17 becomes 0 and 20 becomes 3.
  std::size_t count = in.byte() % 17;
  image.user = in.i32();
  std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
  entries.reserve(count);
  image.files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t code = in.u16();
    std::uint16_t length = in.u16();
    entries.emplace_back(code, length);
  }
  // Two entries may carry the same code; both stay in the list under one name, in input order.
  // This container cannot mark a file absent, so present keeps its default.
  for (const auto& [code, length] : entries) {
    AreaFile f;
    f.name = msgdir_file_name(code);
    f.bytes = in.take(length);
    image.files.push_back(std::move(f));
  }
  return image;
}

std::string pack_msgdir(const AreaImage& image) {
  // A count of 17 would be read back as 0 by unpack_msgdir.
  require(image.files.size() < 17, "too many files for the container");
  std::string out;
  out += static_cast<char>(image.files.size());
  put32(out, image.user);
  for (const AreaFile& f : image.files) {
    std::optional<std::uint16_t> code = msgdir_name_code(f.name);
    // Must come before the code is dereferenced below: a name without a code ends the process
    // here.
    require(code.has_value(), "file name the container cannot express");
    require(f.bytes.size() < 65536, "message file too large for the container");
    put16(out, *code);
    put16(out, static_cast<std::uint16_t>(f.bytes.size()));
  }
  for (const AreaFile& f : image.files) out += f.bytes;
  return out;
}

std::string area_id(char kind) {
  return std::string(1, kind) + kAreaDir + "\\" + kAreaBaseName;
}

MemoryFiles& memory_files() {
  // Made once and never deleted, so the environment pointer given to the platform stays valid
  // until the process ends, static destructors included.
  static MemoryFiles* files = [] {
    auto* made = new MemoryFiles();
    platform::set_env(made);
    return made;
  }();
  return *files;
}

void lay_out(char kind, const AreaImage& image) {
  MemoryFiles& files = memory_files();
  // Without this, files of the input before would show up in this one's area.
  files.clear();
  const std::string area = std::string(kAreaDir) + "\\" + kAreaBaseName;
  files.make_directories(area);
  const std::string dir = kind == 'M' ? area : std::string(kAreaDir);
  for (const AreaFile& f : image.files) {
    // Absent differs from empty: an empty file is still put, with no bytes.
    if (!f.present) continue;
    require(files.put(dir + "\\" + f.name, f.bytes), "cannot lay out an area file");
  }
}

namespace {

// "FLAGS" is a separate literal because F is a hex digit and would be taken into the escape before
// it. P and R are not, so the other two need no split. The empty prefix at the end tries the
// searches with a length of zero.
const char* const kPrefixes[] = {kMsgidPrefix, kIntlPrefix, kFmptPrefix, kToptPrefix,
                                 "\x01" "FLAGS", "\x01PID:", "\x01REPLY:", ""};

// Buffers of exactly the capacities the reads are given: a byte written
// behind one is seen. Made once for a walk and filled with 'x' before each
// read, so that a read that leaves no terminator is seen too.
constexpr std::int16_t kSmall = 8;
constexpr std::int16_t kTiny = 2;
struct WalkBuffers {
  std::unique_ptr<char[]> small = std::make_unique<char[]>(kSmall);
  std::unique_ptr<char[]> tiny = std::make_unique<char[]>(kTiny);
};

// The getters and, with `kludges`, the control lines of the open message.
void inspect_message(MessageBase& base, bool kludges, WalkBuffers& buffers) {
  // Most answers are dropped: the calls are made to run their code on damaged data. Only where two
  // getters must agree, or a rule is known, is the result checked.
  ShortString text;
  base.get_from_name(text);
  base.get_to_name(text);
  base.get_subject(text);
  FidoAddress orig, dest, one;
  base.get_addresses(orig, dest);
  base.get_orig_address(one);
  require(one == orig, "get_orig_address differs from get_addresses");
  base.get_dest_address(one);
  require(one == dest, "get_dest_address differs from get_addresses");
  format_address(orig);
  format_address(dest);
  MsgDateTime date;
  base.get_date_written(date);
  base.get_date_arrived(date);
  for (int i = 0; i < kAttributeCodeCount; ++i) base.has_attribute(1u << i);
  require(!base.has_attribute(0), "has_attribute answers true for the code 0");
  base.has_attribute(0x8000);
  if (!kludges) return;

  for (const char* prefix : kPrefixes) {
    ShortString line;
    bool found = base.get_kludge(prefix, line);
    std::size_t n = std::strlen(prefix);
    require(line.size() <= 254, "get_kludge gave a line longer than 254 characters");
    if (found) {
      // The size is compared first, so memcmp never looks behind the end of a short line.
      require(line.size() >= n && std::memcmp(line.data(), prefix, n) == 0,
              "get_kludge gave a line without its prefix");
    }
    char* small = buffers.small.get();
    std::memset(small, 'x', kSmall);
    bool small_found = base.find_kludge_buffer(prefix, small, kSmall);
    require(std::memchr(small, 0, kSmall) != nullptr,
            "find_kludge_buffer left no terminator in its buffer");
    // A prefix longer than the capacity cannot be matched in the line read.
    if (n < static_cast<std::size_t>(kSmall)) {
      // The longest prefix spelled out here, "\x01REPLY:", has 7 characters and just fits beside a
      // terminator in 8 bytes, so it is still compared.
      require(small_found == found, "find_kludge_buffer and get_kludge disagree");
    }
  }
  std::int32_t insert_at = base.kludge_insert_position();
  // The end of the text is itself a valid place to insert, hence the <= on the right.
  require(insert_at >= 0 && insert_at <= base.text_size(),
          "kludge_insert_position outside the text");
}

// Every line of the text; each read must move on until the end.
void read_all_lines(MessageBase& base, WalkBuffers& buffers) {
  // The searches made before may have left the position anywhere, so the start is set here.
  base.seek_text(0);
  ShortString line;
  char* tiny = buffers.tiny.get();
  bool use_tiny = false;
  while (!base.text_at_end()) {
    std::int32_t before = base.text_position();
    if (use_tiny) {
      std::memset(tiny, 'x', kTiny);
      base.read_line_buffer(tiny, kTiny);
      require(tiny[kTiny - 1] == '\0' || tiny[0] == '\0',
              "read_line_buffer left no terminator in its buffer");
    } else {
      base.read_line(line);
      require(line.size() <= 255, "read_line gave more than 255 characters");
    }
    // Full and two-byte reads take turns, beginning with a full one, so each also has to carry on
    // from where the other stopped.
    use_tiny = !use_tiny;
    std::int32_t after = base.text_position();
    // This strict rise is what ends the loop: with the bound below, a text of n bytes takes at
    // most n reads. An empty line must move the position too.
    require(after > before, "a text line read does not move the text position");
    require(after <= base.text_size(), "a text line read passes the end of the text");
  }
}

}  // namespace

WalkCounts walk_area(MessageBase& base, std::int32_t user, std::size_t limit) {
  WalkCounts counts;
  WalkBuffers buffers;
  base.set_area_class(kClassNetmail);
  base.set_area_flag(kAreaEchomail | kAreaLocal, false);
  base.message_count();
  // Taken before the forward walk and kept for the backward one, which starts from it.
  std::int32_t highest = base.highest_number();
  // The input's user number can be any int32, negative ones included; the look-ups only have to
  // survive it.
  for (std::int32_t u : {0, 1, user}) base.get_lastread(u);

  base.seek_from(1);
  while (base.has_current()) {
    ++counts.visited;
    // The message is counted before the test, so a limit of 3 lets three visits pass and aborts on
    // the fourth.
    require(static_cast<std::size_t>(counts.visited) <= limit,
            "the walk visits more messages than the area can hold");
    std::int32_t number = base.current_number();
    std::int32_t id = base.current_id();
    // Seeking the message's own id must leave the walk where it is, as everything below works on
    // the current message.
    base.seek_id(id);
    require(base.current_number() == number, "seek_id(current_id()) moves to another message");
    if (number > 0) {
      require(base.message_exists(number), "the walk stops at a message that does not exist");
    }

    // A message that does not read is no fault in a damaged area: it is left out of the counts and
    // the walk goes on.
    if (base.read_message()) {
      ++counts.read;
      require(base.text_stream() != nullptr, "read_message left no text stream");
      require(base.text_position() == 0, "read_message left the text position off 0");
      counts.text_bytes += base.text_size();
      inspect_message(base, true, buffers);
      read_all_lines(base, buffers);
      require(base.close_message(), "close_message after read_message failed");
    }
    // If a read or its close moved the current message, seek_next would skip or repeat messages.
    require(base.current_number() == number, "reading a message moves to another message");
    if (base.read_message_kludges()) {
      ++counts.kludges_read;
      require(base.text_stream() != nullptr, "read_message_kludges left no text stream");
      // Its control lines are those of the whole text, searched above.
      inspect_message(base, false, buffers);
      read_all_lines(base, buffers);
      require(base.close_message(), "close_message after read_message_kludges failed");
    }
    base.seek_next();
  }

  // Backward from the highest number, as far as the same bound allows.
  base.seek_from(std::max(highest, 0));
  // Ends at limit + 1 when the walk is too long. With a limit of 2, a third message makes back 3,
  // which stops the loop and fails the check; exactly two messages leave it at 2.
  std::size_t back = 0;
  while (base.has_current() && ++back <= limit) base.seek_previous();
  require(back <= limit, "the backward walk visits more messages than the area can hold");
  return counts;
}

}  // namespace qv::fuzz
