/*
 * Maps the first character of an area id to a format through one table, then builds, opens,
 * creates, closes and destroys the matching base object. Both opening functions go through
 * make_message_base, which first sets the shared error value to the bad-id status; a later failure
 * overwrites it. The caller holds the object through the pointer passed in, and closing or
 * disposing empties that pointer.
 */
#include "msgbase/area_open.h"

namespace qv {

namespace {
std::int32_t g_last_area_error = kStatusBadAreaId;
}  // namespace

std::int32_t last_area_error() { return g_last_area_error; }

namespace {

// The kind letters of area identifiers, in the order the manual page lists
// them; the first letter of each kind is the one the program writes.
constexpr AreaLetter kAreaLetters[] = {
    {'J', AreaKind::jam},    {'j', AreaKind::jam}, {'S', AreaKind::squish},
    {'s', AreaKind::squish}, {'M', AreaKind::msg}, {'m', AreaKind::msg},
    {'F', AreaKind::msg},    {'f', AreaKind::msg}, {'*', AreaKind::msg},
};

}  // namespace

std::span<const AreaLetter> area_letters() { return kAreaLetters; }

char area_letter(AreaKind kind) {
  for (const AreaLetter& entry : kAreaLetters) {
    // The first entry of a kind wins, so the table order decides the letter: msg has five entries
    // and gives M because that one comes first.
    if (entry.kind == kind) return entry.letter;
  }
  return '?';
}

ShortString area_letters_hint() {
  ShortString letters;
  std::size_t count = 0;
  for (AreaKind kind : {AreaKind::jam, AreaKind::squish, AreaKind::msg}) {
    ++count;
    // The separator goes in front of the letter: nothing before J, a comma before S, "or" before
    // M. The 3 must match the length of the list above.
    letters = letters + (count == 1 ? "" : count == 3 ? " or " : ", ") + area_letter(kind);
  }
  return letters;
}

AreaKind area_kind_of(const ShortString& id) {
  if (id.empty()) return AreaKind::unknown;
  for (const AreaLetter& entry : kAreaLetters) {
    if (entry.letter == id[0]) return entry.kind;
  }
  return AreaKind::unknown;
}

ShortString parse_area_id(const ShortString& id, AreaKind& kind) {
  kind = area_kind_of(id);
  if (id.empty()) return {};
  if (kind == AreaKind::unknown) return id;
  return id.substr(1);
}

bool make_message_base(const ShortString& id, MessageBasePtr& base) {
  base.reset();
  g_last_area_error = kStatusBadAreaId;
  if (id.empty()) return false;
  switch (area_kind_of(id)) {
    case AreaKind::jam: base = new_jam_base(); break;
    case AreaKind::msg: base = new_msgdir_base(); break;
    case AreaKind::squish: base = new_squish_base(); break;
    case AreaKind::unknown: return false;
  }
  return base != nullptr;
}

bool open_message_base(const ShortString& id, MessageBasePtr& base, bool read_only) {
  if (!make_message_base(id, base)) return false;
  base->set_read_only(read_only);
  AreaKind kind;
  ShortString path = parse_area_id(id, kind);
  if (base->open_area(path)) return true;
  // The status is read first, because the next line destroys the object that holds it.
  g_last_area_error = base->status();
  dispose_message_base(base);
  return false;
}

bool open_or_create_message_base(const ShortString& id, MessageBasePtr& base) {
  if (!make_message_base(id, base)) return false;
  AreaKind kind;
  ShortString path = parse_area_id(id, kind);
  if (base->open_area(path)) return true;
  if (base->area_exists(path)) {
    // Another run may have made the area between the open and the look:
    // then it opens now. An area that is there is never made again.
    if (base->open_area(path)) return true;
    g_last_area_error = kStatusPresentButUnopenable;
    return false;
  }
  // Reached only when area_exists found nothing at the path. The object whose open failed is kept
  // and asked to create the area.
  if (base->create_area(path)) return true;
  g_last_area_error = base->status();
  return false;
}

bool close_message_base(MessageBasePtr& base) {
  if (!base) return false;
  base->close_area();
  dispose_message_base(base);
  return true;
}

bool dispose_message_base(MessageBasePtr& base) {
  bool had = base != nullptr;
  base.reset();  // destroy(true)
  return had;
}

}  // namespace qv
