// The duplicate history (DUPEFILE): a file of fixed size that remembers the
// last copies a run made, so that a message is not copied into the same
// destination twice, whatever happened to the stored position in between.
//
// Layout (all numbers little-endian, every record written field by field):
//
//   header, 32 bytes at offset 0
//      0   8  "QVDUPES" and the byte 0x1A
//      8   4  format version, 1
//     12   4  entries: how many records the file holds
//     16   4  record size, 32
//     20   8  zero
//     28   4  CRC-32 of bytes 0 to 27
//   then `entries` records of 32 bytes, a ring: the record with serial s
//   lies at index (s - 1) mod entries, so that each new record takes the
//   place of the oldest
//      0   4  serial, from 1 on; 0 in a place never written
//      4   4  destination: CRC-32 of the destination's key (the kind letter
//             and the full path in one spelling)
//      8   8  identity of the message: a 64-bit hash of its MSGID line, or,
//             for a message without one, of its content
//     16   4  content checksum: names, subject, date written and body text
//     20   4  number of the copy in the destination when it was made (0
//             when it is not known)
//     24   1  flags: 1 the identity is the MSGID's, 2 the copy is stored
//             (without it the record was written before the copy, which a
//             killed run may have left unmade)
//     25   3  zero
//     28   4  CRC-32 of bytes 0 to 27
//
// Crash safety: a record is one write of 32 bytes, and a record whose
// checksum does not match (a write cut short) counts as an empty place; the
// header is written once, when the file is made, after the records' space
// (a file whose header is still zero is made again). So a killed run
// leaves a readable history that lacks at most the record it was writing.
//
// Several runs share the file: updates are made under the file's update
// lock (platform File::lock_updates), and taking the lock first reads what
// other runs have written since (the records behind the last serial known).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "support/short_string.h"

namespace qv {

constexpr std::size_t kDupeHeaderSize = 32;
constexpr std::size_t kDupeRecordSize = 32;
constexpr std::uint8_t kDupeByMsgid = 1;
constexpr std::uint8_t kDupeStored = 2;

struct DupeEntry {
  std::uint32_t serial = 0;
  std::uint32_t destination = 0;
  std::uint64_t identity = 0;
  std::uint32_t content = 0;
  std::int32_t copy_number = 0;
  std::uint8_t flags = 0;

  bool by_msgid() const { return (flags & kDupeByMsgid) != 0; }
  bool stored() const { return (flags & kDupeStored) != 0; }
};

// The 32 bytes of a record, and back: false when the bytes hold no record
// (never written, or the checksum does not match).
void encode_dupe_record(const DupeEntry& entry, std::uint8_t* bytes);
bool decode_dupe_record(const std::uint8_t* bytes, DupeEntry& entry);
// CRC-32 (the JAM and zip polynomial, starting at all ones, inverted at the
// end) of a run of bytes.
std::uint32_t crc32_of(const void* bytes, std::size_t count);

class DupeHistory {
 public:
  DupeHistory();
  ~DupeHistory();
  DupeHistory(const DupeHistory&) = delete;
  DupeHistory& operator=(const DupeHistory&) = delete;

  // Opens the file, making it with `entries` places when it does not exist.
  // An existing history keeps the size it was made with (entries() says
  // which). False with `problem` set (what failed; the platform's system
  // error says why) when it cannot be opened or made, or when the file is
  // no duplicate history: such a file is never written.
  bool open(const ShortString& path, std::uint32_t entries, ShortString& problem);
  std::uint32_t entries() const { return entries_; }
  // The serial the next entry gets: every entry known has a lower one.
  std::uint32_t next_serial() const { return next_serial_; }
  bool is_open() const { return file_.is_open(); }

  // Takes the update lock and reads what other runs wrote meanwhile.
  // False with `problem` set when the lock stays taken or the file cannot
  // be read.
  bool lock(ShortString& problem);
  void unlock();

  // The newest entry for the message in the destination; none when there
  // is none.
  const DupeEntry* find(std::uint32_t destination, std::uint64_t identity) const;
  // Writes a new entry with the next serial (set in entry), over the
  // oldest place. Under the lock only.
  bool add(DupeEntry& entry, ShortString& problem);
  // Writes an entry again in its place (the same serial), for example once
  // its copy is stored. Under the lock only.
  bool update(const DupeEntry& entry, ShortString& problem);

 private:
  struct Key {
    std::uint32_t destination;
    std::uint64_t identity;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return static_cast<std::size_t>(k.identity ^ (static_cast<std::uint64_t>(k.destination) << 17));
    }
  };

  bool make_header(ShortString& problem);
  bool read_header(ShortString& problem);
  bool read_all(ShortString& problem);
  bool write_entry(const DupeEntry& entry, ShortString& problem);
  void take(const DupeEntry& entry);
  std::int64_t offset_of(std::uint32_t serial) const;

  platform::File file_;
  ShortString path_;
  std::uint32_t entries_ = 0;
  std::uint32_t next_serial_ = 1;
  std::vector<DupeEntry> places_;  // by index in the ring
  std::unordered_map<Key, std::uint32_t, KeyHash> newest_;  // key -> index
};

}  // namespace qv
