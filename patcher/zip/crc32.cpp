/*
 * Checksums bytes with libdeflate and joins two finished checksums with zlib, without reading the
 * bytes again.
 */
#include "zip/crc32.h"

#include <libdeflate.h>
#include <zlib.h>

namespace quorvel {

uint32_t Crc32(uint32_t crc, const void* data, std::size_t size) { return libdeflate_crc32(crc, data, size); }

uint32_t Crc32Joined(uint32_t first, uint32_t second, uint64_t secondSize)
{
    return uint32_t(crc32_combine64(first, second, z_off64_t(secondSize)));
}

} // namespace quorvel
