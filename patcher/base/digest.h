// Digests of the old and the new file that a patch archive carries beside its
// stream, in an extra field of the member's central directory entry, so that
// the stream's bytes stay exactly as they are. XXH3-128: a wrong old file or a
// wrong rebuild is caught with certainty for all but adversarial collisions,
// and it hashes at memory speed, so it costs the run next to nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

using Digest = std::array<uint8_t, 16>;

Digest DigestOf(const uint8_t* data, std::size_t size);
std::string HexOf(const Digest& digest);

// A digest taken piece by piece.
class DigestStream {
public:
    DigestStream();
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    void Update(const uint8_t* data, std::size_t size);
    Digest Final() const;

private:
    void* state_;
};

struct PatchDigests {
    int64_t oldSize = 0;
    Digest old{};
    int64_t newSize = 0;
    Digest neu{};
};

// The extra field's header id ("Qv") and its payload: version 1, algorithm 1
// (XXH3-128), then old size (8 bytes, little-endian), old digest, new size, new digest.
inline constexpr uint16_t kDigestFieldId = 0x7651;
std::vector<uint8_t> EncodeDigests(const PatchDigests& digests);
// Nothing, with the reason in `why`, for a payload that cannot be read: of
// another version or algorithm, cut short or too long, sizes out of range.
std::optional<PatchDigests> DecodeDigests(const uint8_t* data, std::size_t size, std::string& why);

} // namespace quorvel
