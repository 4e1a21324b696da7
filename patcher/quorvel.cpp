#include "quorvel.h"

#include "fileio.h"
#include "patcher_error.h"

#include <filesystem>
#include <future>
#include <new>

namespace quorvel {

namespace {

void CheckAtLeastOne(const char* what, int32_t value)
{
    if (value < 1)
        throw PatchError(std::string(what) + " must be at least 1, not " + std::to_string(value));
}

} // namespace

bool Tquorvel::Report(const std::string& message)
{
    if (onmessage)
        onmessage(message);
    return false;
}

bool Tquorvel::MakePatch()
{
    CheckAtLeastOne("Buffer size", BufferSize);
    CheckAtLeastOne("Scan speed", scanspeed);
    // The archive's name is checked before any work; packing the stream into
    // the temporary file itself would lose it.
    if (PatchFile.empty())
        return Report("Cannot write the patch: no patch file name was given");
    if (SameFile(PatchFile, TempFile::kName))
        return Report("Cannot write the patch to " + PatchFile + ": that is the name of the temporary file " +
                      TempFile::kName);
    stats_ = {};
    TempFile temp; // removed on every way out
    try {
        // Both files are loaded, side by side, before the temporary file is
        // touched, and released before packing. A failure to load the old
        // file is still the one reported when both fail. (Without a thread to
        // spare, the new file is loaded in turn.)
        auto loadingNew = std::async(std::launch::async | std::launch::deferred, LoadFile, NewFile);
        const FileBuffer old = LoadFile(OldFile);
        const FileBuffer neu = loadingNew.get();
        temp.Create();
        stats_ = WritePatchStream(temp.fd(), old.data.get(), old.size, neu.data.get(), neu.size, BufferSize,
                                  scanspeed, search, onprogress);
    } catch (const std::bad_alloc&) {
        throw PatchError(kOutOfMemory);
    }
    temp.Close();
    return PackFile(TempFile::kName, TempFile::kName, PatchFile, onmessage, onpackprogress);
}

bool Tquorvel::Compress()
{
    return PackFile(OldFile, std::filesystem::path(OldFile).filename().string(), NewFile, onmessage, onpackprogress);
}

} // namespace quorvel
