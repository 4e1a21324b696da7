// The generator's walk over the new file: decides the literal and copy
// records and writes the whole stream through FilerWriter. Tquorvel runs it
// with the indexed search; the reference search (every old offset in turn)
// is there to compare against and to measure.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvel {

using tonprogress = std::function<void(double progress)>;

// Suffixes: the index with its suffix array from the start, the road that
// slow searches take, so that tests can compare it on small inputs.
enum class SearchMethod { Indexed, Reference, Suffixes };

// What a walk wrote into its stream.
struct PatchStats {
    int64_t literalRecords = 0;
    int64_t copyRecords = 0;
    int64_t literalBytes = 0;
};

// Writes the stream to the open file `fd`. Throws PatchError on a failed write.
PatchStats WritePatchStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                            int32_t bufferSize, int32_t scanspeed, SearchMethod search,
                            const tonprogress& onprogress);

} // namespace quorvel
