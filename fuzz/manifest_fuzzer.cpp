// Fuzzes the folder manifest reader with any bytes: it must accept or refuse
// with PatchError, never crash; what it accepts names only safe paths inside
// the tree, and writing it out again reads back to the same manifest.
#include "folder/manifest.h"

#include <quorvel/quorvel.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const quorvel::Manifest m = quorvel::DecodeManifest(text, "fuzz");
        for (const auto& e : m.entries)
            if (!quorvel::SafeRelativePath(e.path) || e.mode > 0777 || e.member >= m.members)
                std::abort();
        const std::string again = quorvel::EncodeManifest(m);
        if (quorvel::EncodeManifest(quorvel::DecodeManifest(again, "again")) != again)
            std::abort();
    } catch (const quorvel::PatchError&) {
    }
    return 0;
}
