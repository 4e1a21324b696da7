#include "zip/deflater.h"
#include "zip/crc32.h"

#include "base/error.h"

#include "zip/deflateblocks.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

namespace quorvel {

namespace {

struct Piece {
    std::vector<uint8_t> data;
    uint32_t crc = 0;
    bool ok = true;
};

// One piece as a complete deflate stream; every piece but the last is then
// opened at its end so that the next one can follow it directly.
Piece Compress(const uint8_t* data, size_t size, bool last, int level)
{
    Piece piece;
    piece.crc = Crc32(0, data, size);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) {
        piece.ok = false;
        return piece;
    }
    piece.data.resize(libdeflate_deflate_compress_bound(c, size));
    const size_t n = libdeflate_deflate_compress(c, data, size, piece.data.data(), piece.data.size());
    libdeflate_free_compressor(c);
    piece.data.resize(n);
    piece.ok = n > 0 && (last || OpenDeflateEnd(piece.data));
    return piece;
}

// Pieces large enough that starting each without the history of the one
// before costs next to nothing, and enough of them to keep every core busy.
size_t PieceSize(uint64_t total, unsigned cores)
{
    constexpr size_t kMin = 1 << 20, kMax = 8 << 20;
    const uint64_t even = (total + 2 * cores - 1) / (2 * cores);
    return size_t(std::clamp<uint64_t>(even, kMin, kMax));
}

} // namespace

DeflateResult Deflate(int in, const DeflateSink& out, const Progress& onprogress, int level, std::size_t fixedPieceSize)
{
    DeflateResult result;
    const auto st = os::InfoOf(in);
    if (!st)
        throw PatchError(std::strerror(errno));
    const int64_t at = std::max<int64_t>(os::Position(in), 0);
    const uint64_t known = st->file() && st->size > uint64_t(at) ? st->size - uint64_t(at) : 0;
    const double total = known > 0 ? double(known) : 1.0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t pieceSize = fixedPieceSize > 0 ? fixedPieceSize : PieceSize(known, cores);
    const size_t perRound = 2 * cores;

    // Each round reads `perRound` pieces, compresses them side by side, and
    // appends them in order.
    // No more than the input needs (plus a byte, so that its end is seen in
    // the same round as before): small files are many in a folder patch.
    const size_t whole = known > 0 ? size_t(known) + 1 : perRound * pieceSize;
    std::vector<uint8_t> buffer(std::min(perRound * pieceSize, whole));
    if (onprogress)
        onprogress(0);
    for (;;) {
        size_t got = 0;
        if (!ReadFull(in, buffer.data(), buffer.size(), got))
            throw PatchError(std::strerror(errno));
        // With fixed pieces the end is known from the size, so that a round
        // that happens to end with the input (which depends on the cores)
        // never adds an empty final block.
        const bool last = got < buffer.size() || (fixedPieceSize > 0 && known > 0 && result.size + got >= known);
        if (got == 0 && result.size > 0) {
            // The input ended with a full round: close the stream with an empty final block.
            static constexpr uint8_t kEmptyFinal[] = {0x03, 0x00};
            if (!out(kEmptyFinal, sizeof kEmptyFinal))
                throw PatchError(std::strerror(errno));
            result.compressedSize += 2;
            break;
        }
        // Without a thread to spare, a piece is compressed when it is appended.
        std::vector<std::future<Piece>> pieces;
        const size_t count = std::max<size_t>(1, (got + pieceSize - 1) / pieceSize);
        for (size_t c = 0; c < count; ++c) {
            const size_t from = c * pieceSize;
            const size_t size = std::min(pieceSize, got - from);
            pieces.push_back(std::async(std::launch::async | std::launch::deferred, Compress, buffer.data() + from,
                                        size, last && c + 1 == count, level));
        }
        for (size_t c = 0; c < count; ++c) {
            Piece piece = pieces[c].get();
            if (!piece.ok)
                throw PatchError("the compressor failed");
            if (!out(piece.data.data(), piece.data.size()))
                throw PatchError(std::strerror(errno));
            const size_t size = std::min(pieceSize, got - c * pieceSize);
            result.crc = Crc32Joined(result.crc, piece.crc, size);
            result.compressedSize += piece.data.size();
        }
        result.size += got;
        if (onprogress)
            onprogress(std::min(1.0, double(result.size) / total));
        if (last)
            break;
    }
    return result;
}

} // namespace quorvel
