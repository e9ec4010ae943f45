/*
 * Stops a run with root's rights when a directory it would work in belongs to another user. Each
 * configured path is first reduced to a directory, by area_directory or file_directory, and check
 * asks the platform who owns it. A foreign owner is reported through the log, so the_log() must be
 * set before this is called.
 */
#include "mover/root_guard.h"

#include <cstdlib>
#include <string>

#include "mover/action_syntax.h"
#include "msgbase/area_open.h"
#include "msgbase/file_helpers.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {
namespace {

// YES counts in upper or lower case; unset or any other value leaves the guard on.
bool allowed_by_environment() {
  const char* value = std::getenv("QUORVEL_ALLOW_ROOT");
  return value != nullptr && upper_case(ShortString(value)) == ShortString("YES");
}

// The directory that holds an area's files: a *.MSG area's own directory,
// the one a JAM or Squish base path lies in.
ShortString area_directory(const ShortString& area_id) {
  AreaKind kind;
  const ShortString path = parse_area_id(area_id, kind);
  // The empty result makes check pass over an identifier of no format.
  if (kind == AreaKind::unknown) return {};
  if (kind == AreaKind::msg) return path;
  const ShortString directory = directory_of(path);
  return directory.empty() ? ShortString(".") : directory;
}

ShortString file_directory(const ShortString& file_name) {
  const ShortString directory = directory_of(file_name);
  // A bare file name lies in the current directory, so that is the one to test.
  return directory.empty() ? ShortString(".") : directory;
}

void check(const ShortString& dos_path) {
  if (dos_path.empty()) return;
  std::uint32_t uid = 0;
  std::string name, native;
  // A path whose owner cannot be found is passed over, as is one that root owns.
  if (!platform::owner_of(dos_path.view(), uid, name, native) || uid == 0) return;
  the_log()->error(kShortTag, ShortString("Running as root over ") + ShortString(native) +
                                  ", which belongs to " + ShortString(name) +
                                  ": run as that user (quorvel.service: User=" +
                                  ShortString(name) + "), or chown the areas to root, or set "
                                  "QUORVEL_ALLOW_ROOT=YES");
}

}  // namespace

void refuse_root_over_others_areas(const MoverConfig& config) {
  if (!platform::running_as_root() || allowed_by_environment()) return;
  for (const ShortString& area : config.netmail_areas) check(area_directory(area));
  for (const RuleDestination& rule : config.rule_destinations) {
    // A kill destination names no area, so it has no directory to test.
    if (!is_kill_destination(rule.destination.view())) check(area_directory(rule.destination));
  }
  if (!config.log_name.empty()) check(file_directory(config.log_name));
  if (!config.dupe_file.empty()) check(file_directory(config.dupe_file));
}

}  // namespace qv
