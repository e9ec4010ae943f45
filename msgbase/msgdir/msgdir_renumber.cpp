#include "msgbase/msgdir/msgdir_renumber.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgbase/busy_wait.h"
#include "msgbase/file_helpers.h"
#include "msgbase/le_codec.h"
#include "msgbase/msgdir/msgdir_header.h"
#include "msgbase/msgdir/msgdir_high_water.h"
#include "msgbase/msgdir/msgdir_names.h"
#include "msgbase/stream.h"
#include "msgbase/whole_file.h"
#include "platform/platform.h"
#include "support/strings.h"

namespace qv {

namespace {

// Ordinary and read-only files, as the area's own listing takes them.
constexpr std::uint32_t kScanAttributes = 0x21;
constexpr const char* kPlanName = "RENUMBER.QVJ";
constexpr const char* kPlanTemp = "RENUMBER.QVN";
constexpr const char* kLastReadName = "lastread";
constexpr const char* kLastReadTemp = "lastread.qvn";

// The plan's layout: a head of magic and three counts, then the records.
constexpr std::uint8_t kPlanMagic[4] = {'Q', 'V', 'R', 'N'};
constexpr std::size_t kPlanHead = 16;
constexpr std::size_t kRenameRecord = 4;     // old, new
constexpr std::size_t kLinkRecord = 10;      // number, reply and next before, then after
constexpr std::size_t kLastReadRecord = 8;   // index (32 bits), before, after
// At most one rename and one link record per number, and one last-read
// record per entry of the largest lastread file.
constexpr std::uint32_t kMaxRecords = kMsgDirHighestNumber + 1;

struct Rename {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
};
struct LinkFix {
  std::uint16_t number = 0;  // the message's number after its rename
  std::uint16_t reply_before = 0, next_before = 0;
  std::uint16_t reply_after = 0, next_after = 0;
};
struct LastReadFix {
  std::uint32_t index = 0;
  std::uint16_t before = 0, after = 0;
};
struct Plan {
  std::vector<Rename> renames;
  std::vector<LinkFix> links;
  std::vector<LastReadFix> last_reads;
};

// The message files listed, by number: the name as stored.
using Listing = std::map<std::int32_t, std::string>;

// Lists "*.MSG"; false when a number is listed under two names (no
// renumbering can tell which file is the message).
bool list_messages(const ShortString& path, Listing& listing, std::int32_t& twice) {
  listing.clear();
  DirSearchPtr search = new_dir_search();
  bool ok = true;
  for (bool found = search->find_first(path + "*.MSG", kScanAttributes); found;
       found = search->find_next()) {
    std::int32_t n = 0;
    if (classify_msg_file_name(search->name, n) != MsgFileName::message) continue;
    if (!listing.emplace(n, search->name.str()).second && ok) {
      ok = false;
      twice = n;
    }
  }
  search->find_close();
  return ok;
}

// The header of a message file, and the file's size; false when it cannot
// be read whole.
bool read_header(const ShortString& file_name, MsgFileHeader& header, std::int64_t& size) {
  StreamPtr file = new_file_stream(file_name, kModeRead);
  if (!file || file->status != 0) return false;
  size = file->size();
  std::uint8_t bytes[kMsgFileHeaderSize];
  file->seek(0);
  const std::uint16_t got = file->read(bytes, sizeof bytes);
  return file->status == 0 && decode_msg_file_header(bytes, got, header);
}

// The bytes of a small file open in `file`, at most `limit`; false when they
// cannot be read (or are more, with `too_large` set).
bool read_small_stream(Stream& file, std::int64_t limit, std::vector<std::uint8_t>& bytes,
                       bool& too_large) {
  too_large = false;
  const std::int64_t size = file.size();
  if (size < 0 || size > limit) {
    too_large = size > limit;
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), 0);
  file.seek(0);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - at, 32768));
    if (file.read(bytes.data() + at, n) != n || file.status != 0) return false;
    at += n;
  }
  return true;
}

// The same for the file of that name.
bool read_small_file(const ShortString& name, std::int64_t limit, std::vector<std::uint8_t>& bytes,
                     bool& too_large) {
  too_large = false;
  StreamPtr file = new_file_stream(name, kModeRead);
  if (!file || file->status != 0) return false;
  return read_small_stream(*file, limit, bytes, too_large);
}

std::vector<std::uint8_t> encode_plan(const Plan& plan) {
  std::vector<std::uint8_t> out(kPlanHead + plan.renames.size() * kRenameRecord +
                                plan.links.size() * kLinkRecord +
                                plan.last_reads.size() * kLastReadRecord);
  std::copy(std::begin(kPlanMagic), std::end(kPlanMagic), out.begin());
  put_u32(&out[4], static_cast<std::uint32_t>(plan.renames.size()));
  put_u32(&out[8], static_cast<std::uint32_t>(plan.links.size()));
  put_u32(&out[12], static_cast<std::uint32_t>(plan.last_reads.size()));
  std::uint8_t* p = out.data() + kPlanHead;
  for (const Rename& r : plan.renames) {
    put_u16(p, r.from);
    put_u16(p + 2, r.to);
    p += kRenameRecord;
  }
  for (const LinkFix& l : plan.links) {
    put_u16(p, l.number);
    put_u16(p + 2, l.reply_before);
    put_u16(p + 4, l.next_before);
    put_u16(p + 6, l.reply_after);
    put_u16(p + 8, l.next_after);
    p += kLinkRecord;
  }
  for (const LastReadFix& f : plan.last_reads) {
    put_u32(p, f.index);
    put_u16(p + 4, f.before);
    put_u16(p + 6, f.after);
    p += kLastReadRecord;
  }
  return out;
}

// False for anything that is not a plan this unit writes: the counts must
// match the size, and the renames must go down, one after the other, from
// ascending numbers into ascending free numbers.
bool decode_plan(const std::vector<std::uint8_t>& in, Plan& plan) {
  if (in.size() < kPlanHead || !std::equal(std::begin(kPlanMagic), std::end(kPlanMagic), in.begin())) {
    return false;
  }
  const std::uint32_t renames = get_u32(&in[4]);
  const std::uint32_t links = get_u32(&in[8]);
  const std::uint32_t last_reads = get_u32(&in[12]);
  if (renames > kMaxRecords || links > kMaxRecords || last_reads > kMaxRecords) return false;
  if (in.size() != kPlanHead + renames * kRenameRecord + links * kLinkRecord +
                       last_reads * kLastReadRecord) {
    return false;
  }
  const std::uint8_t* p = in.data() + kPlanHead;
  plan = Plan{};
  for (std::uint32_t i = 0; i < renames; ++i, p += kRenameRecord) {
    const Rename r{get_u16(p), get_u16(p + 2)};
    if (r.to == 0 || r.to >= r.from) return false;
    if (!plan.renames.empty() && (r.from <= plan.renames.back().from || r.to <= plan.renames.back().to)) {
      return false;
    }
    plan.renames.push_back(r);
  }
  for (std::uint32_t i = 0; i < links; ++i, p += kLinkRecord) {
    plan.links.push_back(
        LinkFix{get_u16(p), get_u16(p + 2), get_u16(p + 4), get_u16(p + 6), get_u16(p + 8)});
    if (plan.links.back().number == 0) return false;
  }
  for (std::uint32_t i = 0; i < last_reads; ++i, p += kLastReadRecord) {
    const LastReadFix f{get_u32(p), get_u16(p + 4), get_u16(p + 6)};
    if (f.index >= kRenumberLastReadLimit / 2) return false;
    plan.last_reads.push_back(f);
  }
  return true;
}

// The old and new numbers of the messages, for the links and last-read
// numbers that follow them.
struct Planner {
  std::vector<std::int32_t> numbers;  // the messages, ascending (no mark)
  std::vector<std::int32_t> after;    // their numbers after, in the same order
  std::int32_t start = 1;
  bool mark = false;

  // The new number of a message number, itself when it is none.
  std::int32_t new_number(std::int32_t n) const {
    const auto it = std::lower_bound(numbers.begin(), numbers.end(), n);
    return it != numbers.end() && *it == n ? after[static_cast<std::size_t>(it - numbers.begin())] : n;
  }
  // A last-read number (or the mark's): the new number of the highest
  // message at or below it.
  std::int32_t new_position(std::int32_t n) const {
    if (n == 0) return 0;
    const auto it = std::upper_bound(numbers.begin(), numbers.end(), n);
    if (it == numbers.begin()) return std::min(n, start - 1);
    return after[static_cast<std::size_t>(it - numbers.begin()) - 1];
  }
};

// Carries the plan out (see the header); the plan file is held meanwhile.
std::int32_t carry_out(const ShortString& path, const Plan& plan, MsgRenumberReport& report) {
  Listing listing;
  std::int32_t twice = 0;
  list_messages(path, listing, twice);  // a second name was there when planned: no step uses it
  // The numbers freed by renames that are not on the disk yet: a power cut
  // could keep a later rename into one of them and lose the earlier one,
  // and with it the message that was there, so the directory is synced
  // before one of them is taken again.
  std::vector<bool> freed(kMaxRecords, false);
  for (const Rename& r : plan.renames) {
    if (listing.count(r.to) != 0) continue;  // renamed already
    const auto from = listing.find(r.from);
    if (from == listing.end()) {
      ++report.gone;
      continue;
    }
    if (freed[r.to]) {
      if (!platform::sync_directory(path.view())) {
        report.file = path;
        return kRenumberWriteFailed;
      }
      freed.assign(kMaxRecords, false);
    }
    const ShortString old_name = path + ShortString(from->second);
    const ShortString new_name = new_name_path(path + int_to_text(r.to) + ".MSG", ShortString(from->second));
    if (!rename_no_replace(old_name, new_name)) {
      report.file = old_name;
      return kRenumberRenameFailed;
    }
    listing.erase(from);
    listing.emplace(r.to, new_name.substr(path.size()).str());
    freed[r.from] = true;
    ++report.renamed;
  }
  if (!platform::sync_directory(path.view())) {
    report.file = path;
    return kRenumberWriteFailed;
  }
  std::vector<std::string> changed;
  for (const LinkFix& l : plan.links) {
    const auto it = listing.find(l.number);
    if (it == listing.end()) continue;
    const ShortString name = path + ShortString(it->second);
    StreamPtr file = new_file_stream(name, kModeReadWrite);
    std::uint8_t bytes[kMsgFileHeaderSize];
    MsgFileHeader header;
    if (!file || file->status != 0) continue;  // passed over as the run's listing would
    file->seek(0);
    const std::uint16_t got = file->read(bytes, sizeof bytes);
    if (file->status != 0 || !decode_msg_file_header(bytes, got, header)) continue;
    bool change = false;
    if (header.reply_to == l.reply_before && l.reply_before != l.reply_after) {
      header.reply_to = l.reply_after;
      change = true;
    }
    if (header.next_reply == l.next_before && l.next_before != l.next_after) {
      header.next_reply = l.next_after;
      change = true;
    }
    if (!change) continue;
    encode_msg_file_header(header, bytes);
    file->seek(0);
    file->write(bytes, kMsgFileHeaderSize);
    if (file->status != 0) {
      report.file = name;
      return kRenumberWriteFailed;
    }
    changed.push_back(name.str());
    ++report.links;
  }
  if (!changed.empty() && !platform::sync_files(path.view(), changed)) {
    report.file = path;
    return kRenumberWriteFailed;
  }
  if (!plan.last_reads.empty()) {
    const ShortString name = path + kLastReadName;
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
    if (read_small_file(name, kRenumberLastReadLimit, bytes, too_large)) {
      std::int32_t count = 0;
      for (const LastReadFix& f : plan.last_reads) {
        const std::size_t at = 2 * static_cast<std::size_t>(f.index);
        if (at + 2 > bytes.size() || get_u16(&bytes[at]) != f.before) continue;
        put_u16(&bytes[at], f.after);
        ++count;
      }
      const ShortString stored = stored_name_of(name);
      const ShortString target = stored.empty() ? name : path + stored;
      if (count > 0 &&
          !rewrite_whole(target, new_name_path(path + kLastReadTemp, stored), bytes.data(), bytes.size())) {
        report.file = target;
        return kRenumberWriteFailed;
      }
      report.last_reads += count;
    }
  }
  return 0;
}

// Finishes the plan that is there, when one is: 0 when there is none or it
// was carried out and removed.
std::int32_t finish_plan(const ShortString& path, MsgRenumberReport& report) {
  const ShortString plan_name = path + kPlanName;
  if (!entry_exists(plan_name)) return 0;
  // Held with a sharing request while it is carried out: a second
  // renumbering waits here for the first.
  StreamPtr held = open_waiting(plan_name, kModeReadWrite | kShareDenyWrite);
  if (!held || held->status != 0) {
    report.file = plan_name;
    return entry_exists(plan_name) ? kRenumberBusy : 0;
  }
  std::vector<std::uint8_t> bytes;
  bool too_large = false;
  Plan plan;
  // Read through the handle that holds it: a second open would be refused
  // by the system's sharing rules (Windows).
  if (!read_small_stream(*held, static_cast<std::int64_t>(kPlanHead) + 3 * kMaxRecords * kLinkRecord,
                         bytes, too_large) ||
      !decode_plan(bytes, plan)) {
    report.file = plan_name;
    return kRenumberPlanDamaged;
  }
  if (const std::int32_t status = carry_out(path, plan, report)) return status;
  held.reset();
  if (!delete_file(plan_name) || !platform::sync_directory(path.view())) {
    report.file = plan_name;
    return kRenumberWriteFailed;
  }
  report.finished_earlier = true;
  return 0;
}

}  // namespace

bool wait_for_renumbering(const ShortString& path) {
  const ShortString plan_name = path + kPlanName;
  if (!entry_exists(plan_name)) return true;
  // Refused while a renumbering holds the plan for writing, denying
  // writes; two runs that look at once do not refuse each other.
  StreamPtr probe = open_waiting(plan_name, kModeRead | kShareDenyWrite);
  return (probe && probe->status == 0) || !entry_exists(plan_name);
}

std::int32_t renumber_msg_area(const ShortString& given_path, bool keep_one_free,
                               MsgRenumberReport& report) {
  report = MsgRenumberReport{};
  const ShortString path = add_backslash(given_path);
  if (!directory_exists(given_path)) {
    report.file = given_path;
    return kRenumberNoDirectory;
  }
  if (const std::int32_t status = finish_plan(path, report)) return status;
  const bool finished_earlier = report.finished_earlier;

  Listing listing;
  std::int32_t twice = 0;
  if (!list_messages(path, listing, twice)) {
    report.file = path + int_to_text(twice) + ".MSG";
    return kRenumberTwoFiles;
  }
  Planner planner;
  MsgFileHeader mark_header;
  std::int64_t size = 0;
  if (listing.count(1) != 0 && read_header(path + ShortString(listing.at(1)), mark_header, size) &&
      is_high_water_mark(mark_header, size)) {
    planner.mark = true;
  }
  planner.start = planner.mark || keep_one_free ? 2 : 1;
  std::int32_t next = planner.start;
  Plan plan;
  for (const auto& [n, name] : listing) {
    if (n == 1 && planner.mark) continue;
    planner.numbers.push_back(n);
    // A message that is 1.MSG where 1 is kept free stays.
    const std::int32_t to = n < planner.start ? n : next++;
    planner.after.push_back(to);
    if (to != n) plan.renames.push_back(Rename{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(to)});
  }
  report.messages = static_cast<std::int32_t>(planner.numbers.size());
  report.first = planner.after.empty() ? 0 : planner.after.front();
  report.last = planner.after.empty() ? 0 : planner.after.back();
  if (plan.renames.empty()) {
    report.finished_earlier = finished_earlier;
    return 0;
  }

  // The links of every message, and the mark's number.
  for (std::size_t i = 0; i < planner.numbers.size(); ++i) {
    MsgFileHeader header;
    if (!read_header(path + ShortString(listing.at(planner.numbers[i])), header, size)) continue;
    const auto reply = static_cast<std::uint16_t>(planner.new_number(header.reply_to));
    const auto next_reply = static_cast<std::uint16_t>(planner.new_number(header.next_reply));
    if (reply != header.reply_to || next_reply != header.next_reply) {
      plan.links.push_back(LinkFix{static_cast<std::uint16_t>(planner.after[i]), header.reply_to,
                                   header.next_reply, reply, next_reply});
    }
  }
  if (planner.mark) {
    const auto marked = static_cast<std::uint16_t>(planner.new_position(mark_header.reply_to));
    if (marked != mark_header.reply_to) {
      plan.links.push_back(LinkFix{1, mark_header.reply_to, mark_header.next_reply, marked,
                                   mark_header.next_reply});
    }
  }
  // Every last-read entry.
  const ShortString last_read_name = path + kLastReadName;
  if (entry_exists(last_read_name)) {
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
    if (!read_small_file(last_read_name, kRenumberLastReadLimit, bytes, too_large)) {
      report.file = last_read_name;
      return too_large ? kRenumberLastReadTooLarge : kRenumberNotStarted;
    }
    for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
      const std::uint16_t before = get_u16(&bytes[at]);
      const auto after = static_cast<std::uint16_t>(planner.new_position(before));
      if (after != before) {
        plan.last_reads.push_back(LastReadFix{static_cast<std::uint32_t>(at / 2), before, after});
      }
    }
  }

  // The plan goes on the disk whole before anything is renamed.
  const std::vector<std::uint8_t> bytes = encode_plan(plan);
  const ShortString like(listing.begin()->second);
  const ShortString plan_name = new_name_path(path + kPlanName, like);
  if (!rewrite_whole(plan_name, new_name_path(path + kPlanTemp, like), bytes.data(), bytes.size())) {
    report.file = plan_name;
    return kRenumberNotStarted;
  }
  const std::int32_t status = finish_plan(path, report);
  report.finished_earlier = finished_earlier;
  return status;
}

}  // namespace qv
