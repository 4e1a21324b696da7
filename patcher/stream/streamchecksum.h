// The old file's checksum stored in the patch header: a wrapping sum of
// little-endian 32-bit words in which the last (partial) word counts twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

int32_t StreamChecksum(const uint8_t* data, std::size_t size);

} // namespace quorvel
