// How the numbers that others keep for a JAM area follow its messages when
// a pack removes the records of deleted messages (jam_pack.h).
//
// A JAM message's number is base_number plus its record's place in the
// index, so removing deleted records renumbers every message behind them.
// A number stored elsewhere (a reader's last-read record) names the same
// message afterwards when it is lowered by the records removed at or below
// it; it never goes below 0.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

// `removed` holds the places (from 0) of the removed records in the index
// as it was before, in ascending order.
std::int32_t number_after_removal(std::int32_t number, std::int32_t base_number,
                                  const std::vector<std::uint32_t>& removed);

}  // namespace qv
