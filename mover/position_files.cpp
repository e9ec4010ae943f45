#include "mover/position_files.h"
#include "support/paths_shown.h"

#include "msgbase/area_open.h"
#include "msgbase/file_helpers.h"
#include "msgbase/jam/jam_layout.h"
#include "msgbase/squish/squish_layout.h"
#include "msgbase/stream.h"
#include "platform/platform.h"
#include "support/strings.h"

namespace qv {

ShortString stored_msgid_path(const ShortString& area_id) {
  return add_backslash(area_id.substr(1)) + "msgid";
}

ShortString lastread_path(const ShortString& area_id) {
  AreaKind kind;
  const ShortString path = parse_area_id(area_id, kind);
  ShortString name;
  switch (kind) {
    case AreaKind::jam:
      if (!jam_file_name(path, kJamLastReadExt, name)) name.clear();
      break;
    case AreaKind::squish: name = squish_file_name(path, kSquishLastReadExtension); break;
    case AreaKind::msg: name = add_backslash(path) + "lastread"; break;
    case AreaKind::unknown: break;
  }
  return name;
}

namespace {

// 0 when the file is missing or opens for writing, else the open's error.
std::int32_t writable_if_there(const ShortString& name) {
  if (name.empty() || !entry_exists(name)) return 0;
  platform::clear_system_error();
  StreamPtr file = new_file_stream(name, kModeWrite);
  if (!file) return 12;
  // Held by an open (the area's own handle on its last-read file, or
  // another run's, which the area's open waits for): not refused for it.
  if (file->status != 0 && platform::sharing_conflict(platform::last_system_error())) return 0;
  return file->status;
}

}  // namespace

bool position_files_writable(const ShortString& area_id, PositionFileProblem& problem) {
  const ShortString msgid = stored_msgid_path(area_id);
  if (const std::int32_t status = writable_if_there(msgid)) {
    problem = PositionFileProblem{true, "Cannot write the stored-MSGID file " + shown_path(msgid), status};
    return false;
  }
  const ShortString lastread = lastread_path(area_id);
  if (const std::int32_t status = writable_if_there(lastread)) {
    problem = PositionFileProblem{false, "Cannot write the last-read file " + shown_path(lastread), status};
    return false;
  }
  return true;
}

}  // namespace qv
