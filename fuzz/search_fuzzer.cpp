// Fuzzes the indexed search, with and without its suffix array, against the
// reference scan: any pair of files and any settings must give the same stream.
//
// Input: buffer-size byte, scan-speed byte, mode byte, two split bytes, then
// the data; the old file is the data up to the split, the new file the rest,
// or in odd modes the old file with the rest laid over it (many matches).
#include "search/patchwalk.h"

#include "fuzzpairs.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<uint8_t> Stream(const std::vector<uint8_t>& old, const std::vector<uint8_t>& neu, int32_t bufferSize,
                            int32_t speed, quorvel::SearchMethod search)
{
    return fuzzpairs::WrittenStream([&](int fd) {
        quorvel::WritePatchStream(fd, old.data(), int32_t(old.size()), neu.data(), int32_t(neu.size()), bufferSize,
                                  speed, search, {});
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    // Mostly small buffer sizes, where the walk makes many searches; some large.
    const int32_t bufferSize = data[0] < 192 ? 1 + data[0] % 64 : 64 + (data[0] - 192) * 16;
    const int32_t speed = 1 + data[1] % 16;
    const bool overlay = data[2] & 1;
    const size_t split = (size_t(data[3]) << 8 | data[4]) % (size - 4);
    data += 5;
    size -= 5;
    std::vector<uint8_t> old(data, data + split), neu(data + split, data + size);
    // The new bytes overwrite the old file from a place the mode byte picks.
    if (overlay)
        neu = fuzzpairs::Overlaid(old, neu, old.empty() ? 0 : (size_t(data[0]) * 131) % old.size());
    const std::vector<uint8_t> reference = Stream(old, neu, bufferSize, speed, quorvel::SearchMethod::Reference);
    if (Stream(old, neu, bufferSize, speed, quorvel::SearchMethod::Indexed) != reference ||
        Stream(old, neu, bufferSize, speed, quorvel::SearchMethod::Suffixes) != reference)
        std::abort();
    return 0;
}
