/*
 * Keeps a ring of fixed-size records on disk and the same entries in memory, with an index from
 * destination and identity to the newest place. open makes or checks the header and loads the
 * records under the update lock, which it gives back. After that a caller brackets its work: lock
 * catches up with the file, find looks in memory alone, add and update write the record first and
 * then pass it to take, and unlock ends the turn. take puts an entry into places_ and newest_
 * together, so that the two agree.
 */
#include "mover/dupe_history.h"

#include <algorithm>
#include <cstring>

#include "msgbase/checksum.h"
#include "msgbase/le_codec.h"

namespace qv {

namespace {

constexpr std::uint8_t kMagic[8] = {'Q', 'V', 'D', 'U', 'P', 'E', 'S', 0x1A};
constexpr std::uint32_t kVersion = 1;
// Another run holds the lock only for the moment of one copy.
constexpr int kLockWaitSeconds = 60;
// Bounds the buffer that read_all makes: 1000000 records of 32 bytes are 32000000 bytes. open
// clamps the wanted count to this, and read_header refuses a file that claims more.
constexpr std::uint32_t kMaxEntries = 1000000;

}  // namespace

std::uint32_t crc32_of(const void* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) crc = crc32_update(crc, p[i]);
  return ~crc;
}

void encode_dupe_record(const DupeEntry& entry, std::uint8_t* bytes) {
  // Bytes 25 to 27 are set nowhere else but are under the checksum, so they must not carry what
  // the buffer held before.
  std::memset(bytes, 0, kDupeRecordSize);
  put_u32(bytes + 0, entry.serial);
  put_u32(bytes + 4, entry.destination);
  put_u32(bytes + 8, static_cast<std::uint32_t>(entry.identity));
  put_u32(bytes + 12, static_cast<std::uint32_t>(entry.identity >> 32));
  put_u32(bytes + 16, entry.content);
  put_i32(bytes + 20, entry.copy_number);
  bytes[24] = entry.flags;
  put_u32(bytes + 28, crc32_of(bytes, 28));
}

bool decode_dupe_record(const std::uint8_t* bytes, DupeEntry& entry) {
  // Reset first, so that a false return leaves serial 0 and no field of a damaged record.
  entry = DupeEntry();
  if (get_u32(bytes + 28) != crc32_of(bytes, 28)) return false;
  entry.serial = get_u32(bytes + 0);
  if (entry.serial == 0) return false;
  entry.destination = get_u32(bytes + 4);
  entry.identity = get_u32(bytes + 8) | (static_cast<std::uint64_t>(get_u32(bytes + 12)) << 32);
  entry.content = get_u32(bytes + 16);
  entry.copy_number = get_i32(bytes + 20);
  entry.flags = bytes[24];
  return true;
}

DupeHistory::DupeHistory() = default;

DupeHistory::~DupeHistory() { file_.close(); }

// The serial must be 1 or more and entries_ not 0. With 1000 entries serial 1 lies at 32, serial
// 1000 at 32 + 999 * 32 = 32000, and serial 1001 at 32 again, over the first.
std::int64_t DupeHistory::offset_of(std::uint32_t serial) const {
  return static_cast<std::int64_t>(kDupeHeaderSize) +
         static_cast<std::int64_t>((serial - 1) % entries_) * static_cast<std::int64_t>(kDupeRecordSize);
}

bool DupeHistory::open(const ShortString& path, std::uint32_t entries, ShortString& problem) {
  path_ = path;
  const std::string_view name = path.view();
  if (!file_.open(name, platform::Access::read_write, platform::Sharing::full)) {
    if (file_.error() != 2) {
      problem = "Cannot open the duplicate history " + path;
      return false;
    }
    // Missing: made now (under the name new files get), unless another run
    // made it a moment ago.
    file_.clear_error();
    if (!file_.create_new(platform::new_name_path(name)) &&
        !file_.open(name, platform::Access::read_write, platform::Sharing::full)) {
      problem = "Cannot create the duplicate history " + path;
      return false;
    }
  }
  // Locked before the header is looked at: when two runs start on a new file, one makes the header
  // and the other, once it has the lock, finds it complete.
  if (!file_.lock_updates(kLockWaitSeconds)) {
    problem = "Cannot lock the duplicate history " + path;
    file_.close();
    return false;
  }
  // This count matters for a new file, where make_header writes it; read_header replaces it with
  // an existing file's own count.
  entries_ = std::clamp<std::uint32_t>(entries, 1, kMaxEntries);
  bool ok = read_header(problem) && read_all(problem);
  file_.unlock_updates();
  if (!ok) file_.close();
  return ok;
}

// The header of a new file: the records' space first, then the header, so
// that a file with a header always has its records.
bool DupeHistory::make_header(ShortString& problem) {
  file_.clear_error();
  file_.seek(static_cast<std::int64_t>(kDupeHeaderSize) +
             static_cast<std::int64_t>(entries_) * static_cast<std::int64_t>(kDupeRecordSize));
  // Sets the length to the position just sought: for 1000 entries, 32 + 1000 * 32 = 32032 bytes.
  file_.truncate();
  std::uint8_t header[kDupeHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  put_u32(header + 8, kVersion);
  put_u32(header + 12, entries_);
  put_u32(header + 16, static_cast<std::uint32_t>(kDupeRecordSize));
  put_u32(header + 28, crc32_of(header, 28));
  file_.seek(0);
  file_.write(header, sizeof header);
  if (file_.error() != 0) {
    problem = "Cannot write the duplicate history " + path_;
    return false;
  }
  return true;
}

bool DupeHistory::read_header(ShortString& problem) {
  file_.clear_error();
  std::uint8_t header[kDupeHeaderSize] = {};
  const std::int64_t size = file_.size();
  file_.seek(0);
  const std::size_t got = size > 0 ? file_.read(header, sizeof header) : 0;
  // Nothing yet, or the space made and the header not yet written.
  if (std::all_of(header, header + got, [](std::uint8_t b) { return b == 0; })) {
    return make_header(problem);
  }
  if (got < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
      get_u32(header + 8) != kVersion || get_u32(header + 16) != kDupeRecordSize ||
      get_u32(header + 28) != crc32_of(header, 28) || get_u32(header + 12) == 0 ||
      get_u32(header + 12) > kMaxEntries) {
    // The file's content is the trouble here, so a system error noted earlier must not be shown as
    // the reason.
    platform::clear_system_error();
    problem = path_ + " is no duplicate history; DUPEFILE must name a file of its own";
    return false;
  }
  entries_ = get_u32(header + 12);
  return true;
}

bool DupeHistory::read_all(ShortString& problem) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entries_) * kDupeRecordSize, 0);
  file_.clear_error();
  file_.seek(static_cast<std::int64_t>(kDupeHeaderSize));
  const std::size_t got = file_.read(bytes.data(), bytes.size());
  // A file cut short holds empty places behind its end; any other read
  // failure is one.
  if (file_.error() != 0 && file_.error() != 100) {
    problem = "Cannot read the duplicate history " + path_;
    return false;
  }
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
  // Both are built from nothing, because lock calls this again on a history already loaded.
  places_.assign(entries_, DupeEntry());
  newest_.clear();
  std::uint32_t highest = 0;
  for (std::uint32_t i = 0; i < entries_; ++i) {
    DupeEntry e;
    if (!decode_dupe_record(bytes.data() + static_cast<std::size_t>(i) * kDupeRecordSize, e)) continue;
    if ((e.serial - 1) % entries_ != i) continue;  // not where its serial puts it
    highest = std::max(highest, e.serial);
    take(e);
  }
  // With no record found this is 0 + 1, the first serial.
  next_serial_ = highest + 1;
  return true;
}

void DupeHistory::take(const DupeEntry& entry) {
  const std::uint32_t index = (entry.serial - 1) % entries_;
  const DupeEntry& old = places_[index];
  if (old.serial != 0) {
    // The entry that loses its place leaves the index only if the index points here; the same
    // message may have a newer entry elsewhere, which must stay findable.
    auto it = newest_.find(Key{old.destination, old.identity});
    if (it != newest_.end() && it->second == index) newest_.erase(it);
  }
  places_[index] = entry;
  auto [it, inserted] = newest_.try_emplace(Key{entry.destination, entry.identity}, index);
  // read_all goes by place, not by age: in a ring of 4, serial 5 at index 0 comes before serial 3
  // at index 2. Comparing serials keeps the older one from winning.
  if (!inserted && places_[it->second].serial < entry.serial) it->second = index;
}

bool DupeHistory::lock(ShortString& problem) {
  if (!file_.lock_updates(kLockWaitSeconds)) {
    problem = "Cannot lock the duplicate history " + path_;
    return false;
  }
  // Records other runs wrote since: at the places behind the last serial
  // known. A place that holds a later serial than the next one means the
  // ring went round meanwhile: everything is read again.
  for (;;) {
    // Zeroed in each round, so that a read past the end of a short file decodes as no record.
    std::uint8_t bytes[kDupeRecordSize] = {};
    file_.clear_error();
    file_.seek(offset_of(next_serial_));
    file_.read(bytes, sizeof bytes);
    if (file_.error() != 0 && file_.error() != 100) {
      problem = "Cannot read the duplicate history " + path_;
      // Each failure after the lock was taken gives it back, so a caller calls unlock only after
      // true.
      file_.unlock_updates();
      return false;
    }
    DupeEntry e;
    // In a full ring of 100 with next serial 211, this place still holds 111 when nothing was
    // added. If it holds 211, the loop takes it and looks for 212; 311 means a whole round was
    // missed.
    if (!decode_dupe_record(bytes, e) || e.serial < next_serial_) break;
    if (e.serial > next_serial_) {
      if (!read_all(problem)) {
        file_.unlock_updates();
        return false;
      }
      break;
    }
    take(e);
    ++next_serial_;
  }
  return true;
}

void DupeHistory::unlock() { file_.unlock_updates(); }

// The pointer leads into places_, so a later lock, add or update may change what it shows.
const DupeEntry* DupeHistory::find(std::uint32_t destination, std::uint64_t identity) const {
  auto it = newest_.find(Key{destination, identity});
  return it == newest_.end() ? nullptr : &places_[it->second];
}

bool DupeHistory::write_entry(const DupeEntry& entry, ShortString& problem) {
  std::uint8_t bytes[kDupeRecordSize];
  encode_dupe_record(entry, bytes);
  file_.clear_error();
  file_.seek(offset_of(entry.serial));
  file_.write(bytes, sizeof bytes);
  if (file_.error() != 0) {
    problem = "Cannot write the duplicate history " + path_;
    return false;
  }
  return true;
}

bool DupeHistory::add(DupeEntry& entry, ShortString& problem) {
  entry.serial = next_serial_;
  // Memory changes only after the write succeeded. On failure next_serial_ stays, and the next add
  // tries the same place again.
  if (!write_entry(entry, problem)) return false;
  take(entry);
  ++next_serial_;
  return true;
}

bool DupeHistory::update(const DupeEntry& entry, ShortString& problem) {
  if (!write_entry(entry, problem)) return false;
  take(entry);
  return true;
}

}  // namespace qv
