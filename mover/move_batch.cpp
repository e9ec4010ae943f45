#include "mover/move_batch.h"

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
  destinations_.sync_written();
  if (guard_ != nullptr) guard_->record_stored();
  delete_sources(false, kept);
}

void MoveBatch::complete_before_fatal() {
  MoveBatch* batch = g_waiting;
  batch->disarm();
  // The destination that failed stays as the failure left it, and the
  // messages copied into it stay in the area.
  if (!batch->destinations_.sync_all_but_failed()) return;
  if (batch->guard_ != nullptr) batch->guard_->record_stored();
  std::vector<Source> kept;
  batch->delete_sources(true, kept);
}

void MoveBatch::delete_sources(bool skip_failed, std::vector<Source>& kept) {
  if (sources_.empty()) return;
  LogFile& log = *the_log();
  // The scan goes on from the message it stands on; deleting messages in
  // front of it may change its number, never its id.
  const bool resume = area_.has_current();
  const std::int32_t resume_id = resume ? area_.current_id() : 0;
  for (const Source& source : sources_) {
    bool deleted = false;
    if (!skip_failed || !destinations_.failed(source.destination)) {
      area_.seek_id(source.id);
      // A format deletes the message last read.
      deleted = area_.has_current() && area_.read_message_kludges();
      area_.close_message();
      deleted = deleted && area_.delete_message();
    }
    if (!deleted) {
      // The message (and its copy) stays: nothing is lost, and the log says
      // so after its move.
      log.warning(kShortTag, ShortString("Cannot delete message ") + int_to_text(source.number) +
                                 " from " + area_id_);
      kept.push_back(source);
    }
  }
  sources_.clear();
  if (resume) area_.seek_id(resume_id);
}

}  // namespace qv
