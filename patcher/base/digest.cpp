/*
 * Hashes bytes with XXH3-128, in one call or piece by piece, and turns two file sizes and digests
 * into a fixed payload and back. Both ways of hashing end in ToBytes, so the same bytes give the
 * same Digest. The encoder and the decoder rely on one layout and have to change together.
 */
#include "base/digest.h"
#include "base/littleendian.h"

#include <climits>

#include <xxhash.h>

#include <new>

namespace quorvel {

namespace {

Digest ToBytes(XXH128_hash_t h)
{
    // The canonical form has a fixed byte order, so digests compare equal across machines of
    // different endianness.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, h);
    Digest out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = canonical.digest[i];
    return out;
}


constexpr uint8_t kVersion = 1, kXxh3_128 = 1;
// Version and algorithm bytes, then a size and a digest for each file: 2 + 2 * 24 = 50.
constexpr size_t kPayload = 2 + 2 * (8 + 16);

} // namespace

Digest DigestOf(const uint8_t* data, std::size_t size) { return ToBytes(XXH3_128bits(data, size)); }

std::string HexOf(const Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

DigestStream::DigestStream() : state_(XXH3_createState())
{
    if (state_ == nullptr)
        throw std::bad_alloc();
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

DigestStream::~DigestStream() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void DigestStream::Update(const uint8_t* data, std::size_t size)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}

// Taking the digest leaves the state as it was, so more Update calls may follow.
Digest DigestStream::Final() const { return ToBytes(XXH3_128bits_digest(static_cast<XXH3_state_t*>(state_))); }

std::vector<uint8_t> EncodeDigests(const PatchDigests& digests)
{
    std::vector<uint8_t> out{kVersion, kXxh3_128};
    Put64(out, uint64_t(digests.oldSize));
    out.insert(out.end(), digests.old.begin(), digests.old.end());
    Put64(out, uint64_t(digests.newSize));
    out.insert(out.end(), digests.neu.begin(), digests.neu.end());
    return out;
}

std::optional<PatchDigests> DecodeDigests(const uint8_t* data, std::size_t size, std::string& why)
{
    // Checked before the length, so that a longer payload of another version is reported by its
    // version; an empty one falls through to the length check.
    if (size >= 1 && data[0] != kVersion) {
        why = "it is of version " + std::to_string(data[0]) + ", and this program reads version " +
              std::to_string(kVersion);
        return std::nullopt;
    }
    if (size >= 2 && data[1] != kXxh3_128) {
        why = "it names digest algorithm " + std::to_string(data[1]) + ", and this program knows XXH3-128 (1) only";
        return std::nullopt;
    }
    if (size != kPayload) {
        why = "it holds " + std::to_string(size) + " bytes instead of " + std::to_string(kPayload);
        return std::nullopt;
    }
    PatchDigests d;
    const uint8_t* p = data + 2;
    // A stored size with its top bit set turns negative here and is refused by the range check
    // below.
    d.oldSize = int64_t(Get64(p));
    std::copy(p + 8, p + 24, d.old.begin());
    d.newSize = int64_t(Get64(p + 24));
    std::copy(p + 32, p + 48, d.neu.begin());
    // Files of any size a file system holds (the diff kind's); a single-file
    // stream's own header is held to 2 GiB where it is read.
    constexpr int64_t kLargest = int64_t(1) << 62;
    if (d.oldSize < 0 || d.oldSize >= kLargest || d.newSize < 0 || d.newSize >= kLargest) {
        why = "its file sizes are out of range";
        return std::nullopt;
    }
    return d;
}

} // namespace quorvel
