#include "msgbase/msgdir/msgdir_base.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/le_codec.h"
#include "msgbase/message_limits.h"
#include "msgbase/msgdir/msgdir_high_water.h"
#include "msgbase/msgdir/msgdir_renumber.h"
#include "msgbase/zstring.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"
#include "support/version.h"

namespace qv {

namespace {

// Ordinary and read-only files; directories, hidden and system files are
// not listed.
constexpr std::uint32_t kScanAttributes = 0x21;
constexpr std::int32_t kTextSizeHint = 65536;
// Longest control line read_message_kludges keeps, with its zero.
constexpr std::int16_t kKludgeLineBuffer = 16384;
constexpr const char* kFlagsPrefix = "\x01" "FLAGS";
// SOH "FLAGS" and a blank: a shorter line names no flag.
constexpr std::size_t kShortestFlagsLine = 8;
// The most one stream write carries.
constexpr std::size_t kWritePiece = 65535;
// A new message is written under its number with this extension, which the
// listing of "*.MSG" never finds, and then given its name.
constexpr const char* kTempExtension = ".QVT";
// Numbers tried in a row when the temporary file of one is there already
// (another run stores a message under it), and when its message file is
// there by the time the message is stored (another program made it).
constexpr int kCreateAttempts = 32;
constexpr int kPlaceAttempts = 32;
// Numbers tried in a row for the file that holds the number a placement
// tries next.
constexpr int kReserveAttempts = 256;
// The most numbers a placement that keeps meeting another run's files
// leaves out at one go.
constexpr std::int32_t kPlaceGapLimit = 256;
// New messages whose files wait for the next sync to get their names; more
// are not kept open at once (a sync puts them in place, as it does when
// the system has no descriptor left for the next one).
constexpr std::size_t kMaxPending = 500;

}  // namespace

MsgDirBase::MsgDirBase() = default;

MsgDirBase::~MsgDirBase() = default;

void MsgDirBase::destroy(bool free) {
  if (message_open_) close_message();
  close_area();
  MessageBase::destroy(free);
}

// ---------------------------------------------------------------- area

bool MsgDirBase::open_area(const ShortString& path) {
  set_open(false);
  set_path(add_backslash(path));
  if (!directory_exists(path)) {
    set_status(kMsgDirNoDirectory);
    return false;
  }
  // Its numbers do not move while this run has it open for writing.
  if (!read_only() && !wait_for_renumbering(get_path())) {
    set_status(kMsgDirRenumbering);
    return false;
  }
  keep_one_free_ = msg_high_water_at(get_path());
  scan_directory();
  set_open(true);
  return true;
}

bool MsgDirBase::create_area(const ShortString& path) {
  set_open(false);
  set_path(add_backslash(path));
  make_directory_path(get_path());
  keep_one_free_ = msg_high_water_at(get_path());
  scan_directory();
  set_open(true);
  return true;
}

bool MsgDirBase::area_exists(const ShortString& path) { return directory_exists(path); }

void MsgDirBase::close_area() {
  publish();
  set_path("");
  set_open(false);
}

bool MsgDirBase::sync() { return publish(); }

bool MsgDirBase::delete_id(std::int32_t id) {
  seek_id(id);
  return delete_message();
}

const MsgDirBase::Pending* MsgDirBase::pending_of(std::int32_t number) const {
  for (const Pending& p : pending_) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

// The files of the new messages go on the disk first, then they get their
// names, and then the names go on the disk: a crash of the system never
// leaves a message file that has its name but not its bytes.
bool MsgDirBase::publish() {
  if (pending_.empty()) return true;
  if (open_pending_) drop_message();  // the open message is one of them
  std::vector<std::string> names;
  names.reserve(pending_.size());
  for (const Pending& p : pending_) names.push_back(p.temp.str());
  bool ok = platform::sync_files(get_path().view(), names);
  std::int32_t current = current_number();
  std::vector<Pending> waiting;
  waiting.swap(pending_);
  for (Pending& p : waiting) {
    temp_name_ = p.temp;
    message_file_ = std::move(p.file);
    set_current_number(p.number);
    bool lost = false;
    if (ok && !place_created(lost)) ok = false;
    if (temp_name_.empty()) {
      // Stored, under the next free number when another program took its
      // own meanwhile.
      if (current == p.number) current = current_number();
    } else {
      // Not stored: its source is not deleted (the failure is reported).
      drop_unstored();
    }
    message_file_.reset();
  }
  set_current_number(current);
  if (ok) ok = platform::sync_directory(get_path().view());
  if (!ok) set_status(kMsgDirNotStored);
  return ok;
}

void MsgDirBase::scan_directory() {
  present_.clear();
  high_number_ = 0;
  high_water_ = false;
  listed_names_.clear();
  small_extension_.clear();
  spelling_model_.clear();
  if (!read_only()) remove_leftovers();
  std::vector<std::int32_t> exact;  // numbers listed under exactly their own name
  exact.reserve(64);
  std::vector<std::pair<std::string, MsgFileName>> passed_over;
  DirSearchPtr search = new_dir_search();
  bool found = search->find_first(get_path() + "*.MSG", kScanAttributes);
  while (found) {
    const ShortString& name = search->name;
    std::int32_t n = 0;
    const MsgFileName kind = classify_msg_file_name(name, n);
    if (kind == MsgFileName::message && n == 1 && holds_high_water_mark(name)) {
      // A tosser's mark, no message (msgdir_high_water.h).
      high_water_ = true;
      if (spelling_model_.empty()) spelling_model_ = name;
    } else if (kind == MsgFileName::message) {
      mark_present(n);
      if (n >= high_number_) spelling_model_ = name;
      high_number_ = std::max(high_number_, n);
      if (name == int_to_text(n) + ".MSG") {
        exact.push_back(n);
      } else {
        note_spelling(n, name);
      }
    } else {
      passed_over.emplace_back(name.str(), kind);
    }
    found = search->find_next();
  }
  search->find_close();
  for (std::int32_t n : exact) forget_spelling(n);
  name_passed_over(passed_over);
}

void MsgDirBase::list_messages_again(std::vector<std::int32_t>* found) {
  std::vector<std::pair<std::string, MsgFileName>> passed_over;
  DirSearchPtr search = new_dir_search();
  for (bool listed = search->find_first(get_path() + "*.MSG", kScanAttributes); listed;
       listed = search->find_next()) {
    const ShortString& name = search->name;
    std::int32_t n = 0;
    const MsgFileName kind = classify_msg_file_name(name, n);
    if (kind != MsgFileName::message) {
      passed_over.emplace_back(name.str(), kind);
    } else if (n == 1 && (high_water_ || holds_high_water_mark(name))) {
      high_water_ = true;
    } else if (!message_exists(n)) {
      mark_present(n);
      if (n > high_number_) spelling_model_ = name;
      high_number_ = std::max(high_number_, n);
      if (name != int_to_text(n) + ".MSG") note_spelling(n, name);
      if (found != nullptr) found->push_back(n);
    }
  }
  search->find_close();
  name_passed_over(passed_over);
}

bool MsgDirBase::list_again(std::vector<std::int32_t>& found) {
  found.clear();
  list_messages_again(&found);
  std::sort(found.begin(), found.end());
  return !found.empty();
}

std::int32_t MsgDirBase::list_new_messages() {
  list_messages_again(nullptr);
  DirSearchPtr search = new_dir_search();
  // Numbers whose message another run is storing now are taken as well.
  std::int32_t highest = high_number_;
  for (bool found = search->find_first(get_path() + "*" + kTempExtension, kScanAttributes); found;
       found = search->find_next()) {
    const ShortString& name = search->name;
    const std::size_t dot = name.find('.');
    const std::int32_t n = parse_int(dot == std::string::npos ? name : name.substr(0, dot));
    if (n < kMsgDirNumberLimit) highest = std::max(highest, n);
  }
  search->find_close();
  return highest;
}

bool MsgDirBase::holds_high_water_mark(const ShortString& name) {
  StreamPtr file = new_file_stream(get_path() + name, kModeRead);
  if (!file || file->status != 0) return false;
  const std::int32_t size = file->size();
  std::uint8_t bytes[kMsgFileHeaderSize];
  MsgFileHeader header;
  file->seek(0);
  const std::uint16_t got = file->read(bytes, sizeof bytes);
  return file->status == 0 && decode_msg_file_header(bytes, got, header) &&
         is_high_water_mark(header, size);
}

// In the order of their names, whatever order the listing gave.
void MsgDirBase::name_passed_over(std::vector<std::pair<std::string, MsgFileName>>& names) {
  std::sort(names.begin(), names.end());
  for (const auto& [name, kind] : names) note_passed_over(get_path() + ShortString(name), kind);
}

void MsgDirBase::note_spelling(std::int32_t number, const ShortString& name) {
  if (number >= 0 && number < kMsgDirNumberLimit && name == int_to_text(number) + ".msg") {
    small_extension_.insert(number);
  } else {
    listed_names_.emplace(number, name.str());
  }
}

void MsgDirBase::forget_spelling(std::int32_t number) {
  small_extension_.erase(number);
  listed_names_.erase(number);
}

// The temporary files of messages whose storing was cut short: nothing
// points at them, and their messages are still where they were copied
// from. A file that another run is writing now is open there in a way that
// lets others write it too, which an open that lets nobody else write it
// refuses: that one stays.
void MsgDirBase::remove_leftovers() {
  std::vector<ShortString> names;
  DirSearchPtr search = new_dir_search();
  for (bool found = search->find_first(get_path() + "*" + kTempExtension, kScanAttributes); found;
       found = search->find_next()) {
    names.push_back(get_path() + search->name);
  }
  search->find_close();
  for (const ShortString& name : names) {
    StreamPtr probe = new_file_stream(name, kModeReadWrite | kShareDenyWrite);
    const bool unused = probe && probe->status == 0;
    probe.reset();
    if (unused) delete_file(name);
  }
}

ShortString MsgDirBase::temp_file_name(std::int32_t number) {
  return get_path() + int_to_text(number) + kTempExtension;
}

ShortString MsgDirBase::message_file_name(std::int32_t number) {
  if (small_extension_.contains(number)) {
    return get_path() + int_to_text(number) + ".msg";
  }
  auto it = listed_names_.find(number);
  if (it != listed_names_.end()) return get_path() + ShortString(it->second);
  return get_path() + int_to_text(number) + ".MSG";
}

// ---------------------------------------------------------------- presence map

// A number is counted once however many files name it (1.MSG and 01.MSG),
// so message_count always equals the numbers present.
void MsgDirBase::mark_present(std::int32_t number) { present_.insert(number); }

void MsgDirBase::unmark_present(std::int32_t number) { present_.erase(number); }

bool MsgDirBase::message_exists(std::int32_t number) { return present_.contains(number); }

std::int32_t MsgDirBase::next_present(std::int32_t from, std::int32_t to) const {
  return std::max(present_.next(std::max(from, 1), to), 0);
}

std::int32_t MsgDirBase::previous_present(std::int32_t from) const {
  const std::int32_t n = present_.previous(from);
  return n >= 1 ? n : 0;
}

void MsgDirBase::seek_next() {
  const std::int64_t from = static_cast<std::int64_t>(current_number()) + 1;
  const std::int32_t highest = highest_number();
  set_current_number(from > highest ? 0 : next_present(static_cast<std::int32_t>(from), highest));
}

void MsgDirBase::seek_previous() { set_current_number(previous_present(current_number() - 1)); }

std::int32_t MsgDirBase::current_id() { return current_number(); }

void MsgDirBase::seek_id(std::int32_t id) { set_current_number(id); }

std::int32_t MsgDirBase::highest_number() { return high_number_; }

std::int32_t MsgDirBase::message_count() { return present_.count(); }

// ---------------------------------------------------------------- messages

void MsgDirBase::drop_message() {
  if (open_pending_) {
    // A new message waiting for its name keeps its file open.
    pending_.back().file = std::move(message_file_);
    open_pending_ = false;
  }
  message_file_.reset();
  set_text_stream(nullptr);
  message_open_ = false;
}

bool MsgDirBase::open_for_reading(bool with_text) {
  std::int32_t number = current_number();
  if (!message_exists(number)) {
    set_status(kMsgDirNotPresent);
    return false;
  }
  if (message_open_) close_message();
  // A new message that waits for its name is read from its own file.
  const Pending* pending = pending_of(number);
  StreamPtr opened = new_file_stream(pending != nullptr ? pending->temp : message_file_name(number),
                                     read_only() || pending != nullptr ? kModeRead : kModeReadWrite);
  if (!opened || opened->status != 0) {
    if (opened && opened->status == 2 && pending == nullptr) {
      // Listed, and gone since: another program moved or deleted it.
      unmark_present(number);
      forget_spelling(number);
      set_status(kStatusMessageGone);
      return false;
    }
    set_status(kMsgDirCannotOpen);
    return false;
  }
  message_file_ = std::move(opened);
  message_open_ = true;
  set_text_stream(new_memory_stream(kTextSizeHint));
  if (text_stream() == nullptr || text_stream()->status != 0) {
    drop_message();
    set_status(kMsgDirCannotOpen);
    return false;
  }
  // A file too short for its header is refused rather than read with
  // invented bytes. With the text, the first read takes as much of the file
  // as one piece holds: an ordinary message in one read.
  Stream& file = *message_file_;
  std::int32_t size = kMsgFileHeaderSize;
  if (with_text) {
    size = file.size();
    if (size < static_cast<std::int32_t>(kMsgFileHeaderSize)) size = kMsgFileHeaderSize;
    if (!message_text_fits(static_cast<std::int64_t>(size) - kMsgFileHeaderSize - 1)) {
      drop_message();
      set_status(kStatusMessageTooLarge);
      return false;
    }
  }
  static std::uint8_t bytes[32768];
  const auto first = static_cast<std::uint16_t>(std::min<std::int32_t>(size, sizeof bytes));
  file.seek(0);
  std::uint16_t got = file.read(bytes, first);
  if (got < kMsgFileHeaderSize || !decode_msg_file_header(bytes, got, header_)) {
    drop_message();
    set_status(kMsgDirCannotOpen);
    return false;
  }
  if (!with_text) {
    file.seek(kMsgFileHeaderSize);
    return true;
  }
  // Everything behind the header except the file's last byte, the zero
  // that ends the text.
  Stream& text = *text_stream();
  const std::int32_t count = size - static_cast<std::int32_t>(kMsgFileHeaderSize) - 1;
  const std::int32_t in_first = std::min<std::int32_t>(count, got - static_cast<std::int32_t>(kMsgFileHeaderSize));
  if (in_first > 0) text.write(bytes + kMsgFileHeaderSize, static_cast<std::uint16_t>(in_first));
  if (count > in_first) text.copy_from(file, count - in_first);
  if (file.status != 0) {  // the file came up short while it was read
    drop_message();
    set_status(kMsgDirCannotOpen);
    return false;
  }
  text.seek(0);
  return true;
}

bool MsgDirBase::read_message() { return open_for_reading(true); }

bool MsgDirBase::read_message_kludges() {
  if (!open_for_reading(false)) return false;
  // The reader borrows the message file, which stays open in message_file_.
  LineReader reader(message_file_.get());
  // Filled by each read up to its terminator: never cleared.
  static char line[kKludgeLineBuffer];
  reader.read_line_buffer(line, kKludgeLineBuffer);
  if (line[0] == kSoh) write_line_buffer(line);
  for (;;) {
    reader.read_line_buffer(line, kKludgeLineBuffer);
    if (line[0] != kSoh) break;
    write_line_buffer(line);
  }
  return true;
}

bool MsgDirBase::close_message() {
  if (!message_open_) {
    set_status(kMsgDirNoOpenMessage);
    return false;
  }
  if (!temp_name_.empty()) drop_unstored();
  drop_message();
  return true;
}

void MsgDirBase::drop_unstored() {
  const ShortString temp = temp_name_;
  temp_name_.clear();
  drop_message();
  delete_file(temp);
  unmark_present(current_number());
}

bool MsgDirBase::write_message() {
  if (!message_open_ || text_stream() == nullptr) return false;
  // Header, text and the zero byte behind it go out as one piece as far as
  // a stream write can carry (65535 bytes, so every message of ordinary
  // size). A new message goes to its temporary file and gets its name only
  // when it is there whole; a stored message is written over in place and
  // cut behind the zero byte.
  Stream& text = *text_stream();
  std::vector<std::uint8_t> bytes(kMsgFileHeaderSize + static_cast<std::size_t>(text.size()) + 1,
                                  0);
  encode_msg_file_header(header_, bytes.data());
  text.seek(0);
  for (std::size_t at = kMsgFileHeaderSize; at + 1 < bytes.size();) {
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - 1 - at, kWritePiece));
    text.read(bytes.data() + at, n);
    at += n;
  }
  const bool created = !temp_name_.empty();
  for (int round = 0;; ++round) {
    if (!message_file_) return false;
    Stream& file = *message_file_;
    file.reset();
    file.seek(0);
    for (std::size_t at = 0; at < bytes.size() && file.status == 0;) {
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - at, kWritePiece));
      file.write(bytes.data() + at, n);
      at += n;
    }
    if (file.status == 0 && !created) file.truncate();  // a new file holds nothing behind
    if (file.status != 0) {
      // A message that did not reach the disk whole is not stored: the
      // caller must not go on as if it were (a moved message would be
      // lost). A new message leaves nothing behind.
      if (created) drop_unstored();
      return false;
    }
    if (!created) return true;
    if (platform::syncing()) {
      // Its name waits for the next sync, when its bytes are on the disk;
      // its file stays the open message's until the message is closed.
      pending_.push_back(Pending{current_number(), temp_name_, nullptr});
      open_pending_ = true;
      temp_name_.clear();
      if (pending_.size() >= kMaxPending && !publish()) return false;
      return true;
    }
    bool lost = false;
    if (place_created(lost)) return true;
    if (!lost || round > 0) {
      drop_unstored();
      return false;
    }
    // Another run opening the area took the temporary file for a leftover
    // in the moment between its creation and this run's hold on it: the
    // message is written again under a new temporary file.
    message_file_.reset();
    unmark_present(current_number());
    if (!make_temp_file()) {
      drop_unstored();
      return false;
    }
  }
}

// Gives the temporary file of a new message its message file name, never
// over a file that is there: when another program stored a message under
// that number since the listing, this message takes the next free one. The
// file stays open while it is renamed, and so in the way of any other run
// that would take it for a leftover (remove_leftovers).
bool MsgDirBase::place_created(bool& lost) {
  std::int32_t number = current_number();
  bool retried = false;
  std::int32_t gap = 1;
  // After a collision the number tried next is held by an empty temporary
  // file of its own, as a new message's number is, so that another run
  // storing messages here at the same pace takes the one after it.
  StreamPtr reservation;
  ShortString reserved;
  const auto release = [&] {
    reservation.reset();
    if (!reserved.empty()) delete_file(reserved);
    reserved.clear();
  };
  for (int attempt = 0; attempt < kPlaceAttempts && number < kMsgDirNumberLimit; ++attempt) {
    const ShortString name = new_name_path(message_file_name(number), spelling_model_);
    if (rename_no_replace(temp_name_, name)) {
      release();
      set_current_number(number);
      mark_present(number);
      high_number_ = std::max(high_number_, number);
      temp_name_.clear();
      const ShortString own = name.substr(get_path().size());
      forget_spelling(number);
      if (own != int_to_text(number) + ".MSG") note_spelling(number, own);
      return true;
    }
    if (!entry_exists(name)) {
      // Nothing is in the way (any more): the same number is tried once
      // again, in case the file in the way has just gone.
      if (!entry_exists(temp_name_)) {
        lost = true;
        break;
      }
      if (retried) break;
      retried = true;
      continue;
    }
    retried = false;
    // Another program stores messages here now: the next try goes behind
    // everything it has stored meanwhile. A run storing messages here
    // faster than this one lists the area goes on one number after the
    // other, so each further meeting leaves twice the room of the one
    // before (the numbers left out are merely a gap).
    number = std::max(number, list_new_messages()) + gap;
    gap = std::min(gap * 2, kPlaceGapLimit);
    release();
    // The number is held before it is tried; numbers another run holds
    // right now are passed over (the other run may be making them one
    // after the other).
    for (int hold = 0; number < kMsgDirNumberLimit && hold < kReserveAttempts; ++number, ++hold) {
      const ShortString name = new_name_path(temp_file_name(number), spelling_model_);
      reservation = new_file_stream(name, kModeCreateNew);
      if (reservation && reservation->status == 0) {
        reserved = name;
        break;
      }
      reservation.reset();
    }
  }
  release();
  if (number >= kMsgDirNumberLimit) set_status(kMsgDirAreaFull);
  return false;
}

bool MsgDirBase::write_header() {
  if (!message_file_) return false;
  std::uint8_t bytes[kMsgFileHeaderSize];
  encode_msg_file_header(header_, bytes);
  message_file_->seek(0);
  message_file_->write(bytes, kMsgFileHeaderSize);
  return true;
}

bool MsgDirBase::create_message() {
  if (message_open_) close_message();
  if (!make_temp_file()) return false;
  message_open_ = true;
  set_text_stream(new_memory_stream(kTextSizeHint));
  if (text_stream() == nullptr || text_stream()->status != 0) {
    drop_unstored();
    return false;
  }
  header_ = MsgFileHeader{};
  stamp_dates_now();
  return true;
}

// The number is taken by the exclusive creation of its temporary file: a
// run that finds that file there (another run stores a message under the
// number now) takes the next number.
bool MsgDirBase::make_temp_file() {
  StreamPtr file;
  // Never 1 where 1.MSG is, or may become, a high-water mark.
  std::int32_t number = std::max(highest_number(), high_water_ || keep_one_free_ ? 1 : 0);
  ShortString temp;
  std::int32_t gap = 1;
  for (int attempt = 0; attempt < kCreateAttempts && !file; ++attempt) {
    ++number;
    if (number >= kMsgDirNumberLimit) {
      set_status(kMsgDirAreaFull);
      return false;
    }
    // The number is taken, also when its file cannot be made.
    set_current_number(number);
    high_number_ = std::max(high_number_, number);
    mark_present(number);
    // Both names are spelled as new files are (lower case on POSIX, or
    // like the highest listed file).
    temp = new_name_path(temp_file_name(number), spelling_model_);
    file = new_file_stream(temp, kModeCreateNew);
    if (file && file->status == 0) break;
    const bool too_many_open = file && file->status == 4;
    file.reset();
    if (too_many_open && !pending_.empty()) {
      // The waiting files hold the descriptors the system has left: they
      // get their names now (one of them let go first, for the descriptor
      // the sync needs), and the number is tried again.
      if (open_pending_) drop_message();
      pending_.back().file.reset();
      if (!publish()) return false;
      --number;
      continue;
    }
    // Taken when the other run's file is there, or has just been given
    // its message file name.
    if (!entry_exists(temp) && !entry_exists(message_file_name(number))) return false;
    // Another run stores messages here now, and its new files may wait for
    // their names in a row: the next try goes behind everything it has
    // stored or is storing, with room left that doubles at each further
    // meeting (a faster run goes on one number after the other).
    unmark_present(number);
    number = std::max(number, list_new_messages()) + gap - 1;
    gap = std::min(gap * 2, kPlaceGapLimit);
  }
  if (!file) return false;
  message_file_ = std::move(file);
  temp_name_ = temp;
  return true;
}

bool MsgDirBase::delete_message() {
  std::int32_t number = current_number();
  if (!message_exists(number)) return false;
  if (open_pending_ && pending_.back().number == number) drop_message();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->number != number) continue;
    const ShortString temp = it->temp;
    pending_.erase(it);  // closes its file
    if (!delete_file(temp)) return false;
    unmark_present(number);
    return true;
  }
  if (!delete_file(message_file_name(number))) return false;
  unmark_present(number);
  forget_spelling(number);
  return true;
}

// ---------------------------------------------------------------- header fields

void MsgDirBase::get_from_name(ShortString& name) {
  name = from_zero_field(header_.from_name.data(), header_.from_name.size());
}

void MsgDirBase::get_to_name(ShortString& name) {
  name = from_zero_field(header_.to_name.data(), header_.to_name.size());
}

void MsgDirBase::get_subject(ShortString& subject) {
  subject = from_zero_field(header_.subject.data(), header_.subject.size());
}

void MsgDirBase::set_from_name(const ShortString& name) {
  to_zero_field(name, header_.from_name.data(), header_.from_name.size());
}

void MsgDirBase::set_to_name(const ShortString& name) {
  to_zero_field(name, header_.to_name.data(), header_.to_name.size());
}

void MsgDirBase::set_subject(const ShortString& subject) {
  to_zero_field(subject, header_.subject.data(), header_.subject.size());
}

void MsgDirBase::get_date_written(MsgDateTime& date) {
  parse_msgdir_date_text(from_zero_field(header_.date_text.data(), header_.date_text.size()), date);
}

// The arrival date where the header holds one; where it holds no date
// (the zone and point words other programs keep there, msgdir_header.h)
// the message is taken to have arrived when it was written, so that a
// copy never gets an arrival in 1979 or 1980.
void MsgDirBase::get_date_arrived(MsgDateTime& date) {
  if (!msgdir_packed_date_valid(header_.date_arrived)) {
    get_date_written(date);
    return;
  }
  unpack_date_time(header_.date_arrived, date);
}

void MsgDirBase::set_date_written(const MsgDateTime& date) {
  format_msgdir_date_text(date, header_.date_text);
  header_.date_written = pack_date_time(date);
}

void MsgDirBase::set_date_arrived(const MsgDateTime& date) {
  header_.date_arrived = pack_date_time(date);
}

// ---------------------------------------------------------------- addresses

void MsgDirBase::get_orig_address(FidoAddress& addr) {
  addr = FidoAddress{};
  addr.net = static_cast<std::int16_t>(header_.orig_net);
  addr.node = static_cast<std::int16_t>(header_.orig_node);
  MessageBase::get_orig_address(addr);
  if (addr.zone == 0) addr.zone = kMsgDirDefaultZone;
}

void MsgDirBase::get_dest_address(FidoAddress& addr) {
  addr = FidoAddress{};
  addr.net = static_cast<std::int16_t>(header_.dest_net);
  addr.node = static_cast<std::int16_t>(header_.dest_node);
  MessageBase::get_dest_address(addr);
  if (addr.zone == 0) addr.zone = kMsgDirDefaultZone;
}

void MsgDirBase::get_addresses(FidoAddress& orig, FidoAddress& dest) {
  orig = FidoAddress{};
  orig.net = static_cast<std::int16_t>(header_.orig_net);
  orig.node = static_cast<std::int16_t>(header_.orig_node);
  dest = FidoAddress{};
  dest.net = static_cast<std::int16_t>(header_.dest_net);
  dest.node = static_cast<std::int16_t>(header_.dest_node);
  MessageBase::get_addresses(orig, dest);
  if (orig.zone == 0) orig.zone = kMsgDirDefaultZone;
  if (dest.zone == 0) dest.zone = kMsgDirDefaultZone;
}

void MsgDirBase::set_orig_address(const FidoAddress& addr, bool new_msgid) {
  MessageBase::set_orig_address(addr, new_msgid);
  header_.orig_net = static_cast<std::uint16_t>(addr.net);
  header_.orig_node = static_cast<std::uint16_t>(addr.node);
}

void MsgDirBase::set_dest_address(const FidoAddress& addr) {
  MessageBase::set_dest_address(addr);
  header_.dest_net = static_cast<std::uint16_t>(addr.net);
  header_.dest_node = static_cast<std::uint16_t>(addr.node);
}

void MsgDirBase::set_addresses(const FidoAddress& orig, const FidoAddress& dest, bool new_msgid) {
  MessageBase::set_addresses(orig, dest, new_msgid);
  header_.orig_net = static_cast<std::uint16_t>(orig.net);
  header_.orig_node = static_cast<std::uint16_t>(orig.node);
  header_.dest_net = static_cast<std::uint16_t>(dest.net);
  header_.dest_node = static_cast<std::uint16_t>(dest.node);
}

// ---------------------------------------------------------------- attributes

bool MsgDirBase::has_attribute(std::uint32_t code) {
  std::uint16_t bit = msgdir_attribute_bit(code);
  return bit != 0 && (header_.attributes & bit) != 0;
}

void MsgDirBase::set_attribute(std::uint32_t code, bool on) {
  std::uint16_t bit = msgdir_attribute_bit(code);
  if (bit == 0) return;
  header_.attributes =
      static_cast<std::uint16_t>(on ? (header_.attributes | bit) : (header_.attributes & ~bit));

  const ShortString name(msgdir_flags_name(code));
  if (name.empty()) return;
  ShortString line;
  // Without a FLAGS line get_kludge hands back the text's last line, which
  // must not be taken for it: the name then counts as absent, so only
  // setting goes on, with a new line.
  bool exists = get_kludge(kFlagsPrefix, line);
  bool present = exists && line.find(name.view()) != std::string::npos;
  if (present == on) return;
  if (exists) {
    if (on) {
      line += ' ';
      line += name.view();
    } else {
      std::size_t at = line.find(ShortString(" ") + name);
      if (at != std::string::npos) line = line.substr(0, at) + line.substr(at + name.size() + 1);
    }
  } else {
    line = ShortString(kFlagsPrefix) + " " + name;
  }
  if (line.size() >= kShortestFlagsLine) {
    set_kludge(kFlagsPrefix, line);
  } else {
    delete_kludge(kFlagsPrefix);
  }
}

// ---------------------------------------------------------------- last-read

std::int32_t MsgDirBase::get_lastread(std::int32_t user) {
  if (user < 0) return 0;
  StreamPtr file = new_file_stream(get_path() + "lastread", kModeRead);
  if (!file || file->status != 0) return 0;
  std::int64_t offset = 2 * static_cast<std::int64_t>(user);
  if (file->size() < offset + 2) return 0;
  file->seek(static_cast<std::int32_t>(offset));
  std::uint8_t bytes[2];
  if (file->read(bytes, 2) != 2) return 0;
  return get_u16(bytes);
}

// A last-read number that cannot be stored is said in the log (the next
// run then scans the area from its stored MSGID or from the start): the
// status kMsgDirLastReadFailed and a warning that names the file.
void MsgDirBase::set_lastread(std::int32_t user, std::int32_t number) {
  if (user < 0) return;
  std::int64_t offset = 2 * static_cast<std::int64_t>(user);
  if (offset > INT32_MAX - 2) return;  // beyond what a stream can address
  const ShortString name = get_path() + "lastread";
  platform::clear_system_error();
  const auto failed = [&] {
    set_status(kMsgDirLastReadFailed);
    warn_lastread_not_written(name);
  };
  StreamPtr file = new_file_stream(name, kModeWrite);
  bool created = false;
  if (!file || file->status != 0) {
    file = new_file_stream(name, kModeCreate);
    if (!file || file->status != 0) {
      failed();
      return;
    }
    created = true;
  }
  if (created) {
    const std::uint8_t zeros[1024] = {};
    file->seek(0);
    for (std::int64_t left = offset; left > 0;) {
      auto n = static_cast<std::uint16_t>(std::min<std::int64_t>(left, sizeof zeros));
      file->write(zeros, n);
      left -= n;
    }
  }
  file->seek(static_cast<std::int32_t>(offset));
  std::uint8_t bytes[2];
  put_u16(bytes, static_cast<std::uint16_t>(number & 0xFFFF));
  file->write(bytes, 2);
  if (file->status != 0) failed();
}

}  // namespace qv
