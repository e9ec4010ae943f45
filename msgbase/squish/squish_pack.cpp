// SquishBase::pack and the completion of a pack cut short (see squish_pack.h).
#include "msgbase/squish/squish_pack.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/pack_commit.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/stream.h"

namespace qv {

namespace {

constexpr std::uint32_t kFrameHeader = kSquishFrameHeaderSize;
constexpr std::uint32_t kRecord = kSquishIndexRecordSize;

}  // namespace

bool SquishBase::pack_file_name(std::string_view ext, ShortString& name) {
  name = squish_file_name(get_path(), ext);
  // Spelled like the area's own files (lower case beside lower-case ones).
  name = path_matches(name)
             ? as_stored(name)
             : new_name_path(name, stored_name_of(squish_file_name(get_path(), kSquishDataExtension)));
  return true;
}

bool SquishBase::pack_files(Stream* data, Stream* index, std::vector<PackedFile>& files) {
  files.clear();
  // The index first, the data file last: its lock guards the area.
  const struct {
    std::string_view temp, final_ext;
    Stream* open;
  } kFiles[] = {{kSquishPackIndexExt, kSquishIndexExtension, index},
                {kSquishPackDataExt, kSquishDataExtension, data}};
  for (const auto& f : kFiles) {
    PackedFile file;
    if (!pack_file_name(f.temp, file.temp)) return false;
    file.target = squish_file_name(get_path(), f.final_ext);
    file.open = f.open;
    files.push_back(file);
  }
  return true;
}

bool SquishBase::pack_committed() {
  ShortString mark;
  return path_matches(squish_file_name(get_path(), "QP?")) &&
         pack_file_name(kSquishPackMarkExt, mark) && path_matches(mark);
}

bool SquishBase::settle_pack(Stream* data, Stream* index) {
  // One look at the directory for any of a pack's files: an area that has
  // none (nearly always) costs no more.
  if (!path_matches(squish_file_name(get_path(), "QP?"))) return true;
  ShortString mark;
  std::vector<PackedFile> files;
  if (!pack_file_name(kSquishPackMarkExt, mark) || !pack_files(data, index, files)) return false;
  if (!path_matches(mark)) {
    // A pack cut short before its mark: the old files are whole, and the
    // new ones are dropped.
    drop_pack_files(files);
    return true;
  }
  return complete_pack(files, mark, pack_directory(get_path()));
}

void SquishBase::let_go_after_pack() {
  data_file_.reset();
  index_file_.reset();
  index_.clear();
  dead_frames_.clear();
  beyond_end_.clear();
  frame_cache_ = {};
  made_files_ = false;
  is_new_ = frame_held_ = false;
  held_position_ = -1;
  clear_current();
  set_open(false);
}

bool SquishBase::pack(SquishPackResult& result) {
  result = SquishPackResult{};
  if (!is_open() || read_only() || !data_file_ || !index_file_) {
    set_status(kSquishDataOpenFailed);
    return false;
  }
  close_message();
  result.bytes_before = static_cast<std::int64_t>(data_size_) + index_.size();

  // The frames no message holds: those on the free chain (an open for
  // writing has put every frame no record names there).
  std::int32_t free_frames = 0;
  {
    std::uint32_t at = base_header_.first_free_frame, self = 0;
    SquishFrameHeader frame;
    for (std::uint32_t steps = chain_step_limit(); steps > 0 && read_link(at, self, kSquishFreeFrame, frame);
         --steps) {
      ++free_frames;
      self = at;
      at = frame.next_link;
    }
  }

  std::vector<PackedFile> files;
  if (!pack_files(data_file_.get(), index_file_.get(), files)) {
    set_status(kSquishPackWriteFailed);
    return false;
  }
  StreamPtr new_index, new_data;
  const auto give_up = [&](std::int32_t code) {
    new_index.reset();
    new_data.reset();
    for (const PackedFile& file : files) delete_file(file.temp);
    set_status(code);
    return false;
  };
  new_index = new_file_stream(files[0].temp, kModeCreate);
  new_data = new_file_stream(files[1].temp, kModeCreate);
  if (new_index->status != 0 || new_data->status != 0) return give_up(kSquishPackWriteFailed);

  std::vector<SquishIndexRecord> records;
  index_.for_each_live([&](std::int32_t, const std::uint8_t* bytes) {
    SquishIndexRecord record;
    decode_squish_index_record(bytes, kRecord, record);
    records.push_back(record);
  });

  // The frames, one after the other behind the base header (written last,
  // when its ends are known).
  std::vector<std::uint8_t> bytes(kSquishBaseHeaderSize, 0);
  new_data->write(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  std::uint64_t at = kSquishBaseHeaderSize;
  std::uint32_t previous = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    SquishIndexRecord& record = records[k];
    SquishFrameHeader frame;
    if (!read_frame(record.frame_offset, frame) || frame.signature != kSquishFrameSignature ||
        frame.frame_kind != kSquishMessageFrame ||
        !squish_message_frame_fits(record.frame_offset, frame, static_cast<std::uint64_t>(data_size_))) {
      result.damaged_number = static_cast<std::int32_t>(record.unique_id);
      return give_up(kSquishPackDamaged);
    }
    const std::uint64_t next = at + kFrameHeader + frame.used_size;
    if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return give_up(kSquishPackWriteFailed);
    }
    frame.prev_link = previous;
    frame.next_link = k + 1 < records.size() ? static_cast<std::uint32_t>(next) : 0;
    frame.frame_size = frame.used_size;
    std::uint8_t header[kSquishFrameHeaderSize];
    encode_squish_frame_header(frame, header);
    new_data->write(header, sizeof header);
    data_file_->reset();
    data_file_->seek(static_cast<std::int32_t>(record.frame_offset + kFrameHeader));
    new_data->copy_from(*data_file_, static_cast<std::int32_t>(frame.used_size));
    const bool read_whole = data_file_->status == 0;
    data_file_->reset();
    if (!read_whole) {
      result.damaged_number = static_cast<std::int32_t>(record.unique_id);
      return give_up(kSquishPackDamaged);
    }
    previous = static_cast<std::uint32_t>(at);
    record.frame_offset = static_cast<std::uint32_t>(at);
    std::uint8_t record_bytes[kSquishIndexRecordSize];
    encode_squish_index_record(record, record_bytes);
    new_index->write(record_bytes, sizeof record_bytes);
    at = next;
  }
  SquishBaseHeader header = base_header_;
  header.message_total = header.high_message = static_cast<std::uint32_t>(records.size());
  header.first_message_frame = records.empty() ? 0 : static_cast<std::uint32_t>(kSquishBaseHeaderSize);
  header.last_message_frame = previous;
  header.first_free_frame = header.last_free_frame = 0;
  header.end_of_file = static_cast<std::uint32_t>(at);
  encode_squish_base_header(header, bytes.data());
  new_data->seek(0);
  new_data->write(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  for (Stream* s : {new_index.get(), new_data.get()}) {
    s->sync();
    if (s->status != 0) return give_up(kSquishPackWriteFailed);
  }

  result.kept = static_cast<std::int32_t>(records.size());
  result.removed = free_frames;
  result.bytes_after = static_cast<std::int64_t>(at) + static_cast<std::int64_t>(records.size()) * kRecord;
  if (result.removed == 0 && result.bytes_after == result.bytes_before) {
    // Nothing to reclaim: the area stays as it is.
    give_up(0);
    close_area();
    return true;
  }
  new_index.reset();
  new_data.reset();

  ShortString mark;
  if (!pack_file_name(kSquishPackMarkExt, mark) || !commit_pack(mark, pack_directory(get_path()))) {
    return give_up(kSquishPackWriteFailed);
  }
  // Committed: from here on the new area counts, whatever happens. What
  // this object holds (index, base header, frames) is the old area's:
  // nothing of it is written back.
  const bool completed = complete_pack(files, mark, pack_directory(get_path()));
  let_go_after_pack();
  if (!completed) {
    // A copy that failed: the next open for writing makes it again.
    set_status(kSquishPackUnfinished);
    return false;
  }
  return true;
}

}  // namespace qv
