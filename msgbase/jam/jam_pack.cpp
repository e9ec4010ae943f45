// JamBase::pack and the completion of a pack cut short (see jam_pack.h).
#include "msgbase/jam/jam_pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_renumber.h"
#include "msgbase/le_codec.h"
#include "msgbase/pack_commit.h"
#include "msgbase/stream.h"
#include "platform/platform.h"

namespace qv {

namespace {

constexpr std::int32_t kFileHeaderSize = static_cast<std::int32_t>(kJamFileHeaderSize);
constexpr std::int32_t kMessageHeaderSize = static_cast<std::int32_t>(kJamMessageHeaderSize);

// The new files and the area files they are copied over, in this order:
// the header file last, since the lock on it guards the area.
struct PackFile {
  std::string_view temp;
  std::string_view final_ext;
};
constexpr std::array<PackFile, 4> kPackFiles = {{{kJamPackTextExt, kJamTextExt},
                                                 {kJamPackIndexExt, kJamIndexExt},
                                                 {kJamPackLastReadExt, kJamLastReadExt},
                                                 {kJamPackHeaderExt, kJamHeaderExt}}};

// Reads exactly count bytes at `at`; false when they are not all there.
bool read_exact(Stream& s, std::int32_t at, std::uint8_t* bytes, std::size_t count) {
  s.reset();
  s.seek(at);
  for (std::size_t done = 0; done < count;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count - done, 32768));
    if (s.read(bytes + done, n) != n) return false;
    done += n;
  }
  return true;
}

void write_all(Stream& s, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count - done, 32768));
    s.write(bytes + done, n);
    done += n;
  }
}

}  // namespace

bool JamBase::pack_file_name(std::string_view ext, ShortString& name) {
  ShortString like;
  if (!file_name(ext, name) || !file_name(kJamHeaderExt, like)) return false;
  // Spelled like the area's own files (lower case beside lower-case ones).
  name = path_matches(name) ? as_stored(name) : new_name_path(name, stored_name_of(like));
  return true;
}

bool JamBase::pack_committed() {
  ShortString any, mark;
  return file_name("QJ?", any) && path_matches(any) && pack_file_name(kJamPackMarkExt, mark) &&
         path_matches(mark);
}

bool JamBase::pack_files(std::vector<PackedFile>& files) {
  files.clear();
  for (const PackFile& f : kPackFiles) {
    PackedFile file;
    if (!pack_file_name(f.temp, file.temp) || !file_name(f.final_ext, file.target)) return false;
    file.open = f.final_ext == kJamHeaderExt  ? header_file_.get()
                : f.final_ext == kJamIndexExt ? index_file_.get()
                : f.final_ext == kJamTextExt  ? text_file_.get()
                                              : lastread_file_.get();
    files.push_back(file);
  }
  return true;
}

bool JamBase::settle_pack() {
  // One look at the directory for any of a pack's files: an area that has
  // none (nearly always) costs no more.
  ShortString any;
  if (!file_name("QJ?", any) || !path_matches(any)) return true;
  ShortString mark;
  if (!pack_file_name(kJamPackMarkExt, mark)) return true;
  std::vector<PackedFile> files;
  if (!pack_files(files)) return false;
  if (!path_matches(mark)) {
    // A pack cut short before its mark: the old files are whole, and the
    // new ones are dropped.
    drop_pack_files(files);
    return true;
  }
  // The mark is on the disk, and every new file with it.
  return complete_pack(files, mark, pack_directory(get_path()));
}

bool JamBase::pack(JamPackResult& result) {
  result = JamPackResult{};
  if (!header_file_ || !index_file_ || !text_file_ || !lastread_file_ || read_only()) {
    set_status(kJamNotOpened);
    return false;
  }
  close_message();
  reset_all();
  take_file_sizes();
  const std::int32_t index_size = index_file_->size();
  const std::int32_t lastread_size = lastread_file_->size();
  result.bytes_before = static_cast<std::int64_t>(header_size_) + index_size + text_size_ +
                        lastread_size;

  // Which records stay, and the number each message gets.
  const std::size_t records = index_.size() / kJamIndexRecordSize;
  const std::int32_t base = file_header_.base_number;
  std::vector<std::uint32_t> removed;
  std::vector<std::size_t> kept;
  std::unordered_map<std::int64_t, std::int32_t> new_number;  // old number -> new
  for (std::size_t k = 0; k < records; ++k) {
    const std::int32_t number = static_cast<std::int32_t>(base + static_cast<std::int64_t>(k));
    if (!message_exists(number)) {
      removed.push_back(static_cast<std::uint32_t>(k));
      continue;
    }
    new_number[static_cast<std::int64_t>(base) + static_cast<std::int64_t>(k)] =
        static_cast<std::int32_t>(base + static_cast<std::int64_t>(kept.size()));
    kept.push_back(k);
  }

  // The new files, made beside the old ones (any left by a pack cut short
  // before its mark went at the open).
  std::array<ShortString, 4> temps;
  std::array<StreamPtr, 4> out;  // text, index, last-read, header (kPackFiles order)
  for (std::size_t i = 0; i < kPackFiles.size(); ++i) {
    if (!pack_file_name(kPackFiles[i].temp, temps[i])) {
      set_status(kJamPackWriteFailed);
      return false;
    }
  }
  const auto give_up = [&](std::int32_t code) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].reset();
      delete_file(temps[i]);
    }
    set_status(code);
    return false;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = new_file_stream(temps[i], kModeCreate);
    if (out[i]->status != 0) return give_up(kJamPackWriteFailed);
  }
  Stream& new_text = *out[0];
  Stream& new_index = *out[1];
  Stream& new_lastread = *out[2];
  Stream& new_header = *out[3];

  JamFileHeader header = file_header_;
  header.active_count = static_cast<std::int32_t>(kept.size());
  header.modification_counter += 1;
  std::uint8_t file_header_bytes[kJamFileHeaderSize];
  encode_jam_file_header(header, file_header_bytes);
  write_all(new_header, file_header_bytes, sizeof file_header_bytes);

  std::vector<std::uint8_t> bytes(kJamMaxHeaderBytes);
  std::int64_t header_at = kFileHeaderSize;
  std::int64_t text_at = 0;
  const auto renumbered = [&](std::uint32_t link) -> std::uint32_t {
    if (link == 0) return 0;
    auto it = new_number.find(static_cast<std::int64_t>(link));
    return it == new_number.end() ? 0 : static_cast<std::uint32_t>(it->second);
  };
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const std::size_t k = kept[j];
    JamIndexRecord record;
    decode_jam_index_record(index_.data() + k * kJamIndexRecordSize, kJamIndexRecordSize, record);
    const std::int32_t number = static_cast<std::int32_t>(base + static_cast<std::int64_t>(k));
    JamMessageHeader h;
    bool readable = record.header_offset >= kFileHeaderSize &&
                    record.header_offset <= header_size_ - kMessageHeaderSize &&
                    read_exact(*header_file_, record.header_offset, bytes.data(),
                               kJamMessageHeaderSize) &&
                    decode_jam_message_header(bytes.data(), kJamMessageHeaderSize, h);
    // The subfields as stored, and the text, must lie inside their files.
    readable = readable && h.subfield_length <= kJamMaxSubfieldBytes &&
               static_cast<std::int64_t>(record.header_offset) + kMessageHeaderSize +
                       h.subfield_length <= header_size_ &&
               h.text_offset >= 0 && h.text_length >= 0 &&
               static_cast<std::int64_t>(h.text_offset) + h.text_length <= text_size_ &&
               read_exact(*header_file_, record.header_offset + kMessageHeaderSize,
                          bytes.data() + kJamMessageHeaderSize, h.subfield_length);
    if (!readable) {
      result.damaged_number = number;
      return give_up(kJamPackDamaged);
    }
    if (header_at + kMessageHeaderSize + h.subfield_length > std::numeric_limits<std::int32_t>::max() ||
        text_at + h.text_length > std::numeric_limits<std::int32_t>::max()) {
      return give_up(kJamPackWriteFailed);
    }
    h.message_number = new_number[number];
    h.reply_to = renumbered(h.reply_to);
    h.first_reply = renumbered(h.first_reply);
    h.next_reply = renumbered(h.next_reply);
    // The text, copied as it is to its new place.
    text_file_->reset();
    text_file_->seek(h.text_offset);
    new_text.copy_from(*text_file_, h.text_length);
    if (text_file_->status != 0) {
      result.damaged_number = number;
      return give_up(kJamPackDamaged);
    }
    h.text_offset = static_cast<std::int32_t>(text_at);
    text_at += h.text_length;
    encode_jam_message_header(h, bytes.data());
    write_all(new_header, bytes.data(), kJamMessageHeaderSize + h.subfield_length);
    record.header_offset = static_cast<std::int32_t>(header_at);
    header_at += kMessageHeaderSize + h.subfield_length;
    std::uint8_t record_bytes[kJamIndexRecordSize];
    encode_jam_index_record(record, record_bytes);
    new_index.write(record_bytes, sizeof record_bytes);
  }

  // Every reader's position follows its message.
  const std::int32_t lastread_records = lastread_size / static_cast<std::int32_t>(kJamLastReadRecordSize);
  for (std::int32_t i = 0; i < lastread_records; ++i) {
    std::uint8_t record_bytes[kJamLastReadRecordSize];
    if (!read_exact(*lastread_file_, i * static_cast<std::int32_t>(kJamLastReadRecordSize),
                    record_bytes, sizeof record_bytes)) {
      return give_up(kJamPackWriteFailed);
    }
    JamLastReadRecord r;
    decode_jam_last_read_record(record_bytes, sizeof record_bytes, r);
    r.last_read = number_after_removal(r.last_read, base, removed);
    r.high_read = number_after_removal(r.high_read, base, removed);
    encode_jam_last_read_record(r, record_bytes);
    new_lastread.write(record_bytes, sizeof record_bytes);
  }

  for (StreamPtr& s : out) {
    s->sync();
    if (s->status != 0) return give_up(kJamPackWriteFailed);
  }
  result.kept = static_cast<std::int32_t>(kept.size());
  result.removed = static_cast<std::int32_t>(removed.size());
  result.bytes_after = header_at + static_cast<std::int64_t>(kept.size()) * kJamIndexRecordSize +
                       text_at + lastread_size;
  if (result.bytes_after == result.bytes_before && removed.empty()) {
    // Nothing to reclaim: the area stays as it is.
    give_up(0);
    close_area();
    return true;
  }
  for (StreamPtr& s : out) s.reset();

  // The new files' names on the disk, then the mark that commits them.
  ShortString mark;
  if (!pack_file_name(kJamPackMarkExt, mark) || !commit_pack(mark, pack_directory(get_path()))) {
    return give_up(kJamPackWriteFailed);
  }

  // Committed: from here on the new area counts, whatever happens. The new
  // bytes go into the area's files through the streams open on them, the
  // header file's last, which holds the lock.
  if (!settle_pack()) {
    // A copy that failed: the next open for writing makes it again.
    drop_files();
    set_open(false);
    set_status(kJamPackUnfinished);
    return false;
  }
  // What this object holds (index, sizes, file header) is the old area's:
  // nothing of it is written back.
  drop_files();
  set_open(false);
  index_position_ = -1;
  open_header_offset_ = -1;
  return true;
}

}  // namespace qv
