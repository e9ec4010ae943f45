#include "mover/move_batch.h"
#include "mover/failure_report.h"

#include "mover/dupe_guard.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The batch that a fatal end completes first (one area is scanned at a time).
MoveBatch* g_waiting = nullptr;

}  // namespace

MoveBatch::MoveBatch(MessageBase& area, const ShortString& area_id, Destinations& destinations,
                     DupeGuard* guard)
    : area_(area), area_id_(area_id), destinations_(destinations), guard_(guard) {}

MoveBatch::~MoveBatch() { disarm(); }

void MoveBatch::arm() {
  g_waiting = this;
  set_before_fatal(complete_before_fatal);
}

void MoveBatch::disarm() {
  if (g_waiting != this) return;
  g_waiting = nullptr;
  set_before_fatal(nullptr);
}

void MoveBatch::add(const Source& source) {
  sources_.push_back(source);
  arm();
}

void MoveBatch::complete(std::vector<Source>& kept) {
  disarm();
  copies_ = 0;
  destinations_.sync_written();
  if (guard_ != nullptr) guard_->record_stored();
  delete_sources(false, kept);
}

void MoveBatch::complete_before_fatal() {
  MoveBatch* batch = g_waiting;
  batch->disarm();
  // What was stored before the failure is whole, also in a destination
  // that failed; a message whose destination cannot be synced now stays.
  batch->destinations_.sync_before_fatal();
  std::vector<Source> kept;
  batch->delete_sources(true, kept);
}

void MoveBatch::delete_sources(bool unsynced_stay, std::vector<Source>& kept) {
  if (sources_.empty()) return;
  LogFile& log = *the_log();
  // The scan goes on from the message it stands on; deleting messages in
  // front of it may change its number, never its id.
  const bool resume = area_.has_current();
  const std::int32_t resume_id = resume ? area_.current_id() : 0;
  for (const Source& source : sources_) {
    bool synced = !unsynced_stay || destinations_.synced(source.destination);
    for (const ShortString& more : source.more_destinations) {
      synced = synced && (!unsynced_stay || destinations_.synced(more));
    }
    const bool deleted = synced && area_.delete_id(source.id);
    if (!deleted) {
      // The message (and its copy) stays: nothing is lost, and the log says
      // so after its move.
      log.warning(kShortTag, ShortString("Cannot delete message ") + int_to_text(source.number) +
                                 " from " + shown_area(area_id_));
      kept.push_back(source);
    }
  }
  sources_.clear();
  if (resume) area_.seek_id(resume_id);
}

}  // namespace qv
