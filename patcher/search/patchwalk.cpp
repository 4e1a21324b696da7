/*
 * Encodes the new file as copy and literal records against the old one, taking the first match
 * found. WritePatchStream picks a plain scan or a BlockIndex and hands it as a callable to Walk,
 * so both share the same stepping. Walk copies where the search hits and otherwise skips ahead,
 * counting the skipped bytes as pending literals, which go out before the next copy or at the end,
 * ahead of End.
 */
#include "search/patchwalk.h"

#include "search/blockindex.h"
#include "search/findblock.h"
#include "stream/recordwriter.h"

namespace quorvel {

namespace {

// Pending literal bytes are always the run of new bytes just before pos, so
// they are written straight from the new buffer.
template <typename Find>
void Walk(RecordWriter& out, const uint8_t* neu, int64_t newSize, int32_t bufferSize, int32_t scanspeed,
          const Find& find, const Progress& onprogress)
{
    const int64_t speed = scanspeed;
    int64_t pos = 0, lit = 0, scanstep = speed;
    auto flushLiteral = [&] {
        // Has to run before pos moves over a copy, since the bytes are found by counting lit back
        // from pos.
        out.Literal(neu + pos - lit, lit);
        lit = 0;
    };
    for (;;) {
        const int64_t rem = newSize - pos;
        int64_t minimum = bufferSize;
        if (rem < bufferSize) {
            // Close to the end a match may fall one byte short of what remains: with rem 5 the
            // minimum is 4.
            minimum = rem - 1;
            if (minimum <= 0) {
                if (rem == 1) {
                    ++lit;
                    ++pos;
                }
                break;
            }
        }
        int32_t len = 0;
        const int32_t off = find(neu + pos, static_cast<int32_t>(rem), static_cast<int32_t>(minimum), len);
        if (off >= 0) {
            flushLiteral();
            out.Copy(off, len);
            pos += len;
            scanstep = speed;
        } else if (rem - 1 < scanstep + speed) {
            // The tail: the rest goes literal and the next pass ends the walk, unreported.
            lit += rem;
            pos = newSize;
            continue;
        } else {
            // The step grows before it is used: at speed 10, misses in a row advance 20, 30, 40
            // bytes until a hit resets it. The tail test above guarantees that at least one byte
            // is left afterwards.
            scanstep += speed;
            lit += scanstep;
            pos += scanstep;
        }
        if (onprogress)
            onprogress(static_cast<double>(pos) / static_cast<double>(newSize));
    }
    flushLiteral();
}

} // namespace

PatchStats WritePatchStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                            int32_t bufferSize, int32_t scanspeed, SearchMethod search,
                            const Progress& onprogress)
{
    RecordWriter out(fd, old, oldSize);
    if (search == SearchMethod::Reference) {
        const auto find = [&](const uint8_t* at, int32_t available, int32_t minimum, int32_t& length) {
            return FindBlock(old, oldSize, at, available, minimum, length);
        };
        Walk(out, neu, newSize, bufferSize, scanspeed, find, onprogress);
    } else {
        // Built for bufferSize; the shorter minimums near the end bypass its filter and may take
        // the slower search.
        const BlockIndex index(old, oldSize, bufferSize, search == SearchMethod::Suffixes, [&] {
            if (onprogress)
                onprogress(0.0); // nothing of the walk done yet; a stop is taken
        });
        const auto find = [&](const uint8_t* at, int32_t available, int32_t minimum, int32_t& length) {
            return index.Find(at, available, minimum, length);
        };
        Walk(out, neu, newSize, bufferSize, scanspeed, find, onprogress);
    }
    return out.End();
}

} // namespace quorvel
