// The ZIP format's CRC-32, for every floor that writes or checks a member.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// `crc` carried on over `size` more bytes (0 to begin).
uint32_t Crc32(uint32_t crc, const void* data, std::size_t size);
// The CRC-32 of two pieces one after the other, from each piece's own and the second's length.
uint32_t Crc32Joined(uint32_t first, uint32_t second, uint64_t secondSize);

} // namespace quorvel
