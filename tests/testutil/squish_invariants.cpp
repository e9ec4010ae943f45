/*
 * Checks the data and index bytes of a Squish area against its structural rules and gathers the
 * breaches as a list instead of stopping at the first. Checker reads the index, walks the frames
 * by their sizes from the base header on, follows both chains through the frames found, and then
 * matches records, chain and counts. The steps share frames_, records_ and check_, so their order
 * matters. squish_kill_state judges the finished list afterwards: it separates the breaches an
 * interrupted run may leave from those it may not, and returns an empty string when the state is
 * acceptable.
 */
#include "tests/testutil/squish_invariants.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "msgbase/le_codec.h"
#include "msgbase/squish/squish_layout.h"
#include "platform/platform.h"

namespace qv::test {

// The switch has no default, so a compiler that warns about unhandled enumerators points at a new
// rule that lacks a name here.
const char* squish_rule_name(SquishRule rule) {
  switch (rule) {
    case SquishRule::readable: return "readable";
    case SquishRule::counts: return "counts";
    case SquishRule::next_number: return "next_number";
    case SquishRule::layout: return "layout";
    case SquishRule::end_of_file: return "end_of_file";
    case SquishRule::link: return "link";
    case SquishRule::back_link: return "back_link";
    case SquishRule::chain_end: return "chain_end";
    case SquishRule::on_no_chain: return "on_no_chain";
    case SquishRule::unnamed: return "unnamed";
    case SquishRule::unlinked: return "unlinked";
    case SquishRule::record: return "record";
    case SquishRule::order: return "order";
  }
  return "?";
}

std::size_t SquishCheck::count(SquishRule rule) const {
  return static_cast<std::size_t>(std::count_if(violations.begin(), violations.end(),
                                                [rule](const SquishViolation& v) { return v.rule == rule; }));
}

// The chain is 'm' for messages or 'f' for free frames; breaches that belong to no chain carry 0
// and are not matched by either letter.
std::size_t SquishCheck::count(SquishRule rule, char chain) const {
  return static_cast<std::size_t>(std::count_if(
      violations.begin(), violations.end(),
      [rule, chain](const SquishViolation& v) { return v.rule == rule && v.chain == chain; }));
}

std::string SquishCheck::text() const {
  std::string out;
  for (const SquishViolation& v : violations) {
    out += std::string(squish_rule_name(v.rule)) + ": " + v.text + "\n";
  }
  return out;
}

namespace {

struct Frame {
  std::uint32_t offset = 0;
  SquishFrameHeader header;
  int chains = 0;     // how many chain walks passed it
  bool named = false;  // a live record names it
};

// Good for one run: the results pile up in the members, and the two inputs are held by reference,
// so the strings must outlive the object.
class Checker {
 public:
  Checker(const std::string& data, const std::string& index) : data_(data), index_(index) {}

  SquishCheck run() {
    check_.data_size = data_.size();
    SquishBaseHeader header;
    // Without a base header there are no chain starts or counts to check, so this one breach is
    // the whole result and the other fields keep their defaults.
    if (!decode_squish_base_header(bytes(0), data_.size(), header)) {
      add(SquishRule::readable, 0, 0, "the data file holds " + std::to_string(data_.size()) +
                                          " bytes, fewer than a base header");
      return check_;
    }
    check_.message_total = header.message_total;
    check_.high_message = header.high_message;
    check_.next_unique_id = header.next_unique_id;
    check_.end_of_file = header.end_of_file;
    // walk_frames must come before the chain walks, which look their targets up in frames_, and
    // the chain walks before the test for frames on no chain. check_counts needs the live records
    // and the highest number that read_index found.
    read_index();
    walk_frames(header);
    const std::vector<std::uint32_t> messages =
        walk_chain('m', kSquishMessageFrame, header.first_message_frame, header.last_message_frame);
    walk_chain('f', kSquishFreeFrame, header.first_free_frame, header.last_free_frame);
    for (const Frame& f : frames_) {
      if (f.chains == 0) add(SquishRule::on_no_chain, 0, f.offset, "the frame at " + num(f.offset) + " is on no chain");
    }
    check_records(messages);
    check_counts(header);
    return check_;
  }

 private:
  struct Record {
    std::size_t position;
    SquishIndexRecord fields;
  };

  const std::uint8_t* bytes(std::size_t at) const {
    return reinterpret_cast<const std::uint8_t*>(data_.data()) + at;
  }
  static std::string num(std::uint64_t v) { return std::to_string(v); }
  void add(SquishRule rule, char chain, std::uint32_t frame, std::string text) {
    check_.violations.push_back({rule, chain, frame, std::move(text)});
  }
  // Binary search works because walk_frames appends the frames in rising offset order. The
  // returned pointer stays valid, as frames_ no longer grows once the chain walks begin.
  Frame* find(std::uint32_t offset) {
    auto it = std::lower_bound(frames_.begin(), frames_.end(), offset,
                               [](const Frame& f, std::uint32_t o) { return f.offset < o; });
    return it != frames_.end() && it->offset == offset ? &*it : nullptr;
  }

  void read_index() {
    // A partial record at the end is reported, but the whole records before it are still read and
    // checked.
    if (index_.size() % kSquishIndexRecordSize != 0) {
      add(SquishRule::readable, 0, 0, "the index ends in a partial record (" + num(index_.size()) + " bytes)");
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(index_.data());
    for (std::size_t at = 0; at + kSquishIndexRecordSize <= index_.size(); at += kSquishIndexRecordSize) {
      Record r{at / kSquishIndexRecordSize, {}};
      decode_squish_index_record(in + at, kSquishIndexRecordSize, r.fields);
      // A frame offset of 0 marks a record that is not live. It is left out of the live count and
      // the highest number, yet it still takes up a position, so the positions in messages are
      // zero-based places in the index file.
      if (r.fields.frame_offset == 0) continue;
      records_.push_back(r);
      check_.highest_number = std::max(check_.highest_number, r.fields.unique_id);
    }
    check_.live_records = static_cast<std::uint32_t>(records_.size());
  }

  void walk_frames(const SquishBaseHeader& header) {
    // Offsets are kept in 64 bits so that a huge frame_size cannot wrap the sum and send the walk
    // backwards.
    std::uint64_t at = kSquishBaseHeaderSize;
    const std::uint64_t size = data_.size();
    while (at < size) {
      SquishFrameHeader frame;
      if (!decode_squish_frame_header(bytes(at), size - at, frame)) {
        add(SquishRule::layout, 0, static_cast<std::uint32_t>(at),
            "the " + num(size - at) + " bytes at " + num(at) + " hold no whole frame header");
        break;
      }
      if (frame.signature != kSquishFrameSignature) {
        add(SquishRule::layout, 0, static_cast<std::uint32_t>(at), "no frame signature at " + num(at));
        break;
      }
      const std::uint64_t end = at + kSquishFrameHeaderSize + frame.frame_size;
      // The frame is stored before its kind and size are judged, so one that runs past the end of
      // the file can still be found by a chain and still counts as the last frame in
      // squish_kill_state. Frames behind the point where the walk stops stay unknown, and links to
      // them are reported as leading to no frame.
      frames_.push_back({static_cast<std::uint32_t>(at), frame});
      check_.frames.push_back(static_cast<std::uint32_t>(at));
      if (frame.frame_kind != kSquishMessageFrame && frame.frame_kind != kSquishFreeFrame) {
        add(SquishRule::layout, 0, static_cast<std::uint32_t>(at),
            "the frame at " + num(at) + " is of kind " + num(frame.frame_kind));
      } else if (frame.frame_kind == kSquishMessageFrame && end <= size &&
                 !squish_message_frame_fits(static_cast<std::uint32_t>(at), frame, size)) {
        add(SquishRule::layout, 0, static_cast<std::uint32_t>(at),
            "the sizes of the message frame at " + num(at) + " do not add up");
      }
      // The next frame is found through this one's size, so a size that passes the end of the file
      // leaves nowhere to go on from. A wrong kind alone does not stop the walk.
      if (end > size) {
        add(SquishRule::layout, 0, static_cast<std::uint32_t>(at),
            "the frame at " + num(at) + " claims the bytes up to " + num(end) + ", the file ends at " +
                num(size));
        break;
      }
      at = end;
    }
    if (header.end_of_file != size) {
      add(SquishRule::end_of_file, 0, 0,
          "end_of_file is " + num(header.end_of_file) + ", the data file ends at " + num(size));
    }
  }

  // Follows a chain from its first frame; returns the frames it passed.
  std::vector<std::uint32_t> walk_chain(char chain, std::uint16_t kind, std::uint32_t first,
                                        std::uint32_t last) {
    const std::string name = chain == 'm' ? "message chain" : "free chain";
    std::vector<std::uint32_t> passed;
    // Remembers the frames passed, so that a chain that loops is reported and the walk ends.
    std::set<std::uint32_t> seen;
    std::uint32_t prev = 0, at = first;
    bool sound = true;
    while (at != 0) {
      Frame* f = find(at);
      const std::string from = prev == 0 ? "the base header" : "the frame at " + num(prev);
      if (f == nullptr) {
        add(SquishRule::link, chain, at, name + ": " + from + " leads to " + num(at) + ", where no frame starts");
        sound = false;
        break;
      }
      if (!seen.insert(at).second) {
        add(SquishRule::link, chain, at, name + ": " + from + " leads back to the frame at " + num(at));
        sound = false;
        break;
      }
      if (f->header.frame_kind != kind) {
        add(SquishRule::link, chain, at,
            name + ": " + from + " leads to the frame at " + num(at) + " of kind " + num(f->header.frame_kind));
        sound = false;
        break;
      }
      // A wrong back link is noted but the walk goes on, since only next_link leads it. For the
      // first frame prev is 0, so its prev_link must be 0.
      if (f->header.prev_link != prev) {
        add(SquishRule::back_link, chain, at,
            name + ": the frame at " + num(at) + " has prev_link " + num(f->header.prev_link) +
                ", the chain came from " + num(prev));
      }
      ++f->chains;
      passed.push_back(at);
      prev = at;
      at = f->header.next_link;
    }
    // After a broken link, prev is merely where the walk gave up, so comparing it with the header
    // would add a misleading breach. On an empty chain prev is still 0, and the header must then
    // name 0 as its last frame.
    if (sound && prev != last) {
      add(SquishRule::chain_end, chain, prev,
          name + ": it ends at " + num(prev) + ", the base header names " + num(last) + " as its last frame");
    }
    return passed;
  }

  void check_records(const std::vector<std::uint32_t>& messages) {
    const std::set<std::uint32_t> on_chain(messages.begin(), messages.end());
    std::map<std::uint32_t, std::size_t> by_frame, by_number;
    std::vector<std::uint32_t> index_order;
    for (const Record& r : records_) {
      const std::uint32_t at = r.fields.frame_offset;
      const std::string which = "record " + num(r.position) + " (number " + num(r.fields.unique_id) + ")";
      // emplace keeps the first entry, so by_frame[at] still gives the earlier record for the
      // message. The duplicate is dropped here, which keeps a frame from entering index_order
      // twice.
      if (!by_frame.emplace(at, r.position).second) {
        add(SquishRule::record, 0, at, which + " names the frame at " + num(at) + " that record " +
                                           num(by_frame[at]) + " names");
        continue;
      }
      // A repeated number does not end the checks of this record; its frame is examined all the
      // same.
      if (!by_number.emplace(r.fields.unique_id, r.position).second) {
        add(SquishRule::record, 0, at, which + " carries the number of record " + num(by_number[r.fields.unique_id]));
      }
      Frame* f = find(at);
      if (f == nullptr) {
        add(SquishRule::record, 0, at, which + " names " + num(at) + ", where no frame starts");
        continue;
      }
      // Set before the kind and chain tests, so named means that a live record points here, even
      // if the record is then found at fault.
      f->named = true;
      if (f->header.frame_kind != kSquishMessageFrame) {
        add(SquishRule::record, 0, at, which + " names the frame at " + num(at) + " of kind " +
                                           num(f->header.frame_kind));
        continue;
      }
      if (!on_chain.count(at)) {
        add(SquishRule::unlinked, 0, at, which + " names the frame at " + num(at) + ", which is not on the message chain");
        continue;
      }
      index_order.push_back(at);
    }
    std::vector<std::uint32_t> chain_order;
    for (const std::uint32_t at : messages) {
      const Frame* f = find(at);
      if (f != nullptr && f->named) {
        chain_order.push_back(at);
      } else {
        add(SquishRule::unnamed, 'm', at, "the frame at " + num(at) + " is on the message chain, no record names it");
      }
    }
    // Both lists hold the same frames by now, those that are on the chain and named by a record,
    // so a difference can only lie in the order. Records naming 256, 900, 500 against a chain of
    // 256, 500, 900 fail here.
    if (chain_order != index_order) {
      add(SquishRule::order, 'm', 0, "the message chain does not hold the named frames in index order");
    }
  }

  void check_counts(const SquishBaseHeader& header) {
    const std::uint32_t live = check_.live_records;
    if (header.message_total != live) {
      add(SquishRule::counts, 0, 0, "message_total is " + num(header.message_total) + ", " + num(live) + " live records");
    }
    if (header.high_message != live) {
      add(SquishRule::counts, 0, 0, "high_message is " + num(header.high_message) + ", " + num(live) + " live records");
    }
    // The next number must lie above every live one: with 41 as the highest, 42 passes and 41 does
    // not. An area without live records has nothing to compare.
    if (live > 0 && header.next_unique_id <= check_.highest_number) {
      add(SquishRule::next_number, 0, 0, "next_unique_id is " + num(header.next_unique_id) +
                                             ", a live record carries " + num(check_.highest_number));
    }
  }

  const std::string& data_;
  const std::string& index_;
  SquishCheck check_;
  std::vector<Frame> frames_;
  std::vector<Record> records_;
};

// The whole file, through the file layer; false when it cannot be read.
bool read_whole(const std::string& native_path, std::string& out) {
  std::string dos = native_path;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  platform::File file;
  if (!file.open(dos, platform::Access::read, platform::Sharing::none)) return false;
  const std::int64_t size = file.size();
  if (size < 0) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  // An empty file counts as read, and check_squish_bytes then judges its missing header; a short
  // read counts as a failure.
  return out.empty() || file.read(out.data(), out.size()) == out.size();
}

}  // namespace

SquishCheck check_squish_bytes(const std::string& data, const std::string& index) {
  return Checker(data, index).run();
}

SquishCheck check_squish_files(const std::string& data_path, const std::string& index_path) {
  std::string data, index;
  const bool read_data = read_whole(data_path, data);
  const bool read_index = read_whole(index_path, index);
  if (!read_data || !read_index) {
    SquishCheck c;
    // When both files fail, the message names the data file.
    c.violations.push_back({SquishRule::readable, 0, 0, "cannot read " + (read_data ? index_path : data_path)});
    return c;
  }
  return check_squish_bytes(data, index);
}

// The result holds one line per reason why a kill cannot explain the state. The rules in the first
// group of cases are refused outright; those that fall to the default are either tolerated or held
// to a limit below the loop.
std::string squish_kill_state(const SquishCheck& c, bool deletes) {
  std::ostringstream why;
  for (const SquishViolation& v : c.violations) {
    switch (v.rule) {
      case SquishRule::readable:
      case SquishRule::layout:
      case SquishRule::link:
      case SquishRule::order:
      case SquishRule::record:
        why << "never left by a kill: " << squish_rule_name(v.rule) << ": " << v.text << "\n";
        break;
      // A frame still on the chain without a record is accepted only where the killed run was
      // deleting messages.
      case SquishRule::unnamed:
        if (!deletes) why << "no message was deleted here: " << v.text << "\n";
        break;
      default:
        break;
    }
  }
  const auto off_by = [&c](std::uint32_t count) {
    // Widened before subtracting, because a count below the live records would wrap around in 32
    // bits.
    return static_cast<std::int64_t>(count) - static_cast<std::int64_t>(c.live_records);
  };
  const std::int64_t total_off = off_by(c.message_total), high_off = off_by(c.high_message);
  // Both header counts may be one off, but only together: for 5 live records 4/4 and 6/6 pass,
  // while 4/5 and 7/7 do not.
  if (total_off < -1 || total_off > 1 || high_off != total_off) {
    why << "counts " << c.message_total << "/" << c.high_message << " for " << c.live_records
        << " live records\n";
  }
  // One message behind means equal to the highest live number: with 41 as the highest, a next
  // number of 41 is accepted and 40 is not.
  if (c.count(SquishRule::next_number) > 0 && c.next_unique_id != c.highest_number) {
    why << "next_unique_id " << c.next_unique_id << " is more than one message behind "
        << c.highest_number << "\n";
  }
  if (c.count(SquishRule::on_no_chain) > 1) why << c.count(SquishRule::on_no_chain) << " frames on no chain\n";
  if (c.count(SquishRule::unlinked) > 1) why << c.count(SquishRule::unlinked) << " records not yet linked\n";
  for (const char chain : {'m', 'f'}) {
    // Each chain may be out of step at one place, either a back link or the last frame named in
    // the header. The chains are counted apart, so one breach in each still passes.
    const std::size_t behind = c.count(SquishRule::back_link, chain) + c.count(SquishRule::chain_end, chain);
    if (behind > 1) why << (chain == 'm' ? "message" : "free") << " chain out of step at " << behind << " places\n";
  }
  // The header may still give the end from before the last frame was added. With frames at 256 and
  // 900 in a file of 1200 bytes, 1200 and 900 pass and 256 does not.
  if (c.count(SquishRule::end_of_file) > 0 &&
      (c.frames.empty() || c.end_of_file != c.frames.back())) {
    why << "end_of_file " << c.end_of_file << " is neither the end nor the start of the last frame\n";
  }
  return why.str();
}

}  // namespace qv::test
