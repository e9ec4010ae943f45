// The execute step of an area scan: what the rules that picked a message
// do with it, in the order they name their actions.
//
// ActionRunner writes: copies (COPY, MOVE, a destination), log entries
// (LOG), programs (EXEC), readdressed copies (REMAP) and bounces (BOUNCE).
// It tells the scan whether the message is to leave its area, and the scan
// deletes it only when every copy, readdressed copy and bounce made for it
// is stored: at once when none was made (KILL alone), with the scan's move
// batch (MoveBatch: after the copies are on the disk) otherwise. A copy or
// a bounce into the area being scanned waits until its walk is over (finish):
// then it is written through the scan's own open area, the area is put on
// the disk, and only then do the messages it stands for leave.
//
// An EXEC whose program ends with an exit code other than 0, cannot be
// started, or runs past its limit, ends the message's turn: no later action
// or rule is done for it, and it stays where it is (the copies made before
// stand).
//
// show_dry_run_actions is the other executor, for --dry-run: it writes
// nothing and says what a run would do.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mover/action_syntax.h"
#include "mover/destinations.h"
#include "mover/move_batch.h"
#include "mover/new_message.h"
#include "mover/rules.h"
#include "msgbase/fido_address.h"

namespace qv {

class DupeGuard;

// What the actions need of the configuration.
struct ActionSettings {
  bool mark_unsent = false;  // UNSENT
  bool move_switch = false;  // MOVE: a destination of the old form is a move
  const std::vector<FidoAddress>* own_addresses = nullptr;  // ADDRESS
  bool skip_damaged = false;  // SKIP_DAMAGED: a copy not stored leaves the message
};

struct MessageVerdict {
  bool acted = false;     // an action was done: the message counts as picked
  bool remove = false;    // it is to leave its area
  bool wrote = false;     // something was stored for it: its deletion waits
  bool deferred = false;  // a write into the scanned area waits for finish
  bool stopped = false;   // an EXEC ended its turn
  bool unwritten = false; // a copy was not stored: it stays, as an unreadable one
  // The areas its copies, readdressed copies and bounces went to.
  std::vector<ShortString> destinations;
};

class ActionRunner {
 public:
  ActionRunner(const ActionSettings& settings, MessageBase& area, const ShortString& area_id,
               Destinations& destinations, MoveBatch& batch, DupeGuard* guard);

  // True when the id names the area being scanned, whatever its spelling.
  bool own_area(const ShortString& id);
  // Before either executor: a COPY or MOVE (or a destination) that names
  // the scanned area itself is left out, with a warning, since the copy
  // would come back to this scan (or the next run) for ever. False when
  // that leaves nothing to do: the message is not picked.
  bool leave_out_own_area(const std::vector<RuleMatch>& matches, std::int32_t number);
  // True for an action the executors leave out (see above).
  bool left_out(const Action& action);

  // Does the actions of the matches for the open message, in order.
  MessageVerdict run(const std::vector<RuleMatch>& matches, MessageSnapshot& message);
  // A message whose removal waits for the writes into the scanned area.
  void defer_removal(const MoveBatch::Source& source) { deferred_sources_.push_back(source); }
  // The walk is over: the writes into the scanned area are stored and put
  // on the disk, and the messages waiting for them handed to the batch
  // (which the scan completes next).
  void finish();

 private:
  void store(const ShortString& area_id, const NewMessage& message, const char* what,
             MessageVerdict& verdict);

  ActionSettings settings_;
  MessageBase& area_;
  ShortString area_id_;
  ShortString own_key_;
  Destinations& destinations_;
  MoveBatch& batch_;
  DupeGuard* guard_;
  std::map<std::string, bool> own_;  // own_area, by id as named
  std::vector<NewMessage> deferred_writes_;
  std::vector<std::string> deferred_logs_;
  std::vector<std::int32_t> deferred_numbers_;  // the messages they were made for
  std::vector<MoveBatch::Source> deferred_sources_;
};

// The dry run's executor: one console line per rule that picked the
// message (its number, names, addresses and subject, the rule, and what a
// run would do: for a rule of the old form "copy to", "move to" or KILL as
// before, for an action list each action).
void show_dry_run_actions(ActionRunner& runner, bool move_switch, std::int32_t number,
                          const MessageSnapshot& message, const std::vector<RuleMatch>& matches);

}  // namespace qv
