#include "mover/scan.h"
#include "support/paths_shown.h"

#include <algorithm>
#include <map>
#include <string>

#include "mover/action_run.h"
#include "mover/copy.h"
#include "mover/dry_run.h"
#include "mover/dupe_guard.h"
#include "mover/failure_report.h"
#include "mover/move_batch.h"
#include "mover/position_files.h"
#include "mover/rules.h"
#include "mover/scan_start.h"
#include "msgbase/area_open.h"
#include "msgbase/busy_wait.h"
#include "msgbase/file_helpers.h"
#include "msgbase/message_limits.h"
#include "msgbase/stream.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr std::size_t kSubjectLength = 72;
// Times a scan looks again for messages stored behind its back.
constexpr int kLateRounds = 4;


void show_progress(std::int32_t scanned) {
  // The counter is redrawn in place on a terminal; elsewhere only the final
  // count is written, once, so captured output stays readable.
  if (!platform::console_is_terminal()) return;
  platform::console_save_cursor();
  platform::console_write(int_to_text(scanned).str() + " message(s) scanned");
  platform::console_restore_cursor();
}

void fill_snapshot(MessageBase& area, MessageSnapshot& message) {
  area.get_from_name(message.from_name);
  message.from_name.cut(kMaxNameLength);
  area.get_to_name(message.to_name);
  message.to_name.cut(kMaxNameLength);
  area.get_subject(message.subject);
  message.subject.cut(kSubjectLength);
  area.get_dest_address(message.dest_address);
  area.get_orig_address(message.orig_address);
  message.source = &area;
}

}  // namespace

// What the stored position remembers of its message besides its number: the
// tail of its MSGID line; for a message without one, "~" and seven hex
// digits of its content checksum (names, subject, date written, body), so
// that another message that takes its number (a deleted message's number
// handed out again, ending in the same line) is not taken for it. The
// message must be read whole.
ShortString position_mark(MessageBase& area) {
  ShortString line;
  if (area.get_kludge(kMsgidPrefix, line) && !line.empty()) return msgid_tail(line);
  return "~" + hex32(identify_message(area).content).substr(1);
}

// True when the stored mark names the message at the stored number. For a
// message without MSGID older builds stored the tail of its last line: that
// is taken for it once more (the end of the scan writes its mark).
bool same_message(MessageBase& area, const ShortString& stored) {
  if (position_mark(area) == stored) return true;
  ShortString line;
  return !area.get_kludge(kMsgidPrefix, line) && !stored.view().starts_with("~") &&
         msgid_tail(line) == stored;
}

ShortString msgid_tail(const ShortString& line) {
  if (line.size() <= 8) return line;
  return line.substr(line.size() - 8);
}

// The stored-MSGID file is read and written through file streams, like the
// areas it belongs to (so that an area held in memory keeps it there too).
// A failed read or write ends the program with its error number.
ShortString read_stored_msgid(const ShortString& file_name) {
  platform::clear_system_error();
  if (!entry_exists(file_name)) {
    make_directory_for(file_name);
    StreamPtr created = new_file_stream(file_name, kModeCreate);
    if (created && created->status == 0) created->write("00000000", 8);
  }
  StreamPtr file = new_file_stream(file_name, kModeRead);
  if (file->status != 0) {
    report_failure(ShortString("Cannot open the stored-MSGID file ") + shown_path(file_name), kNoStatus);
    the_log()->error(kShortTag, ShortString("Unable to open file with last msgid, rc=") +
                                    hex32(static_cast<std::uint32_t>(file->status)));
  }
  // Only the first line counts, and of it the first 8 characters.
  char bytes[8];
  const std::int32_t size = file->size();
  const auto count = static_cast<std::uint16_t>(std::min<std::int32_t>(std::max(size, 0), 8));
  file->seek(0);
  if (count > 0) file->read(bytes, count);
  if (file->status != 0) {
    report_failure(ShortString("Cannot read the stored-MSGID file ") + shown_path(file_name), kNoStatus);
    QV_RUNTIME_ERROR(file->status);
  }
  std::size_t length = 0;
  while (length < count && bytes[length] != '\r' && bytes[length] != '\n') ++length;
  return ShortString(std::string_view(bytes, length));
}

void write_stored_msgid(const ShortString& file_name, const ShortString& value) {
  platform::clear_system_error();
  make_directory_for(file_name);
  StreamPtr file = new_file_stream(file_name, kModeCreate);
  if (file->status != 0) {
    report_failure(ShortString("Cannot create the stored-MSGID file ") + shown_path(file_name), kNoStatus);
    the_log()->error(kShortTag, ShortString("Unable to open file with last msgid, rc=") +
                                    hex32(static_cast<std::uint32_t>(file->status)));
  }
  file->write(value.data(), static_cast<std::uint16_t>(value.size()));
  if (file->status != 0) {
    report_failure(ShortString("Cannot write the stored-MSGID file ") + shown_path(file_name), kNoStatus);
    QV_RUNTIME_ERROR(file->status);
  }
}

ScanResult scan_area(const MoverConfig& config, const ShortString& area_id, DupeGuard* guard) {
  LogFile& log = *the_log();
  ScanResult result;

  MessageBasePtr area;
  platform::clear_system_error();
  take_busy_wait_ms();
  const bool opened = open_message_base(area_id, area, config.dry_run);
  const bool refused = !opened && platform::refused_file(platform::last_system_error());
  log_busy_wait(log, area_id);
  if (!opened) {
    report_failure(ShortString("Cannot open ") + shown_area(area_id), last_area_error());
    // An area whose files were refused as planted ones is left as an
    // unreadable message is: with SKIP_DAMAGED the run goes on.
    if (refused && config.skip_damaged) {
      log.warning(kShortTag, ShortString("Area ") + shown_area(area_id) +
                                 " left as it is: its files are refused (SKIP_DAMAGED)");
      result.left = true;
      return result;
    }
    log.error(kShortTag, ShortString("unable to open messagebase - ") + id_for_message(area_id));
  }
  const ShortString msgid_file = stored_msgid_path(area_id);
  // A position that could not be stored would bring the same mail back on
  // every run: the run ends before it copies anything (and so does a dry
  // run, changing nothing).
  if (config.use_last_read || config.move_found) {
    PositionFileProblem problem;
    platform::clear_system_error();
    if (!position_files_writable(area_id, problem)) {
      report_failure(problem.what, kNoStatus);
      close_message_base(area);
      if (problem.stored_msgid) {
        log.error(kShortTag, ShortString("Unable to open file with last msgid, rc=") +
                                 hex32(static_cast<std::uint32_t>(problem.status)));
      } else {
        log.error(kShortTag, ShortString("unable to store the position of messagebase - ") +
                                 id_for_message(area_id));
      }
    }
  }
  area->set_area_flag(kAreaEchomail | kAreaLocal, false);
  area->set_area_flag(kAreaNetmail, true);

  std::int32_t scanned = 0;
  // The stored position names the last scanned message that is still in the
  // area when the scan ends: messages picked and copied but not moved stay,
  // so the next run starts behind them instead of copying them again; moved
  // and killed messages are gone and cannot serve as a position.
  std::int32_t last_kept = 0;
  ShortString last_kept_mark;

  // Decide the start, then pick and execute message by message.
  const ScanStart begin = decide_scan_start(config, *area, msgid_file);
  if (begin.nothing) {
    result.nothing_to_scan = true;
    close_message_base(area);
    platform::console_write_line("");
    return result;
  }
  area->seek_from(begin.first);

  MessageSnapshot message;
  message.area_id = area_id;
  const ShortString area_shown = shown_area(area_id);
  RuleOutcome outcome;
  Destinations destinations;
  MoveBatch batch(*area, area_id, destinations, guard);
  ActionSettings settings;
  settings.mark_unsent = config.mark_unsent;
  settings.move_switch = config.move_found;
  settings.own_addresses = &config.own_addresses;
  settings.skip_damaged = config.skip_damaged;
  ActionRunner runner(settings, *area, area_id, destinations, batch, guard);
  // Moved messages that could not be deleted: they stay, and may become
  // the stored position.
  std::vector<MoveBatch::Source> kept_moved;
  // The last kept message by id, which deletes in front of it do not
  // change (its number is taken when the position is stored).
  std::int32_t last_kept_id = 0;
  bool any_kept = false;
  // The current message: read, picked or not, copied, moved or killed.
  const auto sort_current = [&] {
    if (batch.full()) batch.complete(kept_moved);
    if (!area->read_message()) {
      // Moved away by another run since the area was listed: nothing to
      // sort, and no damage.
      if (area->status() == kStatusMessageGone) return;
      report_unreadable_message(log, area_shown, area->current_number(), area->status());
      // Left where it is, and never the stored position. One too large to
      // be read is left so whatever the configuration: it is whole.
      if (config.skip_damaged || area->status() == kStatusMessageTooLarge) return;
      // The moves before it stand.
      batch.complete(kept_moved);
      close_message_base(area);
      log.error(kShortTag, ShortString("unable to process messagebase - ") + id_for_message(area_id));
    }
    fill_snapshot(*area, message);
    ++scanned;

    bool protect = config.dont_touch_local_unsent && !area->has_attribute(kAttrSent) &&
                   area->has_attribute(kAttrLocal);
    outcome = RuleOutcome();
    if (!protect) apply_rules(config, message, outcome);
    if (outcome.picked && !config.dry_run) {
      log.note('#', kShortTag,
               picked_message_text(area_shown, area->current_number(), message.from_name,
                                   message.orig_address, message.to_name, message.dest_address,
                                   message.subject, msgid_value(*area)));
    }
    // Pick, then execute: the writing executor, or the dry run's.
    const std::int32_t number = area->current_number();
    if (outcome.picked && !runner.leave_out_own_area(outcome.matches, number)) {
      outcome = RuleOutcome();
    }
    MessageVerdict verdict;
    if (outcome.picked) {
      if (config.dry_run) {
        show_dry_run_actions(runner, config.move_found, number, message, outcome.matches);
      } else {
        verdict = runner.run(outcome.matches, message);
        // A copy the destination does not store leaves its message as an
        // unreadable one is left (SKIP_DAMAGED; without it the run ended).
        if (verdict.unwritten) {
          area->close_message();
          return;
        }
      }
      ++result.picked_count;
    }
    area->close_message();

    bool kept = true;
    if (!outcome.picked || config.dry_run || !verdict.remove) {
      // It stays (a dry run leaves what a run would delete).
    } else if (!verdict.wrote) {
      // No copy waits for the disk: a killed message goes at once.
      if (area->delete_message()) {
        kept = false;
        log.note('-', kShortTag, "moving or kill message");
      } else {
        log.warning(kShortTag, ShortString("Cannot delete message ") + int_to_text(number) +
                                   " from " + area_shown);
      }
    } else {
      // Deleted when every copy made for it is on the disk: with its batch
      // (which warns when it cannot delete it), or, when something for it
      // goes into this area itself, after that is written at the end of
      // the walk.
      MoveBatch::Source source{area->current_id(), number, {}, {}};
      if (!verdict.destinations.empty()) {
        source.destination = verdict.destinations.front();
        source.more_destinations.assign(verdict.destinations.begin() + 1,
                                        verdict.destinations.end());
      }
      if (verdict.deferred) {
        runner.defer_removal(source);
      } else {
        batch.add(source);
      }
      kept = false;
      log.note('-', kShortTag, "moving or kill message");
    }
    if (kept) {
      last_kept_id = any_kept ? std::max(last_kept_id, area->current_id()) : area->current_id();
      any_kept = true;
    }
    show_progress(scanned);
  };
  while (area->has_current()) {
    sort_current();
    area->seek_next();
  }
  // Another program (a tosser, which takes no lock on a *.MSG area) may
  // have stored messages since the area was listed: they are sorted now,
  // before the position is stored, which must not pass a message nobody
  // looked at. A few rounds at most; mail that keeps coming waits for the
  // next run (the position stays in front of it).
  std::vector<std::int32_t> late;
  for (int round = 0; round < kLateRounds && area->list_again(late); ++round) {
    for (const std::int32_t id : late) {
      area->seek_id(id);
      if (area->has_current()) sort_current();
    }
  }
  // What goes into this area itself, then the messages waiting for it.
  runner.finish();
  batch.complete(kept_moved);
  destinations.close_all();
  if (guard != nullptr) guard->end_of_area();
  // A moved message that could not be deleted stays, and when it was
  // scanned after every message kept it is the stored position.
  for (const MoveBatch::Source& source : kept_moved) {
    if (!any_kept || source.id > last_kept_id) {
      last_kept_id = source.id;
      any_kept = true;
    }
  }
  if (any_kept) {
    area->seek_id(last_kept_id);
    last_kept = area->current_number();
    if (config.use_last_read && area->has_current() && area->read_message()) {
      last_kept_mark = position_mark(*area);
      area->close_message();
    }
  }

  ShortString count = int_to_text(scanned) + " message(s) scanned";
  log.note('*', kShortTag, count);
  // Without a terminal the count is written once, with the area's line end,
  // so that a fatal message while the position is stored starts a new line.
  bool terminal = platform::console_is_terminal();
  if (!terminal) platform::console_write_line(count.view());

  if ((config.use_last_read || config.move_found) && config.dry_run) {
    check_stored_msgid_place(msgid_file);
  } else if (config.use_last_read || config.move_found) {
    write_stored_msgid(msgid_file, last_kept_mark);
    area->set_lastread(config.user_number, last_kept);
  }
  close_message_base(area);
  if (terminal) platform::console_write_line("");
  return result;
}

}  // namespace qv
