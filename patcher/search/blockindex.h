// The fast block search: an index of the old file that answers exactly what
// FindBlock answers (the lowest matching offset, the same length), without
// scanning the whole old file for every search.
//
// Every s-th offset of the old file is indexed by a hash of the K bytes there
// (K up to 64, s up to K, both fitted to the minimum).
// A match at offset i of at least K + s - 1 bytes contains an indexed offset
// i + d with 0 <= d < s, so looking up the new bytes at d = 0 .. s-1 finds
// every candidate, and the lowest verified one is FindBlock's answer.
// With s <= K, a byte that makes a block rare lies in a window of every
// residue d (unless it is among the block's first K - 1 bytes), so runs and
// periodic data in the old file rarely flood a lookup with near misses.
//
// For short minimums the windows are short and common, and a block that is
// not in the old file would meet long runs of near misses. So a second
// stage sits in front: a Bloom filter of every block of the minimum's
// length in the old file, by a rolling hash. A block it does not hold is
// certainly not there (no false negatives), and is answered at once.
//
// What the index cannot answer quickly (a run of near misses, a block too
// short to index) is scanned for, and the scans' cost is counted. Once they
// have read the old file several times over, a suffix array of it is built
// on another thread, and when it is ready it answers those searches instead:
// a search then costs at most a small budget of near misses and one lookup,
// whatever the old file repeats. Pairs whose searches stay quick never pay
// for the array.
#pragma once

#include "search/suffixsearch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

class BlockIndex {
public:
    // `minimum` is the search's usual minimum length (the buffer size).
    // With `suffixesAtOnce` the suffix array is built before the first search
    // (for tests: the same answers by the other road). `poll` is called now
    // and then while the index is built, and may throw to stop.
    BlockIndex(const uint8_t* old, int32_t oldSize, int32_t minimum, bool suffixesAtOnce = false,
               const std::function<void()>& poll = {});

    // Same contract and result as FindBlock over the old file.
    int32_t Find(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const;

private:
    static constexpr int kMaxHashBytes = 64;    // K at most
    static constexpr int kMinHashBytes = 4;     // below this the plain search serves
    static constexpr int kMaxStep = 64;         // s at most, and never above K
    static constexpr int kVerifyBudget = 1024;  // candidates checked, at least, before falling back to a scan
    static constexpr uint32_t kCommon = 4;      // a bucket this full makes other windows worth a look
    static constexpr int kMaxTries = 16;        // other windows looked at per offset

    struct Bucket {
        int32_t first = -1;  // first entry, or -1
        uint32_t count = 0;  // entries in the bucket
    };
    struct Entry {
        int32_t next;   // next entry of its bucket, offsets ascending; -1 at the end
        uint32_t check; // low bits of its hash
    };

    bool Covers(int32_t minimum) const { return step_ > 0 && minimum >= step_ + hashBytes_ - 1; }
    uint32_t BucketOf(uint64_t hash) const { return static_cast<uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
    uint64_t Hash(const uint8_t* p) const;
    int32_t Remember(const uint8_t* neu, int32_t minimum, int32_t found) const;
    int32_t Slow(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const;
    void BuildFilter(int32_t minimum, const std::function<void()>& poll);
    bool MayHold(const uint8_t* neu) const;

    static constexpr int32_t kFilterBelow = 256;   // minimums that get the filter
    static constexpr int64_t kIndexBudget = 64 << 20; // bytes the index and the filter may take, at least
    // Scanning reads some GB/s, building the array some 10 MB/s: after about
    // as much scanning as the array would cost, it is built (so a pair pays
    // at most about twice what the better of the two roads costs it). Below
    // kWeakBelow the windows are short and near misses the rule, so the array
    // is started at once, on its own core, as soon as scans begin.
    static constexpr int kSuffixesAfter = 256;        // old files' worth of scanning before the array is built
    static constexpr int kSuffixesAfterWeak = 4;      // the same for short minimums
    static constexpr int32_t kWeakBelow = 64;
    static constexpr int kSuffixBudget = 64;          // near misses a search may meet once the array is there
    static constexpr int kVerifyCost = 512;           // old bytes a scan reads in the time of one near miss

    const uint8_t* old_;
    int32_t oldSize_;
    int hashBytes_ = 0; // K
    int32_t step_ = 0;  // s; 0 when the minimum is too short to index
    int shift_ = 64;
    int64_t verifyBudget_ = kVerifyBudget;
    int64_t suffixesAfter_ = kSuffixesAfter; // old files' worth of scanning before the array is built
    std::vector<Bucket> head_;
    std::vector<Entry> entries_;
    mutable std::vector<uint8_t> miss_; // the last block that had no match
    int32_t filterLength_ = 0;          // the block length the filter holds; 0 without one
    int filterShift_ = 64;              // 64 less log2 of the filter's words
    std::vector<uint64_t> filter_;
    mutable int64_t scanned_ = 0;                                   // cost of the slow searches, in old bytes read
    // The array while another thread builds it: shared with that thread, which
    // a stopped run leaves to finish on its own rather than wait for.
    struct Building {
        std::atomic<bool> done{false};
        std::unique_ptr<SuffixSearch> result; // none when it could not be built
    };
    mutable std::shared_ptr<Building> building_;
    mutable std::unique_ptr<SuffixSearch> suffixes_; // the array, once built
};

} // namespace quorvel
