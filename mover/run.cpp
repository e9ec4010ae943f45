#include "mover/run.h"
#include "mover/failure_report.h"

#include <optional>

#include "mover/area_view.h"
#include "mover/command_line.h"
#include "mover/config.h"
#include "mover/config_check.h"
#include "mover/dupe_guard.h"
#include "mover/pack_area.h"
#include "mover/renumber_area.h"
#include "mover/root_guard.h"
#include "mover/scan.h"
#include "msgbase/stream.h"
#include "platform/platform.h"
#include "support/error_report.h"
#include "support/log_file.h"
#include "support/paths_shown.h"
#include "support/strings.h"

namespace qv {

void run_mover(int argc, char** argv) {
  platform::set_arguments(argc, argv);
  install_error_report();
  platform::console_setup();
  const CommandLine command_line = read_command_line();
  const bool viewing =
      command_line.command == Command::list || command_line.command == Command::show;
  // JSON for scripts is all the output there is: no banner in front of it.
  if (viewing && command_line.json && command_line.refused.empty()) run_area_view(command_line);

  platform::console_write_line(std::string(platform::long_tag()) + ", " + kCredit);
  if (command_line.command == Command::version) platform::exit_process(0);
  platform::console_write_line("");
  platform::console_set_color(7);
  if (command_line.command == Command::help) {
    show_help();
    platform::exit_process(0);
  }
  // A command line that cannot be used ends here, never in a run.
  if (!command_line.refused.empty()) console_fatal(command_line.refused);
  if (command_line.command == Command::usage) console_exit(usage_line(), 255);

  if (command_line.command == Command::check) run_config_check(command_line.config_name);
  if (viewing) run_area_view(command_line);
  if (command_line.command == Command::pack) run_pack(command_line.area_id);
  if (command_line.command == Command::renumber) {
    run_renumber(command_line.area_id, command_line.config_name);
  }

  static MoverConfig config;
  read_config(config, command_line.config_name, command_line.command == Command::dry_run);
  config.from_start = command_line.from_start;
  if (config.from_start) {
    platform::console_write_line(
        "Dry run from the first message of every area: the stored position is left aside.");
  }
  platform::set_syncing(config.sync);
  apply_msg_high_water(config);

  LogFile& log = *the_log();
  if (!config.dry_run) refuse_root_over_others_areas(config);
  // The duplicate history is opened before any area, so that one that
  // cannot be used ends the run before anything is copied. A dry run
  // writes nothing and does not open it.
  std::optional<DupeGuard> guard;
  if (!config.dupe_file.empty() && !config.dry_run) guard.emplace(config.dupe_file, config.dupe_entries);
  for (const ShortString& area_id : config.netmail_areas) {
    log.show('s', kShortTag, ShortString("Scanning ") + shown_area(area_id).substr(1));
    ScanResult result = scan_area(config, area_id, guard ? &*guard : nullptr);
    if (result.left) {
      // Said already.
    } else if (result.nothing_to_scan) {
      log.show(' ', kShortTag, "Nothing to scan !");
    } else {
      log.show('f', kShortTag, int_to_text(result.picked_count) + " message(s) founded");
    }
  }
  config.release_lists();
  log.note('e', kShortTag, "End work.");
  if (config.dry_run) platform::console_write_line("Dry run: nothing was changed.");
  platform::exit_process(0);
}

}  // namespace qv
