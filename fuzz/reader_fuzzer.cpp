// Fuzzes the patch reader with any bytes as a stream: it must accept or refuse
// with PatchError, never crash, hang or allocate by a forged count; a stream it
// accepts must rebuild exactly the size it claims.
#include "patchapply.h"
#include "patcher_error.h"
#include "patchstream.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small old file; streams naming up to its size are rebuilt against its start.
    static const std::vector<uint8_t> old = [] {
        std::vector<uint8_t> bytes(4096);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return bytes;
    }();
    quorvel::PatchStream patch;
    try {
        patch = quorvel::ParsePatchStream(std::vector<uint8_t>(data, data + size), "fuzz");
    } catch (const quorvel::PatchError&) {
        return 0;
    }
    if (patch.oldSize > int32_t(old.size()))
        return 0;
    try {
        quorvel::CheckOldFile(patch, old.data(), patch.oldSize, "old");
    } catch (const quorvel::PatchError&) {
        // A mismatch is refused; the records are still walked below.
    }
    int64_t total = 0;
    quorvel::Rebuild(patch, old.data(), [&](const uint8_t* bytes, size_t count) {
        volatile uint8_t sink = count ? bytes[0] ^ bytes[count - 1] : 0;
        (void)sink;
        total += int64_t(count);
    });
    if (total != patch.newSize)
        std::abort();
    return 0;
}
