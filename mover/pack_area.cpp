#include "mover/pack_area.h"

#include <algorithm>

#include "msgbase/area_open.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_pack.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The four files' bytes (a JAM area stays below 2 GiB a file).
ShortString bytes_text(std::int64_t bytes) {
  return int_to_text(static_cast<std::int32_t>(std::min<std::int64_t>(bytes, 0x7FFFFFFF)));
}

}  // namespace

void run_pack(const ShortString& given_id) {
  // As a configuration value: upper-cased, in DOS form.
  const ShortString area_id = upper_case(given_id);
  AreaKind kind = AreaKind::unknown;
  const ShortString path = parse_area_id(area_id, kind);
  if (kind == AreaKind::msg) {
    console_exit("Nothing to pack in " + area_id + ": a *.MSG area keeps no deleted messages", 0);
  }
  if (kind == AreaKind::squish) console_fatal("Cannot pack " + area_id + ": Squish areas are not packed yet");
  if (kind != AreaKind::jam) console_fatal("Cannot pack " + area_id + ": not an area identifier");

  platform::console_write_line("Packing " + area_id);
  JamBase base;
  if (!base.open_area(path)) {
    console_fatal("Cannot open " + area_id + " (status " + int_to_text(base.status()) + ")");
  }
  JamPackResult result;
  if (!base.pack(result)) {
    switch (base.status()) {
      case kJamPackDamaged:
        console_fatal("Cannot pack " + area_id + ": message " + int_to_text(result.damaged_number) +
                      " cannot be read; nothing was changed");
      case kJamPackUnfinished:
        console_fatal("Packing " + area_id +
                      " is not finished: the next run that opens the area completes it");
      default:
        console_fatal("Cannot pack " + area_id + " (status " + int_to_text(base.status()) +
                      "); nothing was changed");
    }
  }
  if (result.removed == 0 && result.bytes_after == result.bytes_before) {
    console_exit("Nothing to pack in " + area_id + ": " + int_to_text(result.kept) + " message(s)", 0);
  }
  console_exit(int_to_text(result.kept) + " message(s) kept, " + int_to_text(result.removed) +
                   " deleted removed, " + bytes_text(result.bytes_before) + " -> " +
                   bytes_text(result.bytes_after) + " bytes",
               0);
}

}  // namespace qv
