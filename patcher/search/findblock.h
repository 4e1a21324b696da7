// The block search: the first offset of the old file at which at least
// `minimum` bytes match the start of the new bytes (first fit, not best fit).
#pragma once

#include <cstdint>

namespace quorvel {

// Returns the offset, or -1 when no candidate reaches `minimum`; on success
// `length` is the match extended as far as both files agree. Candidates run
// from 0 to oldSize - minimum - 1: the last possible offset is never tried.
int32_t FindBlock(const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t available,
                  int32_t minimum, int32_t& length);

// How far a and b agree, at most `limit` bytes.
int64_t MatchLength(const uint8_t* a, const uint8_t* b, int64_t limit);

} // namespace quorvel
