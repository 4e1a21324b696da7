// Deflates a file on every core: the input is cut into pieces of a few MiB,
// each compressed by libdeflate on its own, and the pieces joined into one
// raw deflate stream, as a ZIP member holds it.
#pragma once

#include <quorvel/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct DeflateResult {
    uint64_t size = 0;           // bytes read
    uint64_t compressedSize = 0; // bytes written
    uint32_t crc = 0;            // CRC-32 of the bytes read
};

// libdeflate's level for the archive's "level 9": on the streams of real
// binaries it makes smaller members than zlib's level 9, several times faster.
inline constexpr int kArchiveLevel = 9;
// The strongest level, for the smallest patch: 2 to 3 % smaller, 3.5 times slower.
inline constexpr int kBestLevel = 12;

// Where deflated bytes go, in order; false (errno set) when it takes no more.
using DeflateSink = std::function<bool(const uint8_t* data, std::size_t size)>;

// Reads the open file `in` from where it stands to its end and hands its
// deflated bytes to `out`. `onprogress` gets the fraction done, on the
// calling thread. A failure throws PatchError with its cause alone, for the
// caller to say what it was writing.
// A `pieceSize` of 0 fits the pieces to the cores; a fixed one gives the
// same bytes on every machine (folder patches made as jobs rely on it).
DeflateResult Deflate(int in, const DeflateSink& out, const Progress& onprogress, int level = kArchiveLevel,
                      std::size_t pieceSize = 0);

} // namespace quorvel
