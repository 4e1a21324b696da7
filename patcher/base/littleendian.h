// Numbers as the formats store them: little-endian, of a fixed width.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// The bytes are promoted to int, so the shift loses nothing: 0x34, 0x12 gives 0x34 | 0x1200 =
// 0x1234.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p)
{
    // Widened before the shift: as an int, a top byte of 0x80 or more would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i, v >>= 8)
        out.push_back(uint8_t(v));
}
inline void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        out.push_back(uint8_t(v));
}

} // namespace quorvel
