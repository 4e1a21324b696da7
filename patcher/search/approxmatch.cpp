#include "search/approxmatch.h"

#include "base/apart.h"

#include <divsufsort.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

// The bytes two places have in common from their start, up to n.
uint64_t CommonLength(const uint8_t* a, const uint8_t* b, uint64_t n)
{
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + uint64_t(__builtin_ctzll(x ^ y) >> 3);
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Past this many old bytes the sort takes more than a moment: it runs in a
// child process, which a stop ends at once (the library's sort cannot stop).
constexpr uint64_t kSortApart = 16 << 20;

class SuffixIndex final : public OldIndex {
public:
    SuffixIndex(const uint8_t* old, uint64_t size, const std::function<void()>& poll)
        : old_(old), size_(size), start_(65537)
    {
        Sort(poll);
        // Where each two-byte prefix's suffixes begin in the array; the last
        // byte's own one-byte suffix sorts before every pair that begins with it.
        std::vector<uint32_t> count(65536);
        for (uint64_t i = 0; i + 1 < size_; ++i)
            ++count[uint32_t(old_[i]) << 8 | old_[i + 1]];
        uint64_t sum = 0;
        for (uint32_t key = 0; key < 65536; ++key) {
            start_[key] = uint32_t(sum + (size_ > 0 && old_[size_ - 1] <= (key >> 8) ? 1 : 0));
            sum += count[key];
        }
        for (uint32_t key = 0; key < 65536; ++key)
            count_.push_back(count[key]);
    }

    OldMatch Find(const uint8_t* p, uint64_t n) const override
    {
        if (n < 2 || size_ < 2)
            return {};
        const uint32_t key = uint32_t(p[0]) << 8 | p[1];
        uint64_t a = start_[key], b = a + count_[key];
        if (a == b)
            return {};
        --b;
        // Binary search for where p would sort, the longest match at one of
        // the two neighbours left. Every suffix between a and b shares with p
        // at least the shorter of their common prefixes, so each comparison
        // starts there: long matches cost their length once, not per step.
        const auto common = [&](uint64_t rank, uint64_t from) {
            const uint64_t x = uint64_t(sa_[rank]), m = std::min(size_ - x, n);
            return from >= m ? m : from + CommonLength(old_ + x + from, p + from, m - from);
        };
        uint64_t la = common(a, 0), lb = common(b, 0);
        while (b - a >= 2) {
            const uint64_t mid = a + (b - a) / 2;
            const uint64_t x = uint64_t(sa_[mid]), m = std::min(size_ - x, n);
            const uint64_t l = common(mid, std::min(la, lb));
            if (l == n)
                return {x, n}; // all of p: nothing is longer
            if (l < m && old_[x + l] < p[l]) {
                a = mid;
                la = l;
            } else {
                b = mid;
                lb = l;
            }
        }
        return la >= lb ? OldMatch{uint64_t(sa_[a]), la} : OldMatch{uint64_t(sa_[b]), lb};
    }

private:
    const uint8_t* old_;
    uint64_t size_;
    void Sort(const std::function<void()>& poll)
    {
        if (size_ == 0)
            return;
        if (size_ >= kSortApart && poll) {
            shared_ = std::make_unique<SharedBuffer>(std::size_t(size_) * sizeof(saidx_t));
            sa_ = static_cast<saidx_t*>(shared_->data());
            int status = 0;
            if (RunApart([&] { return divsufsort(old_, sa_, saidx_t(size_)) == 0 ? 0 : 1; }, poll, status)) {
                if (status != 0)
                    throw std::bad_alloc(); // the sort's only failure on valid arguments
                return;
            }
        }
        // Small, or no child to be had: sorted here.
        own_.resize(std::size_t(size_));
        sa_ = own_.data();
        if (divsufsort(old_, sa_, saidx_t(size_)) != 0)
            throw std::bad_alloc();
    }

    std::unique_ptr<SharedBuffer> shared_;
    std::vector<saidx_t> own_;
    saidx_t* sa_ = nullptr;
    std::vector<uint32_t> start_, count_;
};

constexpr uint64_t kGram = 16;
constexpr uint64_t kProbe = 16 << 10;

uint64_t GramHash(const uint8_t* p)
{
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 31);
}

class HashIndex final : public OldIndex {
public:
    HashIndex(const uint8_t* old, uint64_t size, unsigned step, const std::function<void(double)>& poll)
        : old_(old), size_(size), step_(std::max(1u, step))
    {
        // Slots hold position / step + 1, so the step grows with files past 16 GiB.
        while (size_ / step_ >= UINT32_MAX)
            ++step_;
        const uint64_t entries = size_ >= kGram ? (size_ - kGram) / step_ + 1 : 0;
        // Twice the slots it fills, but past 2 GiB as many: then at most
        // 8 / step bytes of table per old byte, whatever the file.
        const uint64_t slots = size_ > (uint64_t(2) << 30) ? entries : entries * 2;
        bits_ = 10;
        while ((uint64_t(1) << bits_) < slots)
            ++bits_;
        // Zeroed by the system as its pages are first touched (calloc maps
        // fresh pages for a large block): no pass over it before the build.
        table_.reset(static_cast<uint32_t*>(std::calloc(std::size_t(1) << bits_, sizeof(uint32_t))));
        if (!table_)
            throw std::bad_alloc();
        // Later places never displace earlier ones: the first of repeated
        // bytes is as good as any, and the table stays as it was built.
        for (uint64_t at = 0, placed = 0; at + kGram <= size_; at += step_, ++placed) {
            if (poll && (placed & 0xfff) == 0) // a stop is taken often: the first touch of each table page costs
                poll(double(placed) / double(entries));
            uint32_t& slot = table_[GramHash(old_ + at) >> (64 - bits_)];
            if (slot == 0)
                slot = uint32_t(at / step_ + 1);
        }
    }

    OldMatch Find(const uint8_t* p, uint64_t n) const override
    {
        if (n < kGram)
            return {};
        const uint32_t slot = table_[GramHash(p) >> (64 - bits_)];
        if (slot == 0)
            return {};
        const uint64_t pos = uint64_t(slot - 1) * step_;
        const uint64_t length = CommonLength(old_ + pos, p, std::min(size_ - pos, n));
        return length >= kGram ? OldMatch{pos, length} : OldMatch{};
    }

private:
    const uint8_t* old_;
    uint64_t size_;
    unsigned step_;
    unsigned bits_ = 10;
    struct Free {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> table_;
};

} // namespace

std::unique_ptr<OldIndex> SuffixIndexOf(const uint8_t* old, uint64_t size, const std::function<void()>& poll)
{
    // Past 2 GiB a suffix array would take 8 bytes per old byte: the hash index serves.
    if (size >= uint64_t(INT32_MAX))
        return HashIndexOf(old, size, 8, [&](double) {
            if (poll)
                poll();
        });
    return std::make_unique<SuffixIndex>(old, size, poll);
}

std::unique_ptr<OldIndex> HashIndexOf(const uint8_t* old, uint64_t size, unsigned step,
                                      const std::function<void(double)>& poll)
{
    return std::make_unique<HashIndex>(old, size, step, poll);
}

// The make's hot loop, one pass over the new bytes with its state in locals: kept whole.
int64_t ScanRange(const uint8_t* old, uint64_t oldSize, const uint8_t* neu, uint64_t from, uint64_t to,
                  int64_t offset, const OldIndex& index, std::vector<DiffRun>& out, const std::atomic<bool>* stop,
                  std::atomic<uint64_t>* scanned)
{
    uint64_t nextLook = from + (1 << 16), counted = from;
    const auto inOld = [&](int64_t at) { return at >= 0 && uint64_t(at) < oldSize; };
    // A range starts from the offset it is given (where the old file allows it).
    uint64_t scan = from, length = 0, pos = 0;
    uint64_t lastScan = from;
    uint64_t lastPos = uint64_t(std::clamp<int64_t>(int64_t(from) + offset, 0, int64_t(oldSize)));
    int64_t lastOffset = int64_t(lastPos) - int64_t(from);
    // Looked at every 64 KiB of the new file, where no match is found too.
    const auto count = [&](uint64_t upTo) {
        if (scanned != nullptr && upTo > counted)
            scanned->fetch_add(upTo - counted, std::memory_order_relaxed);
        counted = std::max(counted, upTo);
    };
    // The stop is looked at before every search of the index (one may take
    // long on repetitive bytes), the share walked every 64 KiB.
    const auto stopped = [&] {
        if (scan >= nextLook) {
            nextLook = scan + (1 << 16);
            count(std::min(scan, to));
        }
        return stop != nullptr && stop->load(std::memory_order_relaxed);
    };
    while (scan < to) {
        // Walk on until a match is found that beats keeping the last offset
        // by more than 8 bytes (or one that is the last offset, exactly).
        uint64_t oldScore = 0;
        scan += length;
        uint64_t scored = scan;
        for (; scan < to; ++scan) {
            if (stopped())
                return lastOffset;
            // Matches are looked at 16 KiB at a time: a long one is taken
            // in steps, and a repetitive stretch costs no more than any other.
            const OldMatch m = index.Find(neu + scan, std::min<uint64_t>(to - scan, kProbe));
            pos = m.pos;
            length = m.length;
            for (; scored < scan + length; ++scored)
                if (inOld(int64_t(scored) + lastOffset) && old[int64_t(scored) + lastOffset] == neu[scored])
                    ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + 8)
                break;
            if (inOld(int64_t(scan) + lastOffset) && old[int64_t(scan) + lastOffset] == neu[scan])
                --oldScore;
        }
        if (length == oldScore && scan != to)
            continue;

        // How far the last match carries on approximately (at least half of
        // its bytes equal), and how far back the new one reaches.
        int64_t s = 0, best = 0;
        uint64_t forward = 0;
        for (uint64_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
            if (old[lastPos + i] == neu[lastScan + i])
                ++s;
            ++i;
            if (2 * s - int64_t(i) > 2 * best - int64_t(forward)) {
                best = s;
                forward = i;
            }
        }
        uint64_t back = 0;
        if (scan < to) {
            s = 0;
            best = 0;
            for (uint64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
                if (old[pos - i] == neu[scan - i])
                    ++s;
                if (2 * s - int64_t(i) > 2 * best - int64_t(back)) {
                    best = s;
                    back = i;
                }
            }
        }
        // Where the two overlap, the split that keeps the most equal bytes.
        if (lastScan + forward > scan - back) {
            const uint64_t overlap = (lastScan + forward) - (scan - back);
            s = 0;
            best = 0;
            uint64_t split = 0;
            for (uint64_t i = 0; i < overlap; ++i) {
                if (neu[lastScan + forward - overlap + i] == old[lastPos + forward - overlap + i])
                    ++s;
                if (neu[scan - back + i] == old[pos - back + i])
                    --s;
                if (s > best) {
                    best = s;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            back -= split;
        }

        const uint64_t literal = (scan - back) - (lastScan + forward);
        if (forward + literal > 0)
            out.push_back({lastScan, lastPos, forward, literal});
        lastScan = scan - back;
        lastPos = pos - back;
        lastOffset = int64_t(pos) - int64_t(scan);
    }
    count(to);
    return lastOffset;
}

} // namespace quorvel
