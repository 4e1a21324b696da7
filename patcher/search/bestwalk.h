// The smallest-patch walk ("make --best"): the same stream format, records
// chosen for size instead of the generator's first fit. Greedy longest
// match from hash chains over the old file, copies from 12 bytes on, lazy
// by one byte and reaching back into the literals before. Every rule of the
// format holds: no two literal records in a row, copies inside the old
// file, counts and lengths at least 1.
#pragma once

#include "search/patchwalk.h"

#include <cstdint>

namespace quorvel {

// Old files up to this size have every offset indexed; larger ones every
// k-th, k = size / kBestDenseLimit rounded up, at most 8.
inline constexpr int64_t kBestDenseLimit = int64_t(128) << 20;

// Writes the stream to the open file `fd`. The index of the old file takes
// 4 bytes per indexed offset and a table of 4 bytes per bucket (the power of
// two above the old size, at most 2^26). Throws PatchError on a failed
// write. `denseLimit` is there for tests.
PatchStats WriteBestStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                           const Progress& onprogress, int64_t denseLimit = kBestDenseLimit);

} // namespace quorvel
