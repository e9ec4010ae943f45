// The destination areas of one area scan. A destination is opened (or
// created) at the first copy into it and stays open for the copies that
// follow, so that a run that moves thousands of messages opens each
// destination once; while it is open it is held as any open area is
// (Squish and JAM: others may read it, not write it). The scan closes them
// all when it has walked its area: before the next area is scanned and
// before the run ends, so that an area scanned later (or another program)
// finds every copy in it.
//
// What was written into a destination is put on the disk (MessageBase::sync)
// before the sources of its copies are deleted: sync_written does it for
// every destination used since it last ran, and every destination is synced
// before it is closed.
//
// When the run ends on a fatal condition, the destinations are closed on
// the way out as well, all but the one whose copy failed, which is left as
// its failure left it.
#pragma once

#include <vector>

#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

class Destinations {
 public:
  Destinations();
  ~Destinations();
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  // The open destination named by `id`, opened or created now if it is not
  // open yet; a destination that cannot be opened ends the run with
  // "unable to open destination messagebase - " and the id. Until
  // copy_done, the destination counts as the one being written.
  MessageBase& open_for_copy(const ShortString& id);
  // The copy into the destination last opened is stored.
  void copy_done();
  // Closes the destination named by `id` (when it is open) and opens it
  // again, for a fresh look at it: a *.MSG area is listed once per open,
  // and another run may have stored messages in it since.
  MessageBase& reopen(const ShortString& id);
  // Puts every destination used since the last call on the disk; a
  // destination that cannot be synced ends the run with "unable to sync
  // destination messagebase - " and the id.
  void sync_written();
  // Syncs (as sync_written) and closes every open destination.
  void close_all();
  // For a run about to end on a fatal condition: syncs every destination
  // used since the last sync, also the one whose copy failed (what it
  // stored before is whole), saying nothing when one cannot be synced.
  void sync_before_fatal();
  // True when the destination `id` names was synced last time or not used
  // since; false when its last sync failed.
  bool synced(const ShortString& id) const;

  // The key under which an id is kept: the kind and the full path, in one
  // spelling, so that two ids naming one area share one open area.
  static ShortString key_of(const ShortString& id);

 private:
  struct Open {
    ShortString id;   // as the rule names it
    ShortString key;  // key_of(id)
    MessageBasePtr base;
    bool used = false;  // opened for a copy since the last sync
    bool sync_failed = false;
  };
  static void close_on_exit();
  // Syncs one destination when it was used; a failure ends the run.
  void sync_one(Open& o);
  // Closes the destinations without syncing them (the way out of a fatal
  // end).
  void drop_all();

  std::vector<Open> open_;
  MessageBase* writing_ = nullptr;  // the destination of an unfinished copy
};

}  // namespace qv
