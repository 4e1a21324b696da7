// The generator's walk over the new file: decides the literal and copy
// records and writes the whole stream through FilerWriter. Tquorvel runs it
// with the indexed search; the reference search (every old offset in turn)
// is there to compare against and to measure.
#pragma once

#include "stream/recordwriter.h"

#include <quorvel/types.h>

#include <cstdint>

namespace quorvel {

// Writes the stream to the open file `fd`. Throws PatchError on a failed write.
PatchStats WritePatchStream(int fd, const uint8_t* old, int32_t oldSize, const uint8_t* neu, int32_t newSize,
                            int32_t bufferSize, int32_t scanspeed, SearchMethod search,
                            const Progress& onprogress);

} // namespace quorvel
