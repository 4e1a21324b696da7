#include "search/findblock.h"

#include "base/platform.h"

#include <cstring>

namespace quorvel {

int64_t MatchLength(const uint8_t* a, const uint8_t* b, int64_t limit)
{
    int64_t j = 0;
    // Eight bytes a step; the first differing byte is the lowest set bit of the xor.
    while (j + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + j, 8);
        std::memcpy(&y, b + j, 8);
        if (x != y)
            return j + __builtin_ctzll(x ^ y) / 8;
        j += 8;
    }
    while (j < limit && a[j] == b[j])
        ++j;
    return j;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MatchLength reads words little-endian");

int32_t FindBlock(const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t available,
                  int32_t minimum, int32_t& length)
{
    if (minimum >= oldSize)
        return -1;
    if (minimum <= 0) {
        // The first candidate always counts.
        length = static_cast<int32_t>(MatchLength(old, neu, available < oldSize ? available : oldSize));
        return 0;
    }
    if (minimum > available)
        return -1; // no candidate can reach the minimum
    // Candidate i matches exactly when old[i, i + minimum) equals the first
    // minimum new bytes; as i < oldSize - minimum, that window lies within the
    // first oldSize - 1 bytes, so the lowest such i is memmem's first hit there.
    const void* hit = os::FindBytes(old, static_cast<size_t>(oldSize) - 1, neu, static_cast<size_t>(minimum));
    if (hit == nullptr)
        return -1;
    const int32_t i = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - old);
    const int64_t limit = available < oldSize - i ? available : oldSize - i;
    length = static_cast<int32_t>(minimum + MatchLength(old + i + minimum, neu + minimum, limit - minimum));
    return i;
}

} // namespace quorvel
