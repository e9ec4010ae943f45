// Renumbering a *.MSG area: its messages get the numbers 1 to n (2 to n+1
// where 1.MSG is a tosser's high-water mark, or where new messages are
// numbered from 2 by the configuration, msgdir_high_water.h) in the order
// of their old numbers.
//
// What follows the messages: the reply links of every header (reply_to,
// next_reply) that name a renumbered message, each entry of the area's
// lastread file, and the number a high-water mark holds (it stays 1.MSG,
// not renamed, so that the tosser still exports exactly the messages it has
// not exported). A last-read number, and the mark's, names the highest
// message at or below it; it then names that message's new number (a
// number below every message names the number below the first).
//
// A run killed, or cut by a power cut, at any moment leaves every message in
// exactly one file, and the next renumbering finishes the work. Before the
// first rename the whole plan is written to the area's RENUMBER.QVJ (in
// place in one step, on the disk): every rename (old and new number), every
// header's links before and after, every last-read entry before and after.
// The files are renamed one at a time, lowest number first, each into a free
// lower number and never over a file; a number whose new file is there was
// renamed already. A link or last-read entry is changed only while it still
// holds its old number, so that doing a step twice changes nothing. A number
// freed by a rename is taken again only once the directory has been synced
// since, so that no power cut keeps the second rename without the first. The
// changed headers are synced, the last-read file is replaced whole, and last
// come the directory's sync and the removal of the plan; an area with a plan
// left is finished before it is planned again. The plan is held open with a
// sharing request while it is carried out, so that a second renumbering, and
// a run that opens the area for writing meanwhile, wait for the first.
//
// Every file goes through the checked operations of the file layer (no
// link is followed, only regular files are opened), every read is checked,
// and the plan and the lastread file are bounded in size.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

// Status codes of a renumbering; 0 is done (or nothing to do).
constexpr std::int32_t kRenumberNoDirectory = 4200;  // the area's directory is not there
constexpr std::int32_t kRenumberTwoFiles = 4201;     // one number under two names (1.MSG, 1.msg)
constexpr std::int32_t kRenumberLastReadTooLarge = 4202;  // lastread file beyond the bound
constexpr std::int32_t kRenumberPlanDamaged = 4203;  // RENUMBER.QVJ cannot be read as a plan
constexpr std::int32_t kRenumberBusy = 4204;         // another renumbering holds the plan
constexpr std::int32_t kRenumberWriteFailed = 4205;  // a header, lastread or the directory not written
constexpr std::int32_t kRenumberRenameFailed = 4206;  // a message file kept its old name
// Before anything was changed: the lastread file cannot be read, or the
// plan cannot be put on the disk.
constexpr std::int32_t kRenumberNotStarted = 4207;

// The largest lastread file that is renumbered with its area: one entry
// for each of 65536 users.
constexpr std::int64_t kRenumberLastReadLimit = 131072;

struct MsgRenumberReport {
  std::int32_t messages = 0;  // messages of the area (a high-water mark is none)
  std::int32_t first = 0;     // their lowest number after the renumbering, 0 without one
  std::int32_t last = 0;      // their highest
  std::int32_t renamed = 0;   // message files given another number by this run
  std::int32_t links = 0;     // headers whose links (or mark) were changed
  std::int32_t last_reads = 0;  // last-read entries changed
  std::int32_t gone = 0;      // planned messages that another program removed meanwhile
  bool finished_earlier = false;  // a plan that an earlier run left was carried out
  ShortString file;           // the file a failure names
};

// For an area about to be opened for writing (`path` with its trailing
// '\'): waits, as for a busy area (msgbase/busy_wait.h), while a
// renumbering holds the area's plan. False when it still holds it. A plan
// that a killed renumbering left is no hold: the area is valid as it is,
// and the next renumbering finishes it.
bool wait_for_renumbering(const ShortString& path);

// Renumbers the area in the directory `path` (DOS form, with or without a
// trailing '\'). With `keep_one_free` 1.MSG is never written (new messages
// of the area are numbered from 2); a message that is 1.MSG there stays.
// 0, or one of the status codes above with report.file set.
std::int32_t renumber_msg_area(const ShortString& path, bool keep_one_free,
                               MsgRenumberReport& report);

}  // namespace qv
