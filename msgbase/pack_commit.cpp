/*
 * Carries a pack over a crash: commit_pack syncs the directory before and after writing the mark,
 * and complete_pack can be run again because each copy starts at offset 0 and the new files go
 * only after the mark.
 */
#include "msgbase/pack_commit.h"

#include "msgbase/file_helpers.h"
#include "platform/platform.h"

namespace qv {

bool commit_pack(const ShortString& mark, const ShortString& directory) {
  // complete_pack takes a missing new file as already copied, so a mark that outlived one of these
  // names would leave an old area file beside packed ones.
  if (!platform::sync_directory(directory.view())) return false;
  StreamPtr m = new_file_stream(mark, kModeCreate);
  const bool made = m->status == 0;
  if (made) m->sync();
  const bool synced = made && m->status == 0;
  m.reset();
  if (!synced || !platform::sync_directory(directory.view())) {
    delete_file(mark);
    return false;
  }
  return true;
}

bool complete_pack(const std::vector<PackedFile>& files, const ShortString& mark,
                   const ShortString& directory) {
  for (const PackedFile& file : files) {
    if (!path_matches(file.temp)) continue;  // copied and removed before
    Stream* open = file.open;
    StreamPtr own;
    if (open == nullptr) {
      own = new_file_stream(as_stored(file.target), kModeReadWrite);
      if (own->status != 0) return false;
      open = own.get();
    }
    StreamPtr source = new_file_stream(file.temp, kModeRead);
    if (source->status != 0) return false;
    const std::int32_t size = source->size();
    source->seek(0);
    open->reset();
    open->seek(0);
    open->copy_from(*source, size);
    if (source->status != 0 || open->status != 0) {
      open->reset();
      return false;
    }
    // Copying 1000 bytes over a 5000-byte file would otherwise leave 4000 old bytes behind them.
    open->truncate();
    open->sync();
    const bool done = open->status == 0;
    open->reset();
    if (!done) return false;
  }
  // Done: the mark goes first, then the new files.
  if (!delete_file(mark)) return false;
  // If a crash brought the mark back with the new files, the next open would copy them over
  // messages stored since.
  platform::sync_directory(directory.view());
  for (const PackedFile& file : files) {
    if (path_matches(file.temp)) delete_file(file.temp);
  }
  return true;
}

void drop_pack_files(const std::vector<PackedFile>& files) {
  for (const PackedFile& file : files) {
    // A pack cut short may have made only some of them.
    if (path_matches(file.temp)) delete_file(file.temp);
  }
}

ShortString pack_directory(const ShortString& area_path) {
  const ShortString directory = directory_of(area_path);
  return directory.empty() ? ShortString(".") : directory;
}

}  // namespace qv
