#include "search/suffixsearch.h"

#include "search/findblock.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <new>

namespace quorvel {

SuffixSearch::SuffixSearch(std::vector<uint8_t> old)
    : bytes_(std::move(old)), old_(bytes_.data()), oldSize_(static_cast<int32_t>(bytes_.size()))
{
    static_assert(sizeof(saidx_t) == sizeof(int32_t));
    const int32_t oldSize = oldSize_;
    suffixes_.resize(size_t(oldSize));
    if (oldSize > 0 && divsufsort(old_, suffixes_.data(), oldSize) != 0)
        throw std::bad_alloc(); // its only failure on valid arguments
    const int64_t blocks = (int64_t(oldSize) + (1 << kBlockBits) - 1) >> kBlockBits;
    if (blocks == 0)
        return;
    minima_.emplace_back(size_t(blocks));
    for (int64_t b = 0; b < blocks; ++b) {
        const auto first = suffixes_.begin() + (b << kBlockBits);
        const auto last = suffixes_.begin() + std::min<int64_t>(oldSize, (b + 1) << kBlockBits);
        minima_[0][size_t(b)] = *std::min_element(first, last);
    }
    for (int64_t span = 2; span <= blocks; span *= 2) {
        const std::vector<int32_t>& below = minima_.back();
        std::vector<int32_t> level(size_t(blocks - span + 1));
        for (size_t b = 0; b < level.size(); ++b)
            level[b] = std::min(below[b], below[b + size_t(span / 2)]);
        minima_.push_back(std::move(level));
    }
}

int32_t SuffixSearch::LeastIn(int64_t lo, int64_t hi) const
{
    const int64_t first = lo >> kBlockBits, last = (hi - 1) >> kBlockBits;
    const auto scan = [&](int64_t from, int64_t to) {
        return *std::min_element(suffixes_.begin() + from, suffixes_.begin() + to);
    };
    if (last - first < 2)
        return scan(lo, hi); // at most two blocks' worth
    int32_t least = std::min(scan(lo, (first + 1) << kBlockBits), scan(last << kBlockBits, hi));
    // The whole blocks between, as two overlapping spans of a power of two.
    const uint64_t count = uint64_t(last - first - 1);
    const int level = std::bit_width(count) - 1;
    const std::vector<int32_t>& minima = minima_[size_t(level)];
    least = std::min({least, minima[size_t(first + 1)], minima[size_t(last - (int64_t(1) << level))]});
    return least;
}

int32_t SuffixSearch::Find(const uint8_t* neu, int32_t available, int32_t minimum, int32_t& length) const
{
    if (minimum >= oldSize_ || minimum <= 0 || minimum > available)
        return FindBlock(old_, oldSize_, neu, available, minimum, length); // answered without a search

    // How the suffix at s compares with the block, given that their first
    // `skip` bytes agree: below zero it sorts before every string that begins
    // with the block (a shorter suffix that is a prefix of it included), zero
    // when it begins with the block. `common` is how far the two agree.
    const auto compare = [&](int32_t s, int64_t skip, int64_t& common) {
        const int64_t limit = std::min<int64_t>(oldSize_ - s, minimum);
        common = skip + MatchLength(old_ + s + skip, neu + skip, limit - skip);
        if (common == minimum)
            return 0;
        if (common == limit)
            return -1;
        return old_[s + common] < neu[common] ? -1 : 1;
    };
    // Binary searches that skip what both bounds already share with the block:
    // every suffix between two that agree with it on L bytes agrees on L too.
    int64_t lo = 0, hi = oldSize_, agreeLo = 0, agreeHi = 0;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t common;
        if (compare(suffixes_[size_t(mid)], std::min(agreeLo, agreeHi), common) < 0) {
            lo = mid + 1;
            agreeLo = common;
        } else {
            hi = mid;
            agreeHi = common;
        }
    }
    if (lo == oldSize_ || agreeHi < minimum)
        return -1; // no suffix begins with the block
    int64_t first = lo;
    hi = oldSize_;
    agreeLo = minimum; // the suffix at `first` begins with the block
    agreeHi = 0;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t common;
        if (compare(suffixes_[size_t(mid)], std::min(agreeLo, agreeHi), common) <= 0) {
            lo = mid + 1;
            agreeLo = common;
        } else {
            hi = mid;
            agreeHi = common;
        }
    }
    const int64_t last = lo;
    // The suffix that is exactly the block, at the very end of the old file,
    // sorts first in the range; the search never takes that last offset.
    if (first < last && suffixes_[size_t(first)] == oldSize_ - minimum)
        ++first;
    if (first == last)
        return -1;
    const int32_t at = LeastIn(first, last);
    const int64_t limit = std::min<int64_t>(available, oldSize_ - at);
    length = static_cast<int32_t>(minimum + MatchLength(old_ + at + minimum, neu + minimum, limit - minimum));
    return at;
}

} // namespace quorvel
