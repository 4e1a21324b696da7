#include "bestwalk.h"

#include "findblock.h"
#include "recordwriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// Measured on real pairs, archive bytes after deflate: copies shorter than
// 12 bytes cost more as a record (3-byte marker, 5-byte offset, length, and
// the literal record they split) than the literal bytes they replace.
constexpr int32_t kMinCopy = 12;
constexpr int kMaxChain = 48; // candidates looked at per position
constexpr int kKeyBytes = 8;  // chains are keyed by the first 8 bytes
constexpr int kMaxHashBits = 22;

// Hash chains over every old offset: the head of each bucket, and for each
// offset the next lower offset in its bucket.
class OldIndex {
public:
    OldIndex(const uint8_t* old, int32_t size)
        : old_(old), size_(size),
          bits_(std::clamp(int(std::bit_width(uint32_t(std::max(size, 0)))), 10, kMaxHashBits)),
          head_(size_t(1) << bits_, -1)
    {
        if (size < kKeyBytes)
            return;
        prev_.resize(size_t(size));
        for (int32_t i = 0; i + kKeyBytes <= size; ++i) {
            int32_t& h = head_[HashAt(old + i)];
            prev_[size_t(i)] = h;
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
        for (int32_t c = head_[HashAt(neu)]; c >= 0 && tries < kMaxChain; c = prev_[size_t(c)], ++tries) {
            const int64_t limit = std::min<int64_t>(available, int64_t(size_) - c);
            // A candidate that cannot pass the best so far is skipped on one byte.
            if (limit <= length || old_[c + length] != neu[length])
                continue;
            const int64_t n = MatchLength(old_ + c, neu, limit);
            if (n > length) {
                length = static_cast<int32_t>(n);
                best = c;
                if (n == limit)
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
    uint32_t HashAt(const uint8_t* p) const
    {
        uint64_t w;
        std::memcpy(&w, p, kKeyBytes);
        return static_cast<uint32_t>((w * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    const uint8_t* old_;
    int32_t size_;
    int bits_;
    std::vector<int32_t> head_, prev_;
};

} // namespace

PatchStats WriteBestStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                           const tonprogress& onprogress)
{
    RecordWriter out(fd, old, oldSize);
    const OldIndex index(old, oldSize);
    int64_t pos = 0, lit = 0, reported = 0;
    while (pos < newSize) {
        int32_t length = 0;
        int32_t at = index.Longest(neu + pos, newSize - pos, length);
        if (at >= 0 && pos + 1 < newSize) {
            // Lazy by one: a longer match one byte on is worth a literal byte.
            int32_t later = 0;
            index.Longest(neu + pos + 1, newSize - pos - 1, later);
            if (later > length + 1)
                at = -1;
        }
        if (at < 0) {
            ++lit;
            ++pos;
        } else {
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
