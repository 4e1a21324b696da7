// Finds where the last block of a raw deflate stream begins and where the
// stream ends, to the bit, by walking its blocks (Huffman codes decoded, no
// bytes produced). With that, a complete stream can be turned into the
// front part of a longer one: its final flag cleared and an empty stored
// block appended, as zlib's sync flush ends a piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct DeflateEnd {
    uint64_t lastBlockBit = 0; // bit offset of the final block's header
    uint64_t endBit = 0;       // bit offset just past the final block
};

// False when `data` is not a well-formed deflate stream.
bool FindDeflateEnd(const uint8_t* data, std::size_t size, DeflateEnd& end);

// Turns the complete stream in `piece` into one that does not end the
// deflate stream and stops on a byte boundary. False when it is not well formed.
bool OpenDeflateEnd(std::vector<uint8_t>& piece);

} // namespace quorvel
