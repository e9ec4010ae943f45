/*
 * Packs one area for the command line and ends the process with the result. run_pack turns the
 * identifier into a format and a path, and pack_with does the same open, pack and report steps for
 * JAM and Squish, with the format's base class, result type and two special status codes given to
 * it. No path returns to the caller: each one ends in console_exit with code 0 or in
 * console_fatal.
 */
#include "mover/pack_area.h"

#include <string>

#include "mover/failure_report.h"
#include "msgbase/area_open.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_pack.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The area files' bytes together.
ShortString bytes_text(std::int64_t bytes) { return ShortString(std::to_string(bytes)); }

// Opens the area, packs it and ends the run with what the console says.
// The two formats' results and status codes have the same shape.
template <typename Base, typename Result>
[[noreturn]] void pack_with(const ShortString& area_id, const ShortString& path,
                            std::int32_t damaged, std::int32_t unfinished) {
  platform::console_write_line("Packing " + area_id);
  Base base;
  if (!base.open_area(path)) {
    console_fatal("Cannot open " + area_id + " (status " + int_to_text(base.status()) + ")");
  }
  Result result;
  if (!base.pack(result)) {
    // The two formats number their statuses separately, so the codes for a damaged message and an
    // unfinished pack come in as arguments. result.damaged_number is read only for the first of
    // them.
    const std::int32_t status = base.status();
    if (status == damaged) {
      console_fatal("Cannot pack " + area_id + ": message " + int_to_text(result.damaged_number) +
                    " cannot be read; nothing was changed");
    }
    if (status == unfinished) {
      // The one failure that may leave the area changed, so its text must not promise that nothing
      // was.
      console_fatal("Packing " + area_id +
                    " is not finished: the next run that opens the area completes it");
    }
    console_fatal("Cannot pack " + area_id + " (status " + int_to_text(status) +
                  "); nothing was changed");
  }
  // Both tests are needed, since a pack can save bytes without removing a message. With 0 removed
  // and 5000 bytes become 4200, the run goes on to the full report.
  if (result.removed == 0 && result.bytes_after == result.bytes_before) {
    console_exit("Nothing to pack in " + area_id + ": " + int_to_text(result.kept) + " message(s)", 0);
  }
  console_exit(int_to_text(result.kept) + " message(s) kept, " + int_to_text(result.removed) +
                   " deleted removed, " + bytes_text(result.bytes_before) + " -> " +
                   bytes_text(result.bytes_after) + " bytes",
               0);
}

}  // namespace

void run_pack(const ShortString& given_id) {
  // As a configuration value: upper-cased, in DOS form.
  const ShortString area_id = upper_case(given_id);
  AreaKind kind = AreaKind::unknown;
  const ShortString path = parse_area_id(area_id, kind);
  // Named on the console as it is on the disk.
  const ShortString shown = shown_area(area_id);
  // The cases have no break because none of the calls returns; a call that did would run into the
  // next format.
  switch (kind) {
    case AreaKind::msg:
      console_exit("Nothing to pack in " + shown + ": a *.MSG area keeps no deleted messages", 0);
    case AreaKind::jam:
      pack_with<JamBase, JamPackResult>(shown, path, kJamPackDamaged, kJamPackUnfinished);
    case AreaKind::squish:
      pack_with<SquishBase, SquishPackResult>(shown, path, kSquishPackDamaged,
                                              kSquishPackUnfinished);
    default:
      console_fatal("Cannot pack " + shown + ": not an area identifier");
  }
}

}  // namespace qv
