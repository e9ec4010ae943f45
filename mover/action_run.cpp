/*
 * Carries out the actions of the rules that picked a message and reports in a MessageVerdict
 * whether the message may leave its area. Copies go straight to their destination, while remapped
 * messages and bounces pass through store, which holds back those meant for the scanned area. The
 * held writes sit in three parallel vectors until finish, called after the walk, stores them,
 * syncs the area and hands the waiting sources to the batch. The dry run walks the same matches
 * with the same left_out test, but prints instead of acting.
 */
#include "mover/action_run.h"

#include "mover/bounce_message.h"
#include "mover/copy.h"
#include "mover/dupe_guard.h"
#include "mover/exec_action.h"
#include "mover/failure_report.h"
#include "mover/percent_codes.h"
#include "mover/remap_message.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// What a log entry holds in front of its text: the mark, the time stamp,
// the tag and their blanks.
constexpr std::size_t kEntryFront = 4 + 18;

// A text for one log entry: a line end or another control byte in it (a
// name or subject from the message) would break the entry.
ShortString log_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, count as
    // below 32 and turn into a blank.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  ShortString s(out);
  // Leaves room for the 22 characters of the entry's front and for the tag. With a tag of 3
  // characters the text may be at most kMaxLength - 25 long.
  s.cut(ShortString::kMaxLength - kEntryFront - std::string_view(kShortTag).size());
  return s;
}

// The date and the number come from the area, not from the snapshot, so the message must still be
// the area's current one when this is called.
PercentValues values_of(MessageBase& area, const MessageSnapshot& message) {
  PercentValues v;
  v.from_name = message.from_name;
  v.to_name = message.to_name;
  v.subject = message.subject;
  v.orig_address = message.orig_address;
  v.dest_address = message.dest_address;
  area.get_date_written(v.written);
  v.area_id = message.area_id;
  v.number = area.current_number();
  return v;
}

// The two kinds that left_out can drop. REMAP and BOUNCE into the scanned area are not dropped;
// store defers them.
bool is_copy(const Action& a) { return a.kind == ActionKind::copy || a.kind == ActionKind::move; }

}  // namespace

// The settings and the id are copied, but the area, destinations and batch are held by reference
// and must outlive the runner. A null guard means that copies are made without the duplicate
// guard.
ActionRunner::ActionRunner(const ActionSettings& settings, MessageBase& area,
                           const ShortString& area_id, Destinations& destinations,
                           MoveBatch& batch, DupeGuard* guard)
    : settings_(settings),
      area_(area),
      area_id_(area_id),
      own_key_(Destinations::key_of(area_id)),
      destinations_(destinations),
      batch_(batch),
      guard_(guard) {}

// An empty id counts as the scanned area, which is how a REMAP without a target area stays in it.
bool ActionRunner::own_area(const ShortString& id) {
  if (id.empty()) return true;
  // The answer is kept per spelling, so the key of an id is worked out once however many messages
  // name it.
  auto [it, made] = own_.try_emplace(id.str(), false);
  if (made) it->second = Destinations::key_of(id) == own_key_;
  return it->second;
}

// The test for an empty area is needed because own_area answers true for an empty id.
bool ActionRunner::left_out(const Action& action) {
  return is_copy(action) && own_area(action.area) && !action.area.empty();
}

bool ActionRunner::leave_out_own_area(const std::vector<RuleMatch>& matches, std::int32_t number) {
  bool left = false;
  for (const RuleMatch& match : matches) {
    for (const Action& action : match.list()) {
      // CONTINUE does no work of its own: a COPY into the scanned area followed by CONTINUE still
      // leaves nothing to do.
      if (action.kind == ActionKind::go_on) continue;
      if (!left_out(action)) {
        // No early return here, so that a later action naming the scanned area still gets its
        // warning.
        left = true;
        continue;
      }
      the_log()->warning(kShortTag, ShortString("Message ") + int_to_text(number) + " of " +
                                        shown_area(area_id_) +
                                        " stays: its rule names the area it is in");
    }
  }
  return left;
}

// Stores a remapped message or a bounce, at once in another area or later in the scanned one.
// `what` is the word used for it in the log and in error texts.
void ActionRunner::store(const ShortString& id, const NewMessage& m, const char* what,
                         MessageVerdict& verdict) {
  const ShortString entry = ShortString(what) + " message to " + m.to_name + ", " +
                            format_address(m.dest_address) + " - ";
  // Set for a deferred write too, since the original must not be deleted before the new message is
  // stored.
  verdict.wrote = true;
  if (id.empty() || own_area(id)) {
    // Written through the scan's own open area when its walk is over.
    deferred_writes_.push_back(m);
    deferred_logs_.push_back((entry + shown_area(area_id_)).str());
    // Noted now because the area will have moved on to other messages by the time finish reports a
    // failure.
    deferred_numbers_.push_back(area_.current_number());
    verdict.deferred = true;
    return;
  }
  verdict.destinations.push_back(id);
  MessageBase& dest = destinations_.open_for_copy(id);
  // Cleared first so that a reason given below belongs to this write and not to an earlier call.
  platform::clear_system_error();
  if (!write_new_message(dest, m)) {
    const ShortString reason = system_reason();
    report_failure(ShortString("Cannot write the ") + what + " message of message " +
                       int_to_text(area_.current_number()) + " of " + shown_area(area_id_) +
                       " to " + shown_area(id),
                   dest.status());
    the_log()->error(kShortTag, "Cannot write message " + int_to_text(area_.current_number()) +
                                    " of " + shown_area(area_id_) + " to " + shown_area(id) +
                                    reason);
  }
  destinations_.copy_done();
  batch_.copied();
  the_log()->note('+', kShortTag, entry + shown_area(id));
}

// Does the actions strictly in order. KILL, MOVE and REMAP only set the remove flag, so the
// message stays open for later actions: with KILL before a COPY, the copy is still made.
MessageVerdict ActionRunner::run(const std::vector<RuleMatch>& matches, MessageSnapshot& message) {
  LogFile& log = *the_log();
  MessageVerdict verdict;
  bool removes = false;
  // Worked out over all matches before the first action, because the guard is told at copy time
  // whether the message is to go, even if the KILL comes later in the list.
  for (const RuleMatch& match : matches) removes = removes || deletes_message(match.list(), settings_.move_switch);
  const std::int32_t number = area_.current_number();
  for (const RuleMatch& match : matches) {
    for (const Action& action : match.list()) {
      if (left_out(action)) continue;
      switch (action.kind) {
        case ActionKind::copy:
        case ActionKind::move: {
          const bool move = action.kind == ActionKind::move ||
                            (action.follows_move_switch && settings_.move_switch);
          const bool written =
              guard_ != nullptr
                  ? guard_->copy(area_, message, action.area, settings_.mark_unsent, removes,
                                 destinations_, settings_.skip_damaged)
                  : copy_to_destination(area_, message, action.area, settings_.mark_unsent,
                                        destinations_, settings_.skip_damaged) != kCopyNotWritten;
          if (!written) {
            // Named already; the message stays, whatever else its rules say.
            verdict.unwritten = true;
            // Takes back a removal that an earlier action asked for; copies already made stay.
            verdict.remove = false;
            return verdict;
          }
          batch_.copied();
          verdict.wrote = true;
          verdict.destinations.push_back(action.area);
          // Once set, a later plain COPY does not clear it.
          verdict.remove = verdict.remove || move;
          break;
        }
        case ActionKind::kill:
          verdict.remove = true;
          break;
        case ActionKind::log:
          // A LOG action's entry has a mark of its own.
          log.note('=', kShortTag,
                   log_text(expand_percent_codes(action.text, values_of(area_, message))));
          break;
        case ActionKind::exec: {
          const ExecResult r = run_exec_action(action, area_, values_of(area_, message));
          const std::string text = "EXEC for message " + std::to_string(number) + " of " +
                                   area_id_.str() + ": " + describe_exec_result(r, action);
          if (r.outcome == ExecResult::Outcome::went_on) {
            log.note('i', kShortTag, log_text(text));
            break;
          }
          if (r.outcome == ExecResult::Outcome::stopped) {
            log.note('i', kShortTag, log_text(text));
          } else {
            log.warning(kShortTag, log_text(text));
          }
          // Set here because this return bypasses the common assignment behind the switch.
          verdict.acted = true;
          verdict.stopped = true;
          // An earlier MOVE or KILL no longer counts once a program has ended the turn.
          verdict.remove = false;
          return verdict;
        }
        case ActionKind::remap: {
          const Readdress target = remap_target(action, message.to_name, message.dest_address);
          store(action.area, remapped_message(area_, target), "Remap", verdict);
          verdict.remove = true;
          break;
        }
        case ActionKind::bounce: {
          // A bounce is not bounced again (it would go back and forth).
          if (message.from_name == kBounceSender &&
              message.subject.view().starts_with(kBounceSubjectPrefix)) {
            log.note('i', kShortTag, ShortString("No bounce for message ") + int_to_text(number) +
                                         " of " + shown_area(area_id_) + ": it is a bounce");
            break;
          }
          ShortString msgid;
          area_.get_kludge(kMsgidPrefix, msgid);
          // The line's first character is dropped. The test for empty comes first because
          // substr(1) on an empty string throws.
          const std::string original = msgid.empty() ? std::string() : msgid.str().substr(1);
          MsgDateTime now;
          current_date_time(now);
          static const std::vector<FidoAddress> kNone;
          const NewMessage bounce = build_bounce(
              action.text, values_of(area_, message), original,
              settings_.own_addresses != nullptr ? *settings_.own_addresses : kNone,
              new_msgid_serial(), now);
          store(action.area, bounce, "Bounce", verdict);
          break;
        }
        case ActionKind::go_on:
          break;
      }
      // Reached by each action that leaves the switch with break, including a bounce that was
      // declined; actions left out above do not get here.
      verdict.acted = true;
    }
  }
  return verdict;
}

// Must run after the walk, since it writes through the area being walked. The lists are emptied as
// it goes, so a second call with nothing new returns at once.
void ActionRunner::finish() {
  if (deferred_writes_.empty() && deferred_sources_.empty()) return;
  LogFile& log = *the_log();
  for (std::size_t i = 0; i < deferred_writes_.size(); ++i) {
    platform::clear_system_error();
    if (!write_new_message(area_, deferred_writes_[i])) {
      const ShortString reason = system_reason();
      report_failure(ShortString("Cannot write a new message to ") + shown_area(area_id_),
                     area_.status());
      log.error(kShortTag, "Cannot write message " + int_to_text(deferred_numbers_[i]) + " of " +
                               shown_area(area_id_) + " to " + shown_area(area_id_) + reason);
    }
    log.note('+', kShortTag, ShortString(deferred_logs_[i]));
  }
  deferred_writes_.clear();
  deferred_logs_.clear();
  deferred_numbers_.clear();
  platform::clear_system_error();
  // The sync comes before the sources are handed on: an original may be deleted only when the
  // message made from it is on the disk.
  if (!area_.sync()) {
    report_failure(ShortString("Cannot sync ") + area_id_, area_.status());
    log.error(kShortTag, ShortString("unable to sync destination messagebase - ") +
                             id_for_message(area_id_));
  }
  for (const MoveBatch::Source& source : deferred_sources_) batch_.add(source);
  deferred_sources_.clear();
}

void show_dry_run_actions(ActionRunner& runner, bool move_switch, std::int32_t number,
                          const MessageSnapshot& message, const std::vector<RuleMatch>& matches) {
  for (const RuleMatch& match : matches) {
    std::string line = "Message " + int_to_text(number).str() + " from " +
                       message.from_name.str() + " (" + format_address(message.orig_address).str() +
                       ") to " + message.to_name.str() + " (" +
                       format_address(message.dest_address).str() + "), subject \"" +
                       message.subject.str() + "\": " + match.kind + " `" + match.key.str() + "`";
    std::string what;
    for (const Action& action : match.list()) {
      if (runner.left_out(action)) continue;
      if (!what.empty()) what += ", ";
      if (action.kind == ActionKind::kill) {
        what += action_word(ActionKind::kill);
      } else if (action.kind == ActionKind::copy && action.follows_move_switch) {
        what += (move_switch ? "move to " : "copy to ") + shown_area(action.area).str();
      } else {
        what += describe_action(action);
      }
    }
    // A rule whose actions were all left out gets no line.
    if (what.empty()) continue;
    platform::console_write_line(line + ", " + what);
  }
}

}  // namespace qv
