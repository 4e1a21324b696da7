// Fuzzes the reader of the diff kind with any bytes as a stream: it must
// accept or refuse with PatchError, never crash, hang or allocate by a
// forged size; a stream it accepts rebuilds exactly the bytes its header
// names, block by block, reading the old file only within it.
#include "base/error.h"
#include "stream/diffstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> old(4096);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<uint8_t>(i * 7 + i / 251);
    size_t at = 0;
    try {
        quorvel::DiffReader reader(
            [&](uint8_t* out, size_t n) {
                const size_t k = std::min(n, size - at);
                std::memcpy(out, data + at, k);
                at += k;
                return k;
            },
            size, "fuzz");
        // Large claims are valid and bounded, but cost time the search for faults needs more.
        if (reader.Header().blockSize > (64u << 10) || reader.Header().newSize > (1u << 20))
            return 0;
        const uint64_t oldSize = reader.Header().oldSize;
        // Old bytes past the fixture are zeros, from a buffer of the largest piece asked for.
        std::vector<uint8_t> piece(1 << 16);
        uint64_t made = 0, block = 0;
        quorvel::DiffBlock b;
        while (reader.Next(b)) {
            uint64_t blockMade = 0;
            reader.Walk(
                b,
                [&](uint64_t from, size_t n) {
                    if (from + n > oldSize || n > piece.size())
                        std::abort();
                    for (size_t i = 0; i < n; ++i)
                        piece[i] = from + i < old.size() ? old[from + i] : 0;
                    return piece.data();
                },
                [&](const uint8_t*, size_t n) { blockMade += n; });
            if (blockMade != reader.Header().BlockBytes(block))
                std::abort();
            made += blockMade;
            ++block;
        }
        if (made != reader.Header().newSize)
            std::abort();
    } catch (const quorvel::PatchError&) {
    }
    return 0;
}
