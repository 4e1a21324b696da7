// Fuzzes the patch reader with any bytes as a stream: it must accept or refuse
// with PatchError, never crash, hang or allocate by a forged count; a stream it
// accepts hands out exactly the bytes its records claim, in order, and the
// same records as the gathering parser.
#include "base/error.h"
#include "stream/patchstream.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small old file; copies are rebuilt against its start.
    static const std::vector<uint8_t> old = [] {
        std::vector<uint8_t> bytes(4096);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return bytes;
    }();
    try {
        quorvel::PatchReader reader(data, size, "fuzz");
        const bool fits = reader.Header().oldSize <= int32_t(old.size());
        int64_t total = 0, pending = 0, literalAt = 0;
        quorvel::RecordVisitor visitor;
        visitor.copy = [&](int32_t offset, int32_t length) {
            if (pending != 0 || offset < 0 || length < 1 || int64_t(offset) + length > reader.Header().oldSize)
                std::abort();
            if (fits) {
                volatile uint8_t sink = old[size_t(offset)] ^ old[size_t(offset + length - 1)];
                (void)sink;
            }
            total += length;
        };
        visitor.literal = [&](int32_t count, int64_t at) {
            if (pending != 0 || count < 1 || at < 0 || uint64_t(at) + uint64_t(count) > size)
                std::abort();
            pending = count;
            literalAt = at;
        };
        visitor.bytes = [&](const uint8_t* bytes, size_t count) {
            // The pieces are the stream's own bytes at the literal's place.
            if (count == 0 || int64_t(count) > pending || std::memcmp(bytes, data + literalAt, count) != 0)
                std::abort();
            literalAt += int64_t(count);
            pending -= int64_t(count);
            total += int64_t(count);
        };
        const quorvel::PatchTotals totals = reader.Walk(visitor);
        if (pending != 0 || total != totals.newSize)
            std::abort();
        const quorvel::PatchStream gathered =
            quorvel::ParsePatchStream(std::vector<uint8_t>(data, data + size), "fuzz");
        if (gathered.newSize != totals.newSize ||
            int64_t(gathered.records.size()) != totals.copyRecords + totals.literalRecords)
            std::abort();
    } catch (const quorvel::PatchError&) {
    }
    return 0;
}
