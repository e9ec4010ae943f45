#include "mover/destinations.h"

#include "mover/failure_report.h"
#include "msgbase/area_open.h"
#include "msgbase/busy_wait.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The set whose destinations are open now (one area is scanned at a time),
// and the exit handler that was in place before ours.
Destinations* g_open_set = nullptr;
// The destination of the copy or sync that failed, left as the failure left
// it when the run ends: its object goes with the process.
MessageBase* g_left_as_failed = nullptr;
platform::ExitHandler g_saved_handler = nullptr;
bool g_handler_installed = false;

// The full path in one spelling: '\' separators, no empty or "." parts,
// ".." taken back, no trailing '\', ASCII letters upper-case.
ShortString canonical_path(const ShortString& path) {
  const std::string full = platform::full_path(path.view());
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= full.size(); ++i) {
    const char c = i < full.size() ? full[i] : '\\';
    if (c != '\\' && c != '/') {
      part += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  std::string result;
  for (const std::string& p : parts) result += "\\" + p;
  return ShortString(result);
}

}  // namespace

Destinations::Destinations() = default;

Destinations::~Destinations() { close_all(); }

ShortString Destinations::key_of(const ShortString& id) {
  AreaKind kind;
  const ShortString path = parse_area_id(id, kind);
  if (kind == AreaKind::unknown || path.empty()) return id;
  return ShortString(1, area_letter(kind)) + canonical_path(path);
}

MessageBase& Destinations::open_for_copy(const ShortString& id) {
  for (Open& o : open_) {
    if (o.id == id) {
      o.used = true;
      writing_ = o.base.get();
      return *o.base;
    }
  }
  const ShortString key = key_of(id);
  for (Open& o : open_) {
    if (o.key == key) {
      o.used = true;
      writing_ = o.base.get();
      return *o.base;
    }
  }
  MessageBasePtr base;
  platform::clear_system_error();
  take_busy_wait_ms();
  bool opened = open_or_create_message_base(id, base);
  if (!opened && !open_.empty()) {
    // Another spelling of an area held open here (through a link, say)
    // keeps it from opening: with the others closed it opens.
    close_all();
    opened = open_or_create_message_base(id, base);
  }
  log_busy_wait(*the_log(), id);
  if (!opened) {
    if (id.empty()) {
      report_failure("The rule that picked the message names no destination", kNoStatus);
    } else {
      report_failure(ShortString("Cannot open or create the destination ") + shown_area(id),
                     last_area_error());
    }
    the_log()->error(kShortTag,
                     ShortString("unable to open destination messagebase - ") + id_for_message(id));
  }
  if (!g_handler_installed) {
    g_saved_handler = platform::exit_handler();
    platform::set_exit_handler(close_on_exit);
    g_handler_installed = true;
  }
  g_open_set = this;
  open_.push_back(Open{id, key, std::move(base), true});
  writing_ = open_.back().base.get();
  return *writing_;
}

void Destinations::copy_done() { writing_ = nullptr; }

MessageBase& Destinations::reopen(const ShortString& id) {
  const ShortString key = key_of(id);
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->key == key) {
      sync_one(*it);
      close_message_base(it->base);
      open_.erase(it);
      break;
    }
  }
  return open_for_copy(id);
}

void Destinations::sync_one(Open& o) {
  if (!o.used) return;
  platform::clear_system_error();
  if (!o.base->sync()) {
    writing_ = o.base.get();  // left as the failure left it
    report_failure("Cannot put the copies in " + shown_area(o.id) + " on the disk", o.base->status());
    the_log()->error(kShortTag,
                     ShortString("unable to sync destination messagebase - ") + id_for_message(o.id));
  }
  o.used = false;
}

void Destinations::sync_before_fatal() {
  for (Open& o : open_) {
    if (!o.used) continue;
    o.sync_failed = !o.base->sync();
    o.used = false;
  }
}

bool Destinations::synced(const ShortString& id) const {
  const ShortString key = key_of(id);
  for (const Open& o : open_) {
    if (o.id == id || o.key == key) return !o.sync_failed;
  }
  return true;  // closed, and so synced
}

void Destinations::sync_written() {
  for (Open& o : open_) sync_one(o);
}

void Destinations::close_all() {
  sync_written();
  drop_all();
}

void Destinations::drop_all() {
  for (Open& o : open_) close_message_base(o.base);
  open_.clear();
  writing_ = nullptr;
  if (g_open_set == this) g_open_set = nullptr;
}

void Destinations::close_on_exit() {
  if (Destinations* set = g_open_set) {
    // The destination of the copy that failed is left as the failure left
    // it: not closed (its object goes with the process).
    for (Open& o : set->open_) {
      if (o.base.get() == set->writing_) g_left_as_failed = o.base.release();
    }
    set->drop_all();
  }
  g_handler_installed = false;
  platform::set_exit_handler(g_saved_handler);
}

}  // namespace qv
