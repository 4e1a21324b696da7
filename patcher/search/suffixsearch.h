// The exact block search whatever the old file repeats: a suffix array of
// the old file and the least entry of a range of it. The suffixes that begin
// with a block lie side by side in the array, so the block's lowest offset in
// the old file is the least offset in that range: a search costs two binary
// searches and a range minimum, never a scan, however often the block's
// first bytes recur. It costs 4 bytes per old byte (the array) and about
// 0.3 more (the range minima) and a copy of the old file of its own, so that
// it can be built on a thread that outlives a stopped run; it takes some
// seconds per 100 MB to build, so the block index builds it only when its
// own searches turn out to be slow.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

class SuffixSearch {
public:
    explicit SuffixSearch(std::vector<uint8_t> old);

    // Same contract and result as FindBlock over the old file.
    int32_t Find(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const;

private:
    int32_t LeastIn(int64_t lo, int64_t hi) const; // least entry of suffixes_[lo, hi), hi > lo

    static constexpr int kBlockBits = 8; // range minima kept for blocks of 256 entries

    std::vector<uint8_t> bytes_;
    const uint8_t* old_;
    int32_t oldSize_;
    std::vector<int32_t> suffixes_;            // offsets of the old file's suffixes, in sorted order
    std::vector<std::vector<int32_t>> minima_; // minima_[k][b]: least entry of blocks b .. b + 2^k - 1
};

} // namespace quorvel
