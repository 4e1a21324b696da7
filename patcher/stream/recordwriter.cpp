/*
 * Writes a patch stream through a FilerWriter: the header on construction, then records in call
 * order, then End, which flushes and returns the counts. Callers must merge neighbouring literals
 * and keep lengths positive and within 32 bits, as PatchReader refuses anything else.
 */
#include "stream/recordwriter.h"

#include "stream/streamchecksum.h"

namespace quorvel {

RecordWriter::RecordWriter(int fd, const uint8_t* old, int32_t oldSize) : writer_(fd)
{
    writer_.PutSignature();
    writer_.PutInteger(oldSize);
    writer_.PutInteger(StreamChecksum(old, static_cast<size_t>(oldSize)));
}

void RecordWriter::Literal(const uint8_t* data, int64_t count)
{
    if (count == 0)
        return;
    writer_.PutIdent("N");
    writer_.PutInteger(static_cast<int32_t>(count));
    writer_.PutBytes(data, static_cast<size_t>(count));
    ++stats_.literalRecords;
    stats_.literalBytes += count;
}

void RecordWriter::Copy(int32_t offset, int32_t length)
{
    writer_.PutIdent("O");
    writer_.PutInteger(offset);
    writer_.PutInteger(length);
    ++stats_.copyRecords;
}

PatchStats RecordWriter::End()
{
    writer_.PutIdent("E");
    writer_.Flush();
    return stats_;
}

} // namespace quorvel
