#include "blockindex.h"

#include "findblock.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr uint64_t kBase = 0x100000001B3ull; // odd: multiplication mod 2^64 loses no bits

uint64_t HashAt(const uint8_t* p, int count)
{
    uint64_t h = 0;
    for (int k = 0; k < count; ++k)
        h = h * kBase + p[k];
    return h;
}

} // namespace

BlockIndex::BlockIndex(const uint8_t* old, int32_t oldSize, int32_t minimum) : old_(old), oldSize_(oldSize)
{
    if (minimum < 2 * kMinHashBytes || oldSize <= minimum)
        return; // short blocks: the plain search is used
    hashBytes_ = std::min(kMaxHashBytes, minimum / 2);
    step_ = std::min({minimum - hashBytes_ + 1, kMaxStep, hashBytes_});
    for (int k = 1; k < hashBytes_; ++k)
        topPower_ *= kBase;
    // Only offsets that can start a block within the searched range need an entry.
    const int64_t entries = (int64_t(oldSize) - hashBytes_) / step_ + 1;
    int bits = 1;
    while ((int64_t(1) << bits) < entries * 2)
        ++bits;
    shift_ = 64 - bits;
    head_.assign(size_t(1) << bits, Bucket{});
    next_.resize(size_t(entries));
    check_.resize(size_t(entries));
    // Built from the back so that each bucket lists its offsets in ascending order.
    for (int64_t e = entries - 1; e >= 0; --e) {
        const uint64_t h = HashAt(old + e * step_, hashBytes_);
        Bucket& bucket = head_[BucketOf(h)];
        next_[size_t(e)] = bucket.first;
        check_[size_t(e)] = static_cast<uint32_t>(h);
        bucket.first = static_cast<int32_t>(e);
        ++bucket.count;
    }
}

int32_t BlockIndex::Find(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const
{
    if (!Covers(minimum) || minimum >= oldSize_ || minimum > available)
        return FindBlock(old_, oldSize_, neu, available, minimum, length);

    // A candidate must leave its block inside the first oldSize - 1 bytes.
    const int64_t lastStart = int64_t(oldSize_) - minimum - 1;
    const int32_t lastWindow = minimum - hashBytes_; // last new offset whose window lies in the block
    int64_t best = lastStart + 1;
    int budget = kVerifyBudget;
    uint64_t h = HashAt(neu, hashBytes_);
    for (int32_t d = 0; d < step_; ++d) {
        if (d > 0) // roll the hash one byte on
            h = (h - neu[d - 1] * topPower_) * kBase + neu[d - 1 + hashBytes_];
        // Every match whose start is -d modulo s is indexed under the window at
        // d, and equally under the windows at d + s, d + 2s, ... inside the
        // block. Where the window at d is common in the old file (runs, padding),
        // the rarest of those windows gives the same matches with fewer misses.
        int32_t at = d;
        uint64_t hash = h;
        const Bucket* bucket = &head_[BucketOf(h)];
        for (int32_t other = d + step_, tries = 0; bucket->count > kCommon && other <= lastWindow && tries < kMaxTries;
             other += step_, ++tries) {
            const uint64_t otherHash = HashAt(neu + other, hashBytes_);
            const Bucket* candidate = &head_[BucketOf(otherHash)];
            if (candidate->count < bucket->count) {
                at = other;
                hash = otherHash;
                bucket = candidate;
            }
        }
        for (int32_t e = bucket->first; e >= 0; e = next_[size_t(e)]) {
            const int64_t start = int64_t(e) * step_ - at;
            if (start >= best)
                break; // offsets ascend: nothing lower follows
            if (start < 0 || check_[size_t(e)] != static_cast<uint32_t>(hash))
                continue;
            if (--budget < 0) // a pathological run of near misses: scan instead
                return FindBlock(old_, oldSize_, neu, available, minimum, length);
            if (std::memcmp(old_ + start, neu, size_t(minimum)) == 0) {
                best = start;
                break;
            }
        }
    }
    if (best > lastStart)
        return -1;
    const int64_t limit = std::min<int64_t>(available, oldSize_ - best);
    length = static_cast<int32_t>(minimum + MatchLength(old_ + best + minimum, neu + minimum, limit - minimum));
    return static_cast<int32_t>(best);
}

} // namespace quorvel
