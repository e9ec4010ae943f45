// Area identifiers and opening: an AreaId is one kind letter followed
// directly by the area's path. These functions turn it into an opened (or
// created) MessageBase of the right format, and close and destroy it again.
#pragma once

#include <cstdint>
#include <span>

#include "msgbase/message_base.h"
#include "support/short_string.h"

namespace qv {

enum class AreaKind : std::uint8_t { jam = 0, msg = 1, squish = 2, unknown = 3 };

// One kind letter of an area identifier and the format it stands for.
struct AreaLetter {
  char letter;
  AreaKind kind;
};
// Every kind letter (J j, S s, M m F f *), the one table of them that the
// opener, the destination keys, the hints and the tests use.
std::span<const AreaLetter> area_letters();
// The letter the program writes for a kind: J, S or M ('?' for unknown).
char area_letter(AreaKind kind);
// "J, S or M": the letters a hint names.
ShortString area_letters_hint();

// The kind of the id's first character: J/j JAM; F/f, M/m, * *.MSG; S/s
// Squish; anything else (or an empty id) unknown.
AreaKind area_kind_of(const ShortString& id);
// Returns the path: the id without its first character for a known kind,
// the whole id for an unknown kind, empty for an empty id.
ShortString parse_area_id(const ShortString& id, AreaKind& kind);
// Constructs the object for the id's kind without opening it.
bool make_message_base(const ShortString& id, MessageBasePtr& base);
// Makes and opens the area; on failure nothing is left in base. With
// read_only the area is opened for reading alone (MessageBase::read_only):
// nothing of it is written while it is open or when it is closed.
bool open_message_base(const ShortString& id, MessageBasePtr& base, bool read_only = false);
// Makes and opens the area, creating it when it does not exist. An area that
// exists but cannot be opened is never created over; one that another run
// made between the first try and the look is opened by a second try. On
// failure the object may be left in base, not open.
bool open_or_create_message_base(const ShortString& id, MessageBasePtr& base);
// Closes the area and destroys the object; false when base was empty.
bool close_message_base(MessageBasePtr& base);
// Destroys the object without closing; false when base was empty.
bool dispose_message_base(MessageBasePtr& base);
// Why the last opening call failed: 256 (empty id or unknown kind; also
// after any success), 257 (present but not openable), or the format's status.
std::int32_t last_area_error();

// Constructors of the three formats (each defined in its format's folder).
MessageBasePtr new_jam_base();
MessageBasePtr new_msgdir_base();
MessageBasePtr new_squish_base();

}  // namespace qv
