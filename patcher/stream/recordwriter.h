// The patch stream's records as both walks write them: the header at the
// start, literal and copy records, the end record, and counts of what went in.
#pragma once

#include <quorvel/types.h>

#include "stream/filerwriter.h"

#include <cstdint>

namespace quorvel {


class RecordWriter {
public:
    // Writes the signature, the old file's size and its checksum.
    RecordWriter(int fd, const uint8_t* old, int32_t oldSize);

    void Literal(const uint8_t* data, int64_t count); // nothing for a count of 0
    void Copy(int32_t offset, int32_t length);
    // Writes the end record and flushes; throws PatchError on a failed write.
    PatchStats End();

private:
    FilerWriter writer_;
    PatchStats stats_;
};

} // namespace quorvel
