// How large a message the program takes on.
//
// A message's text lives in memory whole while it is read and copied (the
// source's text and the copy's), so one message larger than any node
// receives must not take the machine's memory or the run with it. A text
// above kMaxMessageText bytes is not read at all: the format's read answers
// false with kStatusMessageTooLarge before it loads a byte of the text,
// whatever the size its files claim (a sparse file of a gigabyte holds
// nothing but its claim), and the scan names the message like an unreadable
// one and leaves it where it is.
#pragma once

#include <cstdint>

#include "support/short_string.h"

namespace qv {

// 64 MiB: far above any netmail a node passes on (a long one is some
// hundred KiB), and small enough that a copy, which holds the text a few
// times over (the source's, the copy's, a format's piece of it; at most
// about six times for a text of nothing but short control lines), stays
// within a few hundred MiB.
constexpr std::int32_t kMaxMessageText = 64 * 1024 * 1024;

// read_message, read_message_kludges: the message's text is larger than
// kMaxMessageText; nothing of it was loaded.
constexpr std::int32_t kStatusMessageTooLarge = 259;

// True when a text of `bytes` bytes may be loaded (negative counts as 0).
constexpr bool message_text_fits(std::int64_t bytes) { return bytes <= kMaxMessageText; }

// What the log says of a message refused for its size:
// "larger than 64 MiB, the limit for one message".
ShortString message_too_large_reason();

}  // namespace qv
