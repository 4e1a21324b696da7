// One file's patch of the diff kind: its stream made with the blocks
// searched on every core, and the new file rebuilt from it as it is read,
// the old file read in pieces, so that memory holds neither file whole.
#pragma once

#include "base/digest.h"
#include "stream/diffstream.h"

#include <quorvel/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

class OpenedFile;

struct DiffMakeOptions {
    bool best = false;              // the suffix array and zstd's strong levels
    uint32_t blockSize = 8u << 20;  // new bytes per block
    // A share of the stream, for a large file made as separate jobs: blocks
    // [firstBlock, endBlock), the stream's header only with the first. The
    // shares' bytes, put end to end, are the whole stream's.
    uint64_t firstBlock = 0, endBlock = UINT64_MAX;
};

struct DiffMakeStats {
    int64_t records = 0, addedBytes = 0, literalBytes = 0;
    uint64_t streamSize = 0;
};

// Writes the stream that turns old into neu at the open file `fd`.
// `onprogress` hears the share done, on the calling thread, and may throw to stop.
DiffMakeStats WriteDiffStream(int fd, const uint8_t* old, uint64_t oldSize, const uint8_t* neu, uint64_t newSize,
                              const DiffMakeOptions& options, const Progress& onprogress);

// Walks every block of `reader` through `old` into `out`, checking that it
// rebuilds exactly the new size its header names.
DiffTotals RebuildDiff(DiffReader& reader, const OldBytes& old, const NewBytes& out, const Progress& onprogress);

// What an archive of this kind holds, read over its block table only (its
// apply and verify: OpenDiffRebuild in file/rebuild.h).
struct DiffFacts {
    DiffHeader header;
    DiffTotals totals;
    uint64_t streamSize = 0;
    PatchDigests digests;
};
DiffFacts ReadDiffFacts(const OpenedFile& patchFile);

} // namespace quorvel
