// The moves of one area scan, completed in batches, so that a crash of the
// system (a power cut, not only a killed run) never loses a moved message.
//
// A moved message is copied at once (and its move logged), but its source is
// only noted here. When the batch is full (kMessages copies) or the scan of
// the area is over, it is completed: every destination used since the last batch is put
// on the disk (Destinations::sync_written), then the duplicate history
// records the copies as stored (DupeGuard::record_stored), and only then
// are the sources deleted, in the order they were scanned. A crash before
// the sync leaves the sources; one after it leaves the copies, whole; a
// delete that a crash undoes leaves a message in both places (at most one
// batch of them, which the duplicate history finds).
//
// A run that ends on a fatal condition while a batch waits completes it
// first (LogFile::error calls on it): what every destination stored before
// the failure is whole, so it is synced and the sources go, but for those
// whose destination cannot be synced then, which stay. The duplicate
// history is left as it is (a copy recorded as being copied is looked for
// by the next run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mover/destinations.h"
#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

class DupeGuard;

class MoveBatch {
 public:
  // Copies (of moved messages or not) a batch holds before it is completed.
  static constexpr std::size_t kMessages = 1000;

  // A message scanned and copied that is to leave the area: its id
  // (MessageBase::current_id) and number, and the destination its copy went
  // to.
  struct Source {
    std::int32_t id = 0;
    std::int32_t number = 0;
    ShortString destination;
    // Further destinations its copies went to (a rule's several actions).
    std::vector<ShortString> more_destinations;
  };

  // The batches of the scan of `area` (its identifier area_id), whose copies
  // go into `destinations` (and through `guard`, when there is one).
  MoveBatch(MessageBase& area, const ShortString& area_id, Destinations& destinations,
            DupeGuard* guard);
  ~MoveBatch();
  MoveBatch(const MoveBatch&) = delete;
  MoveBatch& operator=(const MoveBatch&) = delete;

  // A copy was made (of a message that stays, or one added next).
  void copied() { ++copies_; }
  void add(const Source& source);
  bool full() const { return copies_ >= kMessages; }

  // Completes the batch as described above; the area's current message is
  // kept. A source that cannot be deleted stays (a warning in the log: its
  // move was logged when it was copied) and is added to `kept`.
  void complete(std::vector<Source>& kept);

 private:
  static void complete_before_fatal();
  // With unsynced_stay, a source whose destination's last sync failed
  // stays.
  void delete_sources(bool unsynced_stay, std::vector<Source>& kept);
  void arm();
  void disarm();

  MessageBase& area_;
  ShortString area_id_;
  Destinations& destinations_;
  DupeGuard* guard_;
  std::vector<Source> sources_;
  std::size_t copies_ = 0;
};

}  // namespace qv
