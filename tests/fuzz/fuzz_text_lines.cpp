// The line and control-line operations on a text made of the input, twice:
// once in a memory stream, where they work on the bytes in place through
// the table of control-line starts, and once in a file (in memory), read
// piece by piece. Every answer (the lines read from the start and from
// positions the input names, the control lines found, the insertion point,
// the addresses) and the text after each change must be the same on both;
// a difference aborts.
//
// Input: byte 0 selects the changes made between the rounds of questions
// (bit i: change i below), bytes 1..4 are two 16-bit positions to read
// lines from; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace qv;

void answers(MessageBase& base, const std::uint16_t* positions, std::vector<std::string>& out) {
  const auto note = [&](std::string what) {
    out.push_back(std::move(what) + " @" + std::to_string(base.text_position()));
  };
  base.seek_text(0);
  for (int n = 0; !base.text_at_end() && n < 4096; ++n) {
    ShortString line;
    base.read_line(line);
    note(line.str());
  }
  for (int k = 0; k < 2; ++k) {
    base.seek_text(positions[k] % (base.text_size() + 1));
    char tiny[3];
    base.read_line_buffer(tiny, sizeof tiny);
    note(tiny);
  }
  for (const char* prefix : {kMsgidPrefix, kIntlPrefix, kFmptPrefix, "\x01", "B", ""}) {
    ShortString line;
    const bool found = base.get_kludge(prefix, line);
    note((found ? "found " : "none ") + line.str() + " " + std::to_string(base.kludge_line_start()) +
         " " + std::to_string(base.kludge_line_end()));
  }
  note("insert " + std::to_string(base.kludge_insert_position()));
  FidoAddress orig{1, 2, 3, 4}, dest{5, 6, 7, 8};
  base.get_addresses(orig, dest);
  note(format_address_4d(orig).str() + " " + format_address_4d(dest).str());
  base.get_orig_address(orig);
  note(format_address_4d(orig).str());
}

std::string whole_text(MessageBase& base) {
  std::string bytes(static_cast<std::size_t>(base.text_size()), '\0');
  base.seek_text(0);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - at, 0x8000));
    base.read_text(bytes.data() + at, n);
    at += n;
  }
  return bytes;
}

void change(MessageBase& base, int which) {
  switch (which) {
    case 0: base.set_kludge(kIntlPrefix, "\x01INTL 6:6/6 1:1/1"); break;
    case 1: base.insert_kludge("\x01" "FMPT 4"); break;
    case 2: base.delete_kludge(kMsgidPrefix); break;
    case 3:
      // The address lines without a MSGID, whose new serial would differ
      // from one text to the other.
      base.set_orig_address_lines(FidoAddress{2, 5020, 7, 1});
      base.set_dest_address(FidoAddress{2, 5020, 8, 3});
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t changes = data[0];
  const std::uint16_t positions[2] = {static_cast<std::uint16_t>(data[1] | data[2] << 8),
                                      static_cast<std::uint16_t>(data[3] | data[4] << 8)};
  const std::string text(reinterpret_cast<const char*>(data) + 5, size - 5);

  MemoryFiles& files = fuzz::memory_files();
  files.clear();
  fuzz::require(files.put("\\TEXT.TXT", text), "cannot put the text");
  StreamPtr file = new_file_stream("\\TEXT.TXT", kModeReadWrite);
  fuzz::require(file && file->status == 0, "cannot open the text");
  StreamPtr memory = new_memory_stream(0);
  for (std::size_t at = 0; at < text.size(); at += 0x8000) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size() - at, 0x8000));
    memory->write(text.data() + at, n);
  }
  {
    LineReader on_file(file.get());
    LineReader in_memory(memory.get());
    on_file.set_area_class(kClassNetmail);
    in_memory.set_area_class(kClassNetmail);
    for (int round = 0; round <= 4; ++round) {
      std::vector<std::string> a, b;
      answers(in_memory, positions, a);
      answers(on_file, positions, b);
      if (a != b) {
        // The first answer that differs, for whoever looks at the finding.
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        std::fprintf(stderr, "round %d, answer %zu: memory \"%s\", file \"%s\"\n", round, i,
                     i < a.size() ? a[i].c_str() : "(none)", i < b.size() ? b[i].c_str() : "(none)");
      }
      fuzz::require(a == b, "a memory text answers other than the same text in a file");
      fuzz::require(whole_text(in_memory) == whole_text(on_file),
                    "a change made a memory text other than the same text in a file");
      if (round < 4 && (changes >> round & 1) != 0) {
        change(in_memory, round);
        change(on_file, round);
      }
    }
  }
  file.reset();
  memory.reset();
  files.clear();
  return 0;
}
