#include "msgbase/whole_file.h"

#include <algorithm>

#include "msgbase/file_helpers.h"
#include "msgbase/stream.h"
#include "platform/platform.h"

namespace qv {

bool rewrite_whole(const ShortString& name, const ShortString& temp, const std::uint8_t* bytes,
                   std::size_t count) {
  StreamPtr file = new_file_stream(temp, kModeCreate);
  bool ok = file && file->status == 0;
  for (std::size_t at = 0; ok && at < count;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count - at, 0xFFF0));
    file->write(bytes + at, n);
    ok = file->status == 0;
    at += n;
  }
  if (ok) {
    file->sync();
    ok = file->status == 0;
  }
  file.reset();
  int saved = platform::take_io_result();
  if (ok) ok = platform::replace_file(temp.view(), name.view());
  if (!ok) {
    delete_file(temp);
  } else {
    // The new name is on the disk only with its directory. Should that fail,
    // a crash leaves the old file or the new one, each of them whole.
    const ShortString directory = directory_of(name);
    platform::sync_directory(directory.empty() ? ShortString(".").view() : directory.view());
  }
  platform::set_io_result(saved);
  return ok;
}

}  // namespace qv
