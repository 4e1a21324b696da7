#include "search/blockindex.h"

#include "search/findblock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace quorvel {

// Eight bytes a step, each step one multiply: cheap enough to hash every
// window of a search afresh, so no rolling hash is needed.
uint64_t BlockIndex::Hash(const uint8_t* p) const
{
    constexpr uint64_t kMul = 0x9FB21C651E98DF25ull;
    uint64_t h = static_cast<uint64_t>(hashBytes_);
    int k = 0;
    for (; k + 8 <= hashBytes_; k += 8) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    if (k < hashBytes_) {
        uint64_t w = 0;
        std::memcpy(&w, p + k, size_t(hashBytes_ - k));
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    return h;
}

BlockIndex::BlockIndex(const uint8_t* old, int32_t oldSize, int32_t minimum, bool suffixesAtOnce,
                       const std::function<void()>& poll)
    : old_(old), oldSize_(oldSize)
{
    if (suffixesAtOnce)
        suffixes_ = std::make_unique<SuffixSearch>(std::vector<uint8_t>(old, old + oldSize));
    if (minimum < kWeakBelow)
        suffixesAfter_ = kSuffixesAfterWeak;
    BuildFilter(minimum, poll);
    if (minimum < 2 * kMinHashBytes || oldSize <= minimum)
        return; // short blocks: the plain search is used
    // Verifying a candidate costs about what scanning 512 old bytes does.
    verifyBudget_ = std::max<int64_t>(kVerifyBudget, oldSize / 512);
    if (minimum >= 2 * kMaxHashBytes) {
        hashBytes_ = kMaxHashBytes;
        step_ = std::min(minimum - hashBytes_ + 1, kMaxStep);
    } else {
        // Short blocks: windows nearly as long as the block, so that few
        // places share one, at the price of a shorter step, as long as the
        // index stays within its share of memory (about 24 bytes an entry);
        // else half-block windows at a step as long.
        step_ = std::max(4, minimum / 8);
        hashBytes_ = std::min(kMaxHashBytes, minimum - step_ + 1);
        if ((int64_t(oldSize) / step_) * 24 > std::max<int64_t>(kIndexBudget, oldSize / 2)) {
            hashBytes_ = minimum / 2;
            step_ = std::min(minimum - hashBytes_ + 1, hashBytes_);
        }
    }
    // Only offsets that can start a block within the searched range need an entry.
    const int64_t count = (int64_t(oldSize) - hashBytes_) / step_ + 1;
    int bits = 1;
    while ((int64_t(1) << bits) < count * 2)
        ++bits;
    shift_ = 64 - bits;
    head_.assign(size_t(1) << bits, Bucket{});
    entries_.resize(size_t(count));
    // Built from the back so that each bucket lists its offsets in ascending
    // order. The bucket of an entry a few steps ahead is fetched early, since
    // nearly every insertion misses the cache.
    constexpr int64_t kAhead = 16;
    uint32_t ahead[kAhead];
    auto hashOf = [&](int64_t e) { return Hash(old + e * step_); };
    uint64_t hashes[kAhead];
    for (int64_t e = count - 1; e >= 0 && e > count - 1 - kAhead; --e) {
        hashes[e % kAhead] = hashOf(e);
        ahead[e % kAhead] = BucketOf(hashes[e % kAhead]);
        __builtin_prefetch(&head_[ahead[e % kAhead]], 1);
    }
    for (int64_t e = count - 1; e >= 0; --e) {
        if (poll && (e & 0xffff) == 0) // a stop is taken while a large old file is indexed
            poll();
        const uint64_t h = hashes[e % kAhead];
        Bucket& bucket = head_[ahead[e % kAhead]];
        entries_[size_t(e)] = {bucket.first, static_cast<uint32_t>(h)};
        bucket.first = static_cast<int32_t>(e);
        ++bucket.count;
        if (const int64_t later = e - kAhead; later >= 0) {
            hashes[later % kAhead] = hashOf(later);
            ahead[later % kAhead] = BucketOf(hashes[later % kAhead]);
            __builtin_prefetch(&head_[ahead[later % kAhead]], 1);
        }
    }
}

namespace {

constexpr uint64_t kRollBase = 0x100000001B3ull;

// A block's bits all lie in one word of the filter, so that building and
// asking cost one cache miss each: the word from the high bits of the mixed
// hash, the bits within it from four 6-bit fields of the low ones.
uint64_t Mix(uint64_t hash)
{
    uint64_t h = hash * 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}

uint64_t BitsOf(uint64_t mixed)
{
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= uint64_t(1) << ((mixed >> (6 * k)) & 63);
    return bits;
}

} // namespace

// The polynomial hash of every block of `minimum` bytes that can start a
// match (offsets 0 .. oldSize - minimum - 1), rolled one byte at a time.
void BlockIndex::BuildFilter(int32_t minimum, const std::function<void()>& poll)
{
    const int64_t blocks = int64_t(oldSize_) - minimum;
    if (minimum >= kFilterBelow || blocks <= 0)
        return;
    // 8 bits a block, or fewer for large old files, within the index's share of memory.
    const int64_t bits = std::min<int64_t>(blocks * 8, std::max<int64_t>(kIndexBudget, oldSize_ / 2) * 8);
    int words = 0; // log2 of the filter's words
    while ((int64_t(1) << (words + 6)) < bits)
        ++words;
    filter_.assign(size_t(1) << words, 0);
    filterShift_ = 64 - words;
    filterLength_ = minimum;
    uint64_t top = 1; // kRollBase^(minimum - 1)
    for (int32_t k = 1; k < minimum; ++k)
        top *= kRollBase;
    uint64_t h = 0;
    for (int32_t k = 0; k < minimum; ++k)
        h = h * kRollBase + old_[k];
    // Nearly every block's word misses the cache: each word is fetched
    // kAhead blocks before its bits are set, so that the misses overlap
    // (six times faster on a 64 MiB file).
    constexpr int64_t kAhead = 32;
    uint64_t pending[kAhead];
    const auto wordOf = [&](uint64_t mixed) { return filterShift_ == 64 ? 0 : mixed >> filterShift_; };
    for (int64_t i = 0; i < blocks + kAhead; ++i) {
        if (poll && (i & 0xfffff) == 0)
            poll();
        if (i >= kAhead) {
            const uint64_t mixed = pending[i % kAhead];
            filter_[wordOf(mixed)] |= BitsOf(mixed);
        }
        if (i >= blocks)
            continue;
        const uint64_t mixed = Mix(h);
        __builtin_prefetch(&filter_[wordOf(mixed)], 1);
        pending[i % kAhead] = mixed;
        if (i + 1 < blocks)
            h = (h - old_[i] * top) * kRollBase + old_[i + minimum];
    }
}

bool BlockIndex::MayHold(const uint8_t* neu) const
{
    uint64_t h = 0;
    for (int32_t k = 0; k < filterLength_; ++k)
        h = h * kRollBase + neu[k];
    const uint64_t mixed = Mix(h);
    const uint64_t bits = BitsOf(mixed);
    return (filter_[filterShift_ == 64 ? 0 : mixed >> filterShift_] & bits) == bits;
}

int32_t BlockIndex::Remember(const uint8_t* neu, int32_t minimum, int32_t found) const
{
    if (found < 0)
        miss_.assign(neu, neu + minimum);
    return found;
}

// The searches the index cannot answer quickly.
int32_t BlockIndex::Slow(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const
{
    // An array that could not be built (no memory for it) leaves the scans.
    if (building_ && building_->done.load(std::memory_order_acquire) && building_->result) {
        suffixes_ = std::move(building_->result);
        building_.reset();
    }
    if (suffixes_)
        return suffixes_->Find(neu, available, minimum, length);
    const int32_t found = FindBlock(old_, oldSize_, neu, available, minimum, length);
    scanned_ += found < 0 ? oldSize_ : found + minimum;
    if (!building_ && scanned_ > suffixesAfter_ * oldSize_) {
        // The thread works on a copy of the old file and owns what it makes,
        // so that a run that ends meanwhile (stopped, failed) need not wait.
        // Without memory or a thread for it, the scans simply go on.
        building_ = std::make_shared<Building>();
        try {
            std::thread([state = building_, copy = std::vector<uint8_t>(old_, old_ + oldSize_)]() mutable {
                try {
                    state->result = std::make_unique<SuffixSearch>(std::move(copy));
                } catch (const std::bad_alloc&) {
                }
                state->done.store(true, std::memory_order_release);
            }).detach();
        } catch (const std::exception&) {
            building_->done.store(true, std::memory_order_release);
        }
    }
    return found;
}

int32_t BlockIndex::Find(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const
{
    if (minimum == filterLength_ && minimum <= available && !MayHold(neu))
        return -1; // certainly not in the old file
    if (minimum >= oldSize_ || minimum > available || minimum <= 0)
        return FindBlock(old_, oldSize_, neu, available, minimum, length); // answered without a search
    if (!Covers(minimum))
        return Slow(neu, available, minimum, length);

    // Inside runs and periodic stretches of the new file, the walk meets the
    // same block again and again; one that found nothing finds nothing again.
    if (int32_t(miss_.size()) == minimum && std::memcmp(miss_.data(), neu, size_t(minimum)) == 0)
        return -1;

    // A candidate must leave its block inside the first oldSize - 1 bytes.
    const int64_t lastStart = int64_t(oldSize_) - minimum - 1;
    const int32_t lastWindow = minimum - hashBytes_; // last new offset whose window lies in the block

    // Every lookup of a search misses the cache; all are started at once.
    uint64_t hashes[kMaxStep];
    const Bucket* buckets[kMaxStep];
    for (int32_t d = 0; d < step_; ++d) {
        hashes[d] = Hash(neu + d);
        buckets[d] = &head_[BucketOf(hashes[d])];
        __builtin_prefetch(buckets[d]);
    }
    int32_t at[kMaxStep];
    for (int32_t d = 0; d < step_; ++d) {
        // Every match whose start is -d modulo s is indexed under the window at
        // d, and equally under the windows at d + s, d + 2s, ... inside the
        // block. Where the window at d is common in the old file (runs, padding),
        // the rarest of those windows gives the same matches with fewer misses.
        at[d] = d;
        for (int32_t other = d + step_, tries = 0;
             buckets[d]->count > kCommon && other <= lastWindow && tries < kMaxTries; other += step_, ++tries) {
            const uint64_t otherHash = Hash(neu + other);
            const Bucket* candidate = &head_[BucketOf(otherHash)];
            if (candidate->count < buckets[d]->count) {
                at[d] = other;
                hashes[d] = otherHash;
                buckets[d] = candidate;
            }
        }
        if (buckets[d]->first >= 0)
            __builtin_prefetch(&entries_[size_t(buckets[d]->first)]);
    }

    int64_t best = lastStart + 1;
    const int64_t budget0 = suffixes_ ? kSuffixBudget : verifyBudget_;
    int64_t budget = budget0;
    for (int32_t d = 0; d < step_; ++d) {
        const uint32_t check = static_cast<uint32_t>(hashes[d]);
        for (int32_t e = buckets[d]->first; e >= 0; e = entries_[size_t(e)].next) {
            const int64_t start = int64_t(e) * step_ - at[d];
            if (start >= best)
                break; // offsets ascend: nothing lower follows
            if (start < 0 || entries_[size_t(e)].check != check)
                continue;
            if (--budget < 0) { // a pathological run of near misses: the slow road instead
                scanned_ += budget0 * kVerifyCost;
                return Remember(neu, minimum, Slow(neu, available, minimum, length));
            }
            if (std::memcmp(old_ + start, neu, size_t(minimum)) == 0) {
                best = start;
                break;
            }
        }
    }
    if (best > lastStart)
        return Remember(neu, minimum, -1);
    const int64_t limit = std::min<int64_t>(available, oldSize_ - best);
    length = static_cast<int32_t>(minimum + MatchLength(old_ + best + minimum, neu + minimum, limit - minimum));
    return static_cast<int32_t>(best);
}

} // namespace quorvel
