// The duplicate guard (DUPEFILE): every copy is recorded in the duplicate
// history, and a message the history holds for a destination is not copied
// there again.
//
// A message is known by its MSGID line, or, when it has none, by a
// checksum of its content: sender and recipient names, subject, date
// written and the lines of its text that are no control lines. (Both are
// taken as every format gives them back, so that the copy read from its
// destination gives the same: names are cut to 35 characters and the
// subject to 71, as a *.MSG header stores them, and the seconds of the date
// to even ones, as a Squish or *.MSG header stores them.)
//
// For a picked message, under the history's update lock (taken at the first
// message of a batch of copies and held until the batch is completed and
// its copies are recorded as stored: another run that looks a message up
// meanwhile waits, and then finds the copies stored):
//   - not recorded: a record "being copied" is written, the copy is made,
//     and once the copy is on the disk (record_stored, when a batch of
//     moves is completed) the record becomes "stored" with the copy's
//     number;
//   - recorded and stored, without MOVE: not copied again ('i' entry);
//   - recorded, with MOVE (the source is to be deleted), or recorded as
//     being copied (a run was killed during the copy): the copy is looked
//     for in the destination itself, first under the number recorded, then
//     by reading the whole destination once per scan (a copy counts when its
//     content checksum is the message's, so that a copy that lost a part
//     is none); found, the message is
//     not copied again (and, with MOVE, then deleted); not found (the
//     sysop deleted it, or the killed run never made it), it is copied
//     again as if it were not recorded.
// So no path deletes the only copy of a message: the source goes only after
// a copy was written now or has been found where the history says it went.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mover/destinations.h"
#include "mover/dupe_history.h"
#include "mover/rules.h"
#include "msgbase/message_base.h"

namespace qv {

// What the guard knows a message by.
struct MessageIdentity {
  bool by_msgid = false;
  std::uint64_t identity = 0;  // of the MSGID line, or of the content
  std::uint32_t content = 0;   // of the content, always
};

// The identity of the message open in `base` (read with read_message).
MessageIdentity identify_message(MessageBase& base);

class DupeGuard {
 public:
  // Opens (or makes) the history; a history that cannot be used ends the
  // run with a fatal message.
  DupeGuard(const ShortString& path, std::int32_t entries);

  // Copies the open source message into the destination unless the history
  // says it is there already (see above). move: the scan deletes the source
  // afterwards. False when the destination did not store the copy and
  // leave_unwritable let the run go on (copy_to_destination): the source
  // must stay.
  bool copy(MessageBase& source, MessageSnapshot& message, const ShortString& destination,
            bool mark_unsent, bool move, Destinations& destinations, bool leave_unwritable = false);

  // The copies made (or found) since the last call are on the disk: their
  // records become "stored", and the history's lock is let go.
  void record_stored();

  // The scan of an area is over and its destinations are closed: what was
  // read of them is forgotten.
  void end_of_area();

 private:
  // Every message of a destination by content, read once per scan when a
  // copy is not found under its recorded number.
  struct Catalogue {
    std::unordered_map<std::uint32_t, std::int32_t> by_content;
  };

  std::int32_t find_copy(MessageBase*& dest, const ShortString& destination,
                         const std::string& key, const DupeEntry& entry,
                         Destinations& destinations);
  std::int32_t look_for_copy(MessageBase& dest, const std::string& key, const DupeEntry& entry);
  Catalogue& catalogue_of(MessageBase& dest, const std::string& key);
  [[noreturn]] void fail(const ShortString& problem);

  ShortString path_;
  DupeHistory history_;
  std::map<std::string, Catalogue> catalogues_;  // by destination key
  // Per destination key: the history's next serial when this scan first
  // looked at the destination (or looked again). An entry from that serial
  // on that this run did not write names a copy another run stored since,
  // which an open *.MSG destination may not list yet.
  std::map<std::string, std::uint32_t> looked_from_;
  std::set<std::uint32_t> own_serials_;
  // Takes the history's update lock unless it is held already.
  void hold();
  // Records to be written as "stored" by record_stored.
  std::vector<DupeEntry> unrecorded_;
  bool held_ = false;  // the update lock, from the first copy of a batch on
};

}  // namespace qv
