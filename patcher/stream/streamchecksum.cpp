#include "stream/streamchecksum.h"

#include <cstring>

namespace quorvel {

namespace {

uint32_t LoadWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int32_t StreamChecksum(const uint8_t* data, std::size_t size)
{
    // The reader fills a four-byte word; a short last read only overwrites
    // the word's first bytes, and that word is added once more at the end.
    uint8_t word[4] = {0, 0, 0, 0};
    uint32_t sum = 0;
    const std::size_t whole = size / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4)
        sum += LoadWord(data + i);
    if (whole > 0)
        std::memcpy(word, data + whole - 4, 4);
    if (size > whole)
        std::memcpy(word, data + whole, size - whole);
    sum += LoadWord(word);
    return static_cast<int32_t>(sum);
}

} // namespace quorvel
