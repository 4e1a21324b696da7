#include "deflater.h"

#include "fileio.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

constexpr size_t kChunk = 256 << 10;
constexpr size_t kWindow = 32 << 10; // deflate looks back this far

struct Piece {
    std::vector<uint8_t> data;
    uint32_t crc = 0;
    bool ok = true;
};

// One chunk as a run of deflate blocks: non-final ones end on a byte boundary
// (sync flush) so that the next piece can follow it directly.
Piece Compress(const uint8_t* dictionary, size_t dictionarySize, const uint8_t* data, size_t size, bool last)
{
    Piece piece;
    piece.crc = static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        piece.ok = false;
        return piece;
    }
    if (dictionarySize > 0)
        deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionarySize));
    piece.data.resize(deflateBound(&z, size) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = piece.data.data();
    z.avail_out = static_cast<uInt>(piece.data.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece.ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    piece.data.resize(piece.data.size() - z.avail_out);
    deflateEnd(&z);
    return piece;
}

} // namespace

std::string Deflate(int in, std::vector<uint8_t>& out, DeflateResult& result,
                    const std::function<void(double)>& onprogress)
{
    struct stat st;
    if (::fstat(in, &st) != 0)
        return std::strerror(errno);
    const off_t at = ::lseek(in, 0, SEEK_CUR);
    const double total = S_ISREG(st.st_mode) && st.st_size > at ? double(st.st_size - (at > 0 ? at : 0)) : 1.0;
    // Several pieces per core, so that the cores stay busy to a round's end.
    const size_t perRound = std::min(64u, 4 * std::max(1u, std::thread::hardware_concurrency()));

    // Each round reads `perRound` chunks behind the last 32 KiB of the round
    // before, compresses them side by side, and writes the pieces in order.
    std::vector<uint8_t> buffer(kWindow + perRound * kChunk);
    size_t carried = 0; // bytes of the previous round kept at the buffer's start
    result = {};
    if (onprogress)
        onprogress(0);
    for (;;) {
        size_t got = 0;
        if (!ReadFull(in, buffer.data() + carried, perRound * kChunk, got))
            return std::strerror(errno);
        const bool last = got < perRound * kChunk;
        if (got == 0 && result.size > 0) {
            // The file ended with a full round: close the stream with an empty final block.
            out.push_back(0x03);
            out.push_back(0x00);
            result.compressedSize += 2;
            break;
        }
        // Without a thread to spare, a piece is compressed when it is written.
        std::vector<std::future<Piece>> pieces;
        const size_t chunks = std::max<size_t>(1, (got + kChunk - 1) / kChunk);
        for (size_t c = 0; c < chunks; ++c) {
            const size_t from = carried + c * kChunk;
            const size_t size = std::min(kChunk, carried + got - from);
            const size_t dictionary = std::min(kWindow, from);
            pieces.push_back(std::async(std::launch::async | std::launch::deferred, Compress,
                                        buffer.data() + from - dictionary, dictionary, buffer.data() + from, size,
                                        last && c + 1 == chunks));
        }
        for (size_t c = 0; c < chunks; ++c) {
            Piece piece = pieces[c].get();
            if (!piece.ok)
                return "the compressor failed";
            out.insert(out.end(), piece.data.begin(), piece.data.end());
            const size_t size = std::min(kChunk, got - c * kChunk);
            result.crc = static_cast<uint32_t>(::crc32_combine(result.crc, piece.crc, static_cast<z_off_t>(size)));
            result.compressedSize += piece.data.size();
        }
        result.size += got;
        if (onprogress)
            onprogress(std::min(1.0, double(result.size) / total));
        if (last)
            break;
        // The next round is primed with the last 32 KiB of this one.
        const size_t end = carried + got;
        const size_t keep = std::min(kWindow, end);
        std::memmove(buffer.data(), buffer.data() + end - keep, keep);
        carried = keep;
    }
    return {};
}

} // namespace quorvel
