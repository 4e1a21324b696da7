#include "quorvel.h"

#include "blockindex.h"
#include "fileio.h"
#include "filerwriter.h"
#include "patcher_error.h"
#include "streamchecksum.h"

#include <filesystem>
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
        // Both files are loaded before the temporary file is touched, and
        // released before packing.
        const FileBuffer old = LoadFile(OldFile);
        const FileBuffer neu = LoadFile(NewFile);
        temp.Create();
        WriteStream(temp.fd(), old, neu);
    } catch (const std::bad_alloc&) {
        throw PatchError(kOutOfMemory);
    }
    temp.Close();
    return PackFile(TempFile::kName, TempFile::kName, PatchFile, onmessage, onpackprogress);
}

// The walk over the new file. Pending literal bytes are always the run of new
// bytes just before pos, so they are written straight from the new buffer.
void Tquorvel::WriteStream(int fd, const FileBuffer& old, const FileBuffer& neu)
{
    const BlockIndex index(old.data.get(), old.size, BufferSize);
    FilerWriter writer(fd);
    writer.PutSignature();
    writer.PutInteger(old.size);
    writer.PutInteger(StreamChecksum(old.data.get(), static_cast<size_t>(old.size)));

    const int64_t newSize = neu.size;
    const int64_t speed = scanspeed;
    int64_t pos = 0, lit = 0, scanstep = speed;
    auto flushLiteral = [&] {
        if (lit == 0)
            return;
        writer.PutIdent("N");
        writer.PutInteger(static_cast<int32_t>(lit));
        writer.PutBytes(neu.data.get() + pos - lit, static_cast<size_t>(lit));
        ++stats_.literalRecords;
        stats_.literalBytes += lit;
        lit = 0;
    };
    for (;;) {
        const int64_t rem = newSize - pos;
        int64_t minimum = BufferSize;
        if (rem < BufferSize) {
            minimum = rem - 1;
            if (minimum <= 0) {
                if (rem == 1) {
                    ++lit;
                    ++pos;
                }
                break;
            }
        }
        int32_t len = 0;
        const int32_t off = index.Find(neu.data.get() + pos, static_cast<int32_t>(rem), static_cast<int32_t>(minimum), len);
        if (off >= 0) {
            flushLiteral();
            writer.PutIdent("O");
            writer.PutInteger(off);
            writer.PutInteger(len);
            ++stats_.copyRecords;
            pos += len;
            scanstep = speed;
        } else if (rem - 1 < scanstep + speed) {
            // The tail: the rest goes literal and the next pass ends the walk, unreported.
            lit += rem;
            pos = newSize;
            continue;
        } else {
            scanstep += speed;
            lit += scanstep;
            pos += scanstep;
        }
        if (onprogress)
            onprogress(static_cast<double>(pos) / static_cast<double>(newSize));
    }
    flushLiteral();
    writer.PutIdent("E");
    writer.Flush();
}

bool Tquorvel::Compress()
{
    return PackFile(OldFile, std::filesystem::path(OldFile).filename().string(), NewFile, onmessage, onpackprogress);
}

} // namespace quorvel
