#include "search/bestwalk.h"

#include "search/findblock.h"
#include "stream/recordwriter.h"
#include "base/platform.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace quorvel {

namespace {

// Measured on real pairs, archive bytes after deflate: copies shorter than
// 12 bytes cost more as a record (3-byte marker, 5-byte offset, length, and
// the literal record they split) than the literal bytes they replace.
constexpr int32_t kMinCopy = 12;
constexpr int kMaxChain = 48; // candidates looked at per position
constexpr int kKeyBytes = 8;  // chains are keyed by the first 8 bytes
// Up to 64M buckets (256 MiB): with 2^24, a 100 MB binary's chains held some
// six keys a bucket, and walking past the collisions took longer than
// xdelta3 -9 takes for the whole patch.
constexpr int kMaxHashBits = 26;
// A match this long is taken as it is: no further candidates along the
// chain and no lazy step. A longer one would save at most a record, and on
// repetitive data every candidate is long.
constexpr int32_t kNiceLength = 1024;
constexpr int32_t kMaxStride = 8;
constexpr int64_t kMissesPerStep = 256;
constexpr int64_t kMaxStep = 256;

// An array of int32 in memory of its own, asked for in huge pages where the
// system grants them: the index is read and written at random, and with
// 4 KiB pages nearly every touch would also miss the TLB.
class IndexArray {
public:
    IndexArray() = default;
    IndexArray(size_t count, bool fillMinusOne) : bytes_(std::max<size_t>(count * 4, 1))
    {
        void* p = os::MapMemory(bytes_);
        if (p == nullptr)
            throw std::bad_alloc();
        data_ = static_cast<int32_t*>(p);
        if (fillMinusOne)
            std::memset(data_, 0xff, count * 4);
    }
    ~IndexArray()
    {
        if (data_)
            os::UnmapMemory(data_, bytes_);
    }
    IndexArray(IndexArray&& other) noexcept : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_) {}
    IndexArray& operator=(IndexArray&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    int32_t& operator[](size_t i) { return data_[i]; }
    const int32_t& operator[](size_t i) const { return data_[i]; }

private:
    int32_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// Hash chains over the old file's offsets: the head of each bucket, and for
// each offset the next lower offset in its bucket. Files above denseLimit
// index every stride-th offset only, which halves (or more) the time and
// memory the index takes there: a match then shows one to stride-1 bytes
// late, and reaching back into the literals finds its start.
class OldIndex {
public:
    // `onprogress` hears 0 now and then while the index is built, so that a
    // caller can stop the run there too.
    OldIndex(const uint8_t* old, int32_t size, int64_t denseLimit, const Progress& onprogress)
        : old_(old), size_(size),
          bits_(std::clamp(int(std::bit_width(uint32_t(std::max(size, 0)))), 10, kMaxHashBits)),
          stride_(std::clamp(int32_t((int64_t(size) + denseLimit - 1) / denseLimit), 1, kMaxStride)),
          head_(size_t(1) << bits_, true)
    {
        if (size < kKeyBytes)
            return;
        prev_ = IndexArray(size_t(size / stride_ + 1), false);
        // The buckets are touched at random: each is prefetched a few
        // offsets before it is written, so the misses overlap.
        const int32_t ahead = 16 * stride_;
        const int32_t last = size - kKeyBytes;
        for (int32_t i = 0; i <= last; i += stride_) {
            if (onprogress && (i & ((1 << 22) - 1)) < stride_)
                onprogress(0);
            if (i + ahead <= last)
                __builtin_prefetch(&head_[HashAt(old + i + ahead)], 1);
            // Inside a run of one byte or of a two-byte pattern only the run's
            // start is kept: it gives the longest copy of the run, and the
            // chain keeps room for other runs instead of 48 places in one.
            if (i >= 2 && (InRun(old + i, 1) || InRun(old + i, 2)))
                continue;
            int32_t& h = head_[HashAt(old + i)];
            prev_[size_t(i / stride_)] = h;
            h = i;
        }
    }

    // The longest match for neu[0, available), at least kMinCopy bytes:
    // its old offset and `length`, or -1 and length 0.
    int32_t Longest(const uint8_t* neu, int64_t available, int32_t& length) const
    {
        length = 0;
        if (available < kMinCopy || size_ < kMinCopy)
            return -1;
        int32_t best = -1;
        int tries = 0;
        for (int32_t c = head_[HashAt(neu)]; c >= 0 && tries < kMaxChain; c = prev_[size_t(c / stride_)], ++tries) {
            const int64_t limit = std::min<int64_t>(available, int64_t(size_) - c);
            // A candidate that cannot pass the best so far is skipped on one byte.
            if (limit <= length || old_[c + length] != neu[length])
                continue;
            const int64_t n = MatchLength(old_ + c, neu, limit);
            if (n > length) {
                length = static_cast<int32_t>(n);
                best = c;
                if (n == limit || n >= kNiceLength)
                    break;
            }
        }
        if (length < kMinCopy) {
            length = 0;
            return -1;
        }
        return best;
    }

private:
    // Whether the key at p is the key `period` bytes before it.
    static bool InRun(const uint8_t* p, int period)
    {
        uint64_t a, b;
        std::memcpy(&a, p, kKeyBytes);
        std::memcpy(&b, p - period, kKeyBytes);
        return a == b;
    }

    uint32_t HashAt(const uint8_t* p) const
    {
        uint64_t w;
        std::memcpy(&w, p, kKeyBytes);
        return static_cast<uint32_t>((w * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    const uint8_t* old_;
    int32_t size_;
    int bits_;
    int32_t stride_;
    IndexArray head_, prev_;
};

// Lazy by one: a longer match one byte on is worth a literal byte.
bool LongerOneOn(const OldIndex& index, const uint8_t* neu, int64_t pos, int64_t newSize, int32_t length)
{
    int32_t later = 0;
    if (length < kNiceLength && pos + 1 < newSize)
        index.Longest(neu + pos + 1, newSize - pos - 1, later);
    return later > length + 1;
}

} // namespace

PatchStats WriteBestStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                           const Progress& onprogress, int64_t denseLimit)
{
    RecordWriter out(fd, old, oldSize);
    const OldIndex index(old, oldSize, std::max<int64_t>(denseLimit, 1), onprogress);
    int64_t pos = 0, lit = 0, reported = 0, misses = 0;
    while (pos < newSize) {
        int32_t length = 0;
        int32_t at = index.Longest(neu + pos, newSize - pos, length);
        if (at < 0) {
            // A long stretch without matches is probed ever more sparsely, one
            // more byte of step per kMissesPerStep misses: a match longer than
            // the step is still hit, and reaching back below finds its start.
            const int64_t step = std::min({kMaxStep, 1 + misses++ / kMissesPerStep, newSize - pos});
            lit += step;
            pos += step;
        } else if (LongerOneOn(index, neu, pos, newSize, length)) {
            ++lit;
            ++pos;
        } else {
            misses = 0;
            // The match may reach back into the pending literals, where a
            // chain cut short or the lazy step left it.
            while (lit > 0 && at > 0 && old[at - 1] == neu[pos - 1]) {
                --at;
                --pos;
                --lit;
                ++length;
            }
            out.Literal(neu + pos - lit, lit);
            lit = 0;
            out.Copy(at, length);
            pos += length;
        }
        if (onprogress && pos - reported >= (1 << 16)) {
            reported = pos;
            onprogress(static_cast<double>(pos) / static_cast<double>(newSize));
        }
    }
    out.Literal(neu + pos - lit, lit);
    const PatchStats stats = out.End();
    if (onprogress)
        onprogress(1.0);
    return stats;
}

} // namespace quorvel
