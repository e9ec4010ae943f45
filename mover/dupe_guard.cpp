#include "mover/dupe_guard.h"
#include "support/paths_shown.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "mover/copy.h"
#include "mover/failure_report.h"
#include "msgbase/checksum.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The lengths a *.MSG header keeps (its fields end with a zero byte).
constexpr std::size_t kStoredNameLength = 35;
constexpr std::size_t kStoredSubjectLength = 71;

// Two independent 32-bit hashes of the same bytes make the 64-bit identity.
class Hasher {
 public:
  void add(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      crc_ = crc32_update(crc_, p[i]);
      fnv_ = (fnv_ ^ p[i]) * 16777619u;
    }
  }
  void add(std::string_view text) {
    add(text.data(), text.size());
    const std::uint8_t end = 0;
    add(&end, 1);
  }
  std::uint32_t crc() const { return ~crc_; }
  std::uint64_t wide() const { return crc() | (static_cast<std::uint64_t>(fnv_) << 32); }

 private:
  std::uint32_t crc_ = 0xFFFFFFFFu;
  std::uint32_t fnv_ = 2166136261u;
};

std::vector<std::uint8_t> text_of(MessageBase& base) {
  std::vector<std::uint8_t> bytes;
  Stream* text = base.text_stream();
  if (text == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(text->size()));
  text->seek(0);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - at, 32768));
    const std::uint16_t got = text->read(bytes.data() + at, n);
    if (got == 0) {
      bytes.resize(at);
      break;
    }
    at += got;
  }
  return bytes;
}

ShortString message_name(std::int32_t number, const ShortString& area) {
  return "message " + int_to_text(number) + " of " + shown_area(area);
}

}  // namespace

MessageIdentity identify_message(MessageBase& base) {
  MessageIdentity id;
  Hasher content;
  ShortString s;
  base.get_from_name(s);
  content.add(s.view().substr(0, kStoredNameLength));
  base.get_to_name(s);
  content.add(s.view().substr(0, kStoredNameLength));
  base.get_subject(s);
  content.add(s.view().substr(0, kStoredSubjectLength));
  MsgDateTime d;
  base.get_date_written(d);
  const std::uint16_t when[] = {d.year, d.month, d.day, d.hour, d.minute,
                                static_cast<std::uint16_t>(d.second & ~1u)};
  for (std::uint16_t v : when) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    content.add(b, 2);
  }
  // The body: every line that is no control line, each with its line end
  // dropped, and no empty lines or zero bytes at the end.
  const std::vector<std::uint8_t> text = text_of(base);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    std::string_view line(reinterpret_cast<const char*>(text.data()) + start, i - start);
    if (!line.empty() && line.front() != kSoh) lines.push_back(line);
    start = i + 1;
  }
  while (!lines.empty()) {
    std::string_view& last = lines.back();
    while (!last.empty() && last.back() == '\0') last.remove_suffix(1);
    if (!last.empty()) break;
    lines.pop_back();
  }
  for (std::string_view line : lines) content.add(line);
  id.content = content.crc();

  ShortString msgid;
  if (base.get_kludge(kMsgidPrefix, msgid) && !msgid.empty()) {
    Hasher h;
    h.add(msgid.view());
    id.by_msgid = true;
    id.identity = h.wide();
  } else {
    id.identity = content.wide();
  }
  return id;
}

DupeGuard::DupeGuard(const ShortString& path, std::int32_t entries) : path_(path) {
  ShortString problem;
  platform::clear_system_error();
  if (!history_.open(path, static_cast<std::uint32_t>(entries), problem)) fail(problem);
  if (history_.entries() != static_cast<std::uint32_t>(entries)) {
    the_log()->note('i', kShortTag,
                    "DUPEFILE " + shown_path(path) + " keeps the " +
                        int_to_text(static_cast<std::int32_t>(history_.entries())) +
                        " entries it was made with");
  }
}

void DupeGuard::fail(const ShortString& problem) {
  report_failure(problem, kNoStatus);
  the_log()->error(kShortTag, "unable to use duplicate history - " + shown_path(path_));
  platform::exit_process(255);  // not reached: error ends the run
}

void DupeGuard::copy(MessageBase& source, MessageSnapshot& message, const ShortString& destination,
                     bool mark_unsent, bool move, Destinations& destinations) {
  LogFile& log = *the_log();
  const std::string key = Destinations::key_of(destination).str();
  const std::uint32_t dest_hash = crc32_of(key.data(), key.size());
  const MessageIdentity id = identify_message(source);
  const ShortString source_name = message_name(source.current_number(), message.area_id);

  ShortString problem;
  hold();
  if (const DupeEntry* recorded = history_.find(dest_hash, id.identity)) {
    DupeEntry entry = *recorded;
    if (entry.stored() && !move) {
      log.note('i', kShortTag,
               "Not copied again: " + source_name + " was copied to " + shown_area(destination) + " before");
      return;
    }
    // The source is to go, or the copy may never have been made: only the
    // copy itself, found in the destination, counts.
    MessageBase* dest = &destinations.open_for_copy(destination);
    destinations.copy_done();
    looked_from_.try_emplace(key, history_.next_serial());
    if (const std::int32_t found = find_copy(dest, destination, key, entry, destinations)) {
      if (!entry.stored() || entry.copy_number != found) {
        entry.flags |= kDupeStored;
        entry.copy_number = found;
        unrecorded_.push_back(entry);
      }
      log.note('i', kShortTag,
               "Not copied again: " + source_name + " is " + message_name(found, destination));
      return;
    }
    // A copy recorded as stored has been deleted there since; one recorded
    // as being copied was never made (its run was killed).
    if (entry.stored()) {
      log.note('i', kShortTag,
               "Copied again: the copy of " + source_name + " in " + shown_area(destination) + " is gone");
    }
  }

  // Recorded first, as being copied: a run killed before the copy is
  // stored leaves a record that makes the next run look for the copy.
  MessageBase& dest = destinations.open_for_copy(destination);
  destinations.copy_done();  // no copy begun yet: a failure to record leaves it whole
  looked_from_.try_emplace(key, history_.next_serial());
  DupeEntry entry;
  entry.destination = dest_hash;
  entry.identity = id.identity;
  entry.content = id.content;
  entry.copy_number = dest.highest_number() + 1;
  entry.flags = id.by_msgid ? kDupeByMsgid : 0;
  platform::clear_system_error();
  if (!history_.add(entry, problem)) fail(problem);
  own_serials_.insert(entry.serial);
  entry.copy_number = copy_to_destination(source, message, destination, mark_unsent, destinations);
  entry.flags |= kDupeStored;
  // Recorded as stored once the copy is on the disk (record_stored): a
  // crash may lose the record, never keep it without its copy.
  unrecorded_.push_back(entry);
  auto it = catalogues_.find(key);
  if (it != catalogues_.end()) it->second.by_content[id.content] = entry.copy_number;
}

std::int32_t DupeGuard::find_copy(MessageBase*& dest, const ShortString& destination,
                                  const std::string& key, const DupeEntry& entry,
                                  Destinations& destinations) {
  if (const std::int32_t found = look_for_copy(*dest, key, entry)) return found;
  // A copy another run stored while this one had the destination open: a
  // fresh look at the destination shows it.
  if (entry.serial >= looked_from_[key] && !own_serials_.count(entry.serial)) {
    dest = &destinations.reopen(destination);
    destinations.copy_done();
    catalogues_.erase(key);
    looked_from_[key] = history_.next_serial();
    return look_for_copy(*dest, key, entry);
  }
  return 0;
}

std::int32_t DupeGuard::look_for_copy(MessageBase& dest, const std::string& key,
                                      const DupeEntry& entry) {
  // Only a copy whole in every part the content checksum covers counts:
  // one that shares the MSGID but lost its text (a crash of the system
  // while it was being stored, say) is no copy, and the message is copied
  // again rather than deleted.
  auto matches = [&entry](const MessageIdentity& id) { return id.content == entry.content; };
  // Where it went, as a rule still there.
  if (entry.copy_number > 0) {
    dest.seek_from(entry.copy_number);
    if (dest.has_current() && dest.current_number() == entry.copy_number && dest.read_message()) {
      const MessageIdentity there = identify_message(dest);
      dest.close_message();
      if (matches(there)) return entry.copy_number;
    }
  }
  const Catalogue& catalogue = catalogue_of(dest, key);
  if (auto it = catalogue.by_content.find(entry.content); it != catalogue.by_content.end()) {
    return it->second;
  }
  return 0;
}

DupeGuard::Catalogue& DupeGuard::catalogue_of(MessageBase& dest, const std::string& key) {
  auto [it, made] = catalogues_.try_emplace(key);
  if (!made) return it->second;
  // Every message once, the first of equal ones kept.
  for (dest.seek_from(1); dest.has_current(); dest.seek_next()) {
    if (!dest.read_message()) continue;  // an unreadable message holds no copy
    const MessageIdentity id = identify_message(dest);
    const std::int32_t number = dest.current_number();
    dest.close_message();
    it->second.by_content.try_emplace(id.content, number);
  }
  return it->second;
}

void DupeGuard::hold() {
  if (held_) return;
  ShortString problem;
  platform::clear_system_error();
  if (!history_.lock(problem)) fail(problem);
  held_ = true;
}

void DupeGuard::record_stored() {
  if (!held_) return;
  ShortString problem;
  for (const DupeEntry& entry : unrecorded_) {
    platform::clear_system_error();
    if (!history_.update(entry, problem)) fail(problem);
  }
  unrecorded_.clear();
  history_.unlock();
  held_ = false;
}

void DupeGuard::end_of_area() {
  catalogues_.clear();
  looked_from_.clear();
}

}  // namespace qv
