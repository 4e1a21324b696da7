// Fuzzes the smallest-patch walk: for any pair of files its stream must pass
// every check of the reader (header, counts, copies inside the old file, no
// two literal records in a row, the end record) and rebuild the new file
// exactly.
//
// Input: mode byte, step byte, two split bytes, then the data; the old file
// is the data up to the split, the new file the rest, or the old file with
// the rest laid over it, or the old file with every step-th byte changed
// (many copies with short literals between them). The mode byte's high bits
// make the index sparse, as on large files.
#include "search/bestwalk.h"
#include "stream/patchstream.h"
#include "stream/streamchecksum.h"

#include "fuzzpairs.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int mode = data[0] % 3;
    const int stride = 1 + (data[0] >> 5); // every offset indexed, or every 2nd to 8th
    const size_t step = 1 + data[1] % 64;
    const size_t split = (size_t(data[2]) << 8 | data[3]) % (size - 3);
    data += 4;
    size -= 4;
    std::vector<uint8_t> old(data, data + split), neu(data + split, data + size);
    const int64_t dense = stride == 1 ? quorvel::kBestDenseLimit : std::max<size_t>(1, old.size() / stride);
    if (mode == 1) {
        neu = fuzzpairs::Overlaid(old, neu, old.empty() ? 0 : (step * 131) % old.size());
    } else if (mode == 2) {
        std::vector<uint8_t> edited = old;
        for (size_t i = step - 1, k = 0; i < edited.size(); i += step, ++k)
            edited[i] ^= k < neu.size() ? uint8_t(neu[k] | 1) : uint8_t(0x5a);
        neu.swap(edited);
    }

    const std::vector<uint8_t> bytes = fuzzpairs::WrittenStream([&](int fd) {
        quorvel::WriteBestStream(fd, old.data(), int32_t(old.size()), neu.data(), int32_t(neu.size()), {}, dense);
    });
    // ParsePatchStream applies every rule of the reader and throws on any fault.
    const quorvel::PatchStream stream = quorvel::ParsePatchStream(bytes, "best");
    if (stream.oldSize != int32_t(old.size()) || stream.oldChecksum != quorvel::StreamChecksum(old.data(), old.size()))
        std::abort();
    std::vector<uint8_t> rebuilt;
    bool lastLiteral = false;
    for (const quorvel::PatchRecord& r : stream.records) {
        if (r.length < 1 || (!r.copy && lastLiteral))
            std::abort();
        lastLiteral = !r.copy;
        const uint8_t* from = r.copy ? old.data() + r.from : stream.bytes.data() + r.from;
        rebuilt.insert(rebuilt.end(), from, from + r.length);
    }
    if (rebuilt != neu)
        std::abort();
    return 0;
}
