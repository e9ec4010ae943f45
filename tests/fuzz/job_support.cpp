#include "tests/fuzz/job_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mover/config.h"
#include "mover/scan.h"
#include "msgbase/area_open.h"
#include "msgbase/jam/jam_layout.h"
#include "support/log_file.h"
#include "support/strings.h"
#include "tests/fuzz/fuzz_support.h"

namespace qv::fuzz {

namespace {

const char* const kDestinations[] = {"J\\FUZZ\\OUTJ", "S\\FUZZ\\OUTS", "M\\FUZZ\\OUTM"};

// The fatal end of a run, thrown by the log's error operation.
struct RunEnded {};

// Counts the entries the job writes; nothing goes to a file or the console.
class JobLog : public LogFile {
 public:
  JobLog() : LogFile(ShortString(), false) {}

  void show(char mark, const ShortString& tag, const ShortString& text) override {
    note(mark, tag, text);
  }
  void write_plain(const ShortString&) override {}
  void note(char mark, const ShortString&, const ShortString& text) override {
    if (mark == '+') ++outcome.copies;
    if (mark == '-') ++outcome.deletes;
    if (mark == '?' && text.starts_with("Cannot read message ")) ++outcome.unreadable;
  }
  void warning(const ShortString&, const ShortString&) override {}
  [[noreturn]] void error(const ShortString&, const ShortString& text) override {
    fatal_text = text.str();
    outcome.fatal = true;
    throw RunEnded{};
  }
  [[noreturn]] void fatal(const ShortString& tag, const ShortString& text, int) override {
    error(tag, text);
  }

  JobOutcome outcome;
  std::string fatal_text;
};

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// What identifies a message across the formats: sender, recipient and
// subject, each up to its first zero byte and cut to the 35 characters the
// smallest field (*.MSG) keeps.
std::string fingerprint(MessageBase& base) {
  std::string out;
  ShortString text;
  const auto take = [&] {
    std::string s = text.str();
    s = s.substr(0, s.find('\0'));
    out += s.substr(0, 35) + '\n';
  };
  base.get_from_name(text);
  take();
  base.get_to_name(text);
  take();
  base.get_subject(text);
  take();
  return out;
}

struct Walked {
  bool opened = false;
  int visited = 0;
  int unreadable = 0;
  std::map<std::string, int> readable;  // fingerprint -> how many
  std::vector<std::pair<std::int32_t, std::string>> numbered;  // number, fingerprint
};

// The numbers of the JAM inbox whose message header shares bytes with the
// header of another number (a damaged index, or a subfield length that runs
// into the next header): marking that other message deleted, as a move
// does, may change what such a message reads as, and nothing the program
// can do keeps both as they were. A header reaches from its offset over the
// fixed part and its subfields, as far as the file and the subfield limit
// allow.
std::set<std::int32_t> jam_overlapping_numbers() {
  std::string jhr, jdx;
  std::set<std::int32_t> out;
  const std::string base = std::string(kAreaDir) + "\\" + kAreaBaseName;
  JamFileHeader file_header;
  if (!memory_files().get(base + ".JHR", jhr) || !memory_files().get(base + ".JDX", jdx) ||
      !decode_jam_file_header(reinterpret_cast<const std::uint8_t*>(jhr.data()), jhr.size(), file_header)) {
    return out;
  }
  struct Extent {
    std::int64_t from, to;
    std::int32_t number;
  };
  std::vector<Extent> extents;
  const auto* header_bytes = reinterpret_cast<const std::uint8_t*>(jhr.data());
  for (std::size_t at = 0; at + kJamIndexRecordSize <= jdx.size(); at += kJamIndexRecordSize) {
    JamIndexRecord record;
    decode_jam_index_record(reinterpret_cast<const std::uint8_t*>(jdx.data()) + at, kJamIndexRecordSize, record);
    JamMessageHeader header;
    if (record.header_offset < 0 || static_cast<std::size_t>(record.header_offset) > jhr.size()) continue;
    const auto from = static_cast<std::size_t>(record.header_offset);
    if (!decode_jam_message_header(header_bytes + from, jhr.size() - from, header)) continue;
    const std::int64_t to = std::min<std::int64_t>(
        static_cast<std::int64_t>(jhr.size()),
        static_cast<std::int64_t>(from + kJamMessageHeaderSize) +
            std::min<std::int64_t>(header.subfield_length, static_cast<std::int64_t>(kJamMaxSubfieldBytes)));
    const std::int64_t number = static_cast<std::int64_t>(file_header.base_number) +
                                static_cast<std::int64_t>(at / kJamIndexRecordSize);
    if (number > INT32_MAX) break;
    extents.push_back({static_cast<std::int64_t>(from), to, static_cast<std::int32_t>(number)});
  }
  // In the order of their starts, an extent shares bytes with another when
  // one before it reaches past its start or the next one starts before its
  // end (every extent holds at least the fixed part).
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.from < b.from; });
  std::int64_t reach = -1;  // the furthest end of the extents before
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    if (reach > e.from || (i + 1 < extents.size() && extents[i + 1].from < e.to)) out.insert(e.number);
    reach = std::max(reach, e.to);
  }
  return out;
}

// An area walked as a scan walks it. `limit` bounds the walk: an area made
// of that many bytes holds no more messages.
Walked walk(const std::string& id, std::size_t limit) {
  Walked w;
  MessageBasePtr base;
  if (!open_message_base(ShortString(id), base)) return w;
  w.opened = true;
  base->set_area_class(kClassNetmail);
  for (base->seek_from(1); base->has_current(); base->seek_next()) {
    require(static_cast<std::size_t>(++w.visited) <= limit,
            "the walk visits more messages than the area holds");
    if (!base->read_message()) {
      ++w.unreadable;
      continue;
    }
    require(base->text_stream() != nullptr, "a message reads without a text");
    const std::string f = fingerprint(*base);
    ++w.readable[f];
    w.numbered.emplace_back(base->current_number(), f);
    base->close_message();
  }
  close_message_base(base);
  return w;
}

bool area_made(const std::string& id) {
  MessageBasePtr base;
  if (!make_message_base(ShortString(id), base)) return false;
  AreaKind kind;
  return base->area_exists(parse_area_id(ShortString(id), kind));
}

void add(MoverConfig& config, const std::string& line) {
  parse_config_line(ShortString(line), config);
}

}  // namespace

void quiet_console() {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  require(null_fd >= 0 && ::dup2(null_fd, STDOUT_FILENO) == STDOUT_FILENO,
          "cannot send standard output to the null device");
  ::close(null_fd);
}

JobOutcome run_job(char kind, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t choice = data[0];
  AreaImage image = kind == 'M' ? unpack_msgdir(data + 1, size - 1)
                                : unpack_fixed(data + 1, size - 1,
                                               kind == 'J' ? jam_file_names() : squish_file_names());
  lay_out(kind, image);
  const std::string inbox = area_id(kind);
  // Enough for any area of this input (a *.MSG area holds at most 16 files).
  const std::size_t limit = kind == 'M' ? 16 : size;

  const bool move = choice & 0x01, skip = choice & 0x02, lastread = choice & 0x04;
  const bool kill = choice & 0x08, catch_all = choice & 0x20;
  const int turn = ((choice >> 6) & 3) % 3;
  const auto destination = [&](int i) { return std::string(kDestinations[(i + turn) % 3]); };
  MoverConfig config;
  add(config, "NETMAIL " + inbox);
  add(config, "PRIORITY FROM TO FILTER");
  add(config, "TO SYSOP," + destination(0));
  add(config, "TO SOMEBODY ELSE," + destination(1));
  if (catch_all) add(config, "FILTER NOT PRIVATE OR PRIVATE," + destination(2));
  if (kill) add(config, "FROM POINT SEVEN,KILL");
  if (move) add(config, "MOVE YES");
  if (skip) add(config, "SKIP_DAMAGED YES");
  if (lastread) {
    add(config, "USELASTREAD YES");
    // A small number: the last-read files of *.MSG and Squish areas are
    // arrays by user number, and one of gigabytes says nothing more.
    add(config, "USERNUMBER " + std::to_string(1 + (image.user & 0x3FF)));
  }
  if (choice & 0x10) {
    add(config, "UNSENT YES");
    add(config, "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL YES");
  }
  require(config.bad_filter_line == 0 && config.overflowed.empty(), "the job's configuration does not parse");

  // An open and close first, so that what an open puts right in a damaged
  // area (deleted records left in an index, say) is done before looking.
  {
    MessageBasePtr base;
    if (open_message_base(ShortString(inbox), base)) close_message_base(base);
  }
  const Walked before = walk(inbox, limit);
  const std::set<std::int32_t> overlapping = kind == 'J' ? jam_overlapping_numbers() : std::set<std::int32_t>();

  JobLog log;
  set_the_log(&log);
  try {
    scan_area(config, ShortString(inbox));
  } catch (const RunEnded&) {
  }
  set_the_log(nullptr);
  const JobOutcome& outcome = log.outcome;
  const std::string& fatal = log.fatal_text;

  if (outcome.fatal) {
    if (starts_with(fatal, "unable to open messagebase - ")) {
      require(!before.opened, "the scan cannot open an inbox that opens");
    } else if (starts_with(fatal, "unable to process messagebase - ")) {
      require(!skip, "a message that does not read ends the run with SKIP_DAMAGED");
      require(outcome.unreadable == 1, "the run ends on a message it did not name");
    } else {
      require(starts_with(fatal, "Cannot create message: ") ||
                  starts_with(fatal, "Cannot write message."),
              "the job ends on a destination or a stored position it cannot open");
    }
  } else {
    require(before.opened, "the scan opens an inbox that does not open");
    require(skip || outcome.unreadable == 0, "a message that does not read is passed over");
  }
  if (move && !kill) require(outcome.deletes <= outcome.copies, "a message is deleted without its copy");

  const Walked after = walk(inbox, limit);
  require(after.opened == before.opened, "the job changes whether the inbox opens");
  // The destination of a copy that failed is left as its failure left it
  // (here it was closed on the way out as well, which the program does not
  // do): then the destinations are not looked at.
  const bool copy_failed = outcome.fatal && !starts_with(fatal, "unable to ");
  if (copy_failed) {
    memory_files().clear();
    return outcome;
  }
  std::map<std::string, int> copied;
  int stored = 0;
  for (const char* id : kDestinations) {
    if (!area_made(id)) continue;
    const Walked made = walk(id, static_cast<std::size_t>(outcome.copies) + 1);
    require(made.opened, "a destination the job made does not open");
    require(made.unreadable == 0, "a message the job stored does not read");
    stored += made.visited;
    for (const auto& [f, n] : made.readable) copied[f] += n;
  }
  require(stored == outcome.copies, "the destinations do not hold the copies the job logged");
  // Every message that read before is still in the inbox or in a
  // destination, unless a KILL rule took it. In a *.MSG or Squish inbox
  // each message is counted (one file, one frame each); a damaged JAM index
  // may list one message header under several numbers, which are all
  // copied and go with the one message, so there it is enough that the
  // message is somewhere.
  const auto count_in = [](const std::map<std::string, int>& m, const std::string& f) {
    auto it = m.find(f);
    return it == m.end() ? 0 : it->second;
  };
  // A message whose JAM header shares bytes with another's is not
  // followed (see jam_overlapping_numbers) unless another message of the
  // same fingerprint stands for it.
  std::set<std::string> followed;
  for (const auto& [number, f] : before.numbered) {
    if (overlapping.count(number) == 0) followed.insert(f);
  }
  for (const auto& [f, n] : before.readable) {
    if (kill && upper_case(ShortString(f.substr(0, f.find('\n')))) == "POINT SEVEN") continue;
    if (followed.count(f) == 0) continue;
    const int wanted = kind == 'J' ? 1 : n;
    require(count_in(after.readable, f) + count_in(copied, f) >= wanted, "a message is lost");
  }
  memory_files().clear();
  return outcome;
}

}  // namespace qv::fuzz
