#include "file/patchapply.h"

#include "file/rebuild.h"
#include "file/rebuilt.h"

#include "zip/archive.h"
#include "base/digest.h"
#include "base/fileio.h"
#include "base/interruption.h"
#include "file/diffpatch.h"
#include "base/error.h"
#include "base/platform.h"
#include "stream/streamchecksum.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <future>
#include <new>
#include <vector>

namespace quorvel {

namespace {

// Walks the records into `sink` in pieces of up to 256 KiB, taking the digest
// of what it hands out when the patch carries one, and refuses a result that
// does not match it. Gathering the many small records of a patch into large
// pieces keeps the digest and the writes at their full speed.
template <typename Sink>
PatchTotals RebuildChecked(PatchReader& patch, const uint8_t* old, const std::string& patchPath, const Sink& sink,
                           const Progress& onprogress)
{
    // A patch that carries the new file's size is stopped the moment it
    // rebuilds more, not after writing all it holds.
    const bool digests = patch.Digests().has_value();
    RebuiltFile rebuilt(digests ? uint64_t(patch.Digests()->newSize) : UINT64_MAX, Shown(patchPath),
                        "the new file it was made from", digests, [&](const uint8_t* data, std::size_t size) {
                            sink(data, size);
                        });
    // Reported at most once per 1/256 of the stream.
    const uint64_t step = std::max<uint64_t>(1, patch.StreamSize() / 256);
    uint64_t next = step;
    auto out = [&](const uint8_t* data, std::size_t size) {
        rebuilt.Add(data, size);
        if (onprogress && patch.Position() >= next) {
            next = patch.Position() + step;
            onprogress(double(patch.Position()) / double(patch.StreamSize()));
        }
    };
    RecordVisitor visitor;
    visitor.copy = [&](int32_t offset, int32_t length) { out(old + offset, std::size_t(length)); };
    visitor.bytes = out;
    const PatchTotals totals = patch.Walk(visitor);
    rebuilt.Drain();
    if (onprogress)
        onprogress(1.0);
    if (digests && totals.newSize != patch.Digests()->newSize)
        throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: the file it rebuilds has " + std::to_string(totals.newSize) +
                         " bytes, the new file it was made from " + std::to_string(patch.Digests()->newSize));
    if (digests && rebuilt.Final() != patch.Digests()->neu)
        throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: the file it rebuilds (" + std::to_string(totals.newSize) +
                         " bytes, XXH3-128 " + HexOf(rebuilt.Final()) + ") is not the new file it was made from (" +
                         std::to_string(patch.Digests()->newSize) + " bytes, XXH3-128 " +
                         HexOf(patch.Digests()->neu) + ")");
    return totals;
}

// The old file with what it is checked by.
struct OldFile {
    FileBuffer file;
    int32_t checksum = 0;
    Digest digest{};
};

OldFile LoadOld(const std::string& path)
{
    OldFile old{LoadFile(path)};
    old.checksum = StreamChecksum(old.file.data.get(), size_t(old.file.size));
    old.digest = DigestOf(old.file.data.get(), size_t(old.file.size));
    return old;
}

// Loads the old file on another core while the patch is read. Standard
// input is read only once the patch is accepted: a refused patch must not
// wait for a terminal's end of file.
std::future<OldFile> LoadOldAside(const std::string& path)
{
    const auto policy = IsStandardInputPath(path) ? std::launch::deferred : std::launch::async | std::launch::deferred;
    return std::async(policy, LoadOld, path);
}

// Refuses an old file that is not the one the patch was made for.
void CheckOld(const PatchReader& patch, const OldFile& old, const std::string& oldPath)
{
    const std::string shown = oldPath == kStandardInput ? std::string("standard input") : Shown(oldPath);
    const PatchHeader& header = patch.Header();
    // The patch applied once already: said so, not taken for a wrong file.
    if (patch.Digests() && old.file.size == patch.Digests()->newSize && old.digest == patch.Digests()->neu &&
        (old.file.size != header.oldSize || old.digest != patch.Digests()->old))
        throw PatchError(ErrorKind::UpToDate, shown + " already is the new file this patch makes (" +
                                                  std::to_string(old.file.size) + " bytes, XXH3-128 " +
                                                  HexOf(old.digest) + "): nothing was written");
    if (old.file.size != header.oldSize || old.checksum != header.oldChecksum)
        throw PatchError(ErrorKind::WrongOld, shown + " is not the file this patch was made for: it has " + std::to_string(old.file.size) +
                         " bytes and checksum " + std::to_string(uint32_t(old.checksum)) + ", the patch needs " +
                         std::to_string(header.oldSize) + " bytes and checksum " +
                         std::to_string(uint32_t(header.oldChecksum)));
    if (!patch.Digests())
        return;
    if (old.digest != patch.Digests()->old || old.file.size != patch.Digests()->oldSize)
        throw PatchError(ErrorKind::WrongOld, shown + " is not the file this patch was made for: its size and checksum match, but its "
                                 "XXH3-128 digest is " +
                         HexOf(old.digest) + ", the patch needs " + HexOf(patch.Digests()->old));
}

// An old file of another size than the patch's is refused from the
// stream's header alone, before the patch is read whole (a large patch
// takes seconds to inflate). One of the new file's size may be the patch
// applied already: the full check says so.
void RefuseOtherSize(const OpenedFile& patchFile, const std::string& oldPath)
{
    const int64_t size = IsStandardInputPath(oldPath) ? -1 : RegularFileSize(oldPath);
    if (size < 0)
        return;
    const PatchReader head(patchFile, false);
    if (size == head.Header().oldSize || (head.Digests() && size == head.Digests()->newSize))
        return;
    CheckOld(head, LoadOld(oldPath), oldPath);
}

uint32_t NewFileMode(const std::string& oldPath)
{
    const auto st = oldPath != kStandardInput ? os::InfoFollowing(oldPath) : std::nullopt;
    return MaskedMode(st && st->file() ? st->mode : 0666);
}

std::string OutOfMemory(const std::string& doing, const std::string& patchPath)
{
    return std::string(kOutOfMemory) + " while " + doing + " " + Shown(patchPath);
}

// An old file of another size is refused before it is loaded.
std::future<OldFile> LoadOfTheSize(const OpenedFile& patchFile, const std::string& oldPath)
{
    RefuseOtherSize(patchFile, oldPath);
    return LoadOldAside(oldPath);
}

// TPF0: the old file loaded whole on another core while the patch is read.
class Tpf0Rebuild : public FileRebuild {
public:
    Tpf0Rebuild(const std::string& oldPath, const OpenedFile& patchFile)
        : oldPath_(oldPath), patchPath_(patchFile.path()), loading_(LoadOfTheSize(patchFile, oldPath)),
          patch_(patchFile)
    {
    }
    std::optional<uint64_t> Promised() const override
    {
        if (!patch_.Digests())
            return std::nullopt;
        return uint64_t(patch_.Digests()->newSize);
    }
    void CheckOld() override
    {
        old_ = loading_.get();
        quorvel::CheckOld(patch_, old_, oldPath_);
    }
    uint64_t Rebuild(const Sink& sink, const Progress& onprogress) override
    {
        return uint64_t(RebuildChecked(patch_, old_.file.data.get(), patchPath_, sink, onprogress).newSize);
    }
    void LetGoOfOld() override { old_ = {}; }

private:
    std::string oldPath_, patchPath_;
    std::future<OldFile> loading_;
    PatchReader patch_;
    OldFile old_;
};

std::unique_ptr<FileRebuild> OpenRebuild(PatchContent content, const std::string& oldPath, const OpenedFile& patchFile)
{
    if (content == PatchContent::Diff)
        return OpenDiffRebuild(oldPath, patchFile);
    return std::make_unique<Tpf0Rebuild>(oldPath, patchFile);
}

} // namespace

std::unique_ptr<FileRebuild> OpenTpf0Rebuild(const std::string& oldPath, const OpenedFile& patchFile)
{
    return std::make_unique<Tpf0Rebuild>(oldPath, patchFile);
}

void ApplyFilePatch(PatchContent content, const std::string& oldPath, const OpenedFile& patchFile,
                    const std::string& newPath, const Progress& onprogress, bool checkOnly)
{
    const std::string& patchPath = patchFile.path();
    // A folder given for the old file is refused before any work.
    const auto st = IsStandardInputPath(oldPath) ? std::nullopt : os::InfoFollowing(oldPath);
    if (st && st->folder())
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(oldPath)) + ": it is a folder, and " +
                                               Shown(patchPath) + " is one file's patch");
    try {
        const std::string refusal = "Cannot write " + Shown(newPath);
        const std::string target = ApplyTarget(newPath, patchPath, refusal);
        // Read (the old file whole, where it must be) before newPath, which may be it, is replaced.
        const std::unique_ptr<FileRebuild> rebuild = OpenRebuild(content, oldPath, patchFile);
        // The new file's room, before any work, where the patch says its size.
        if (const auto promised = rebuild->Promised())
            CheckRoomFor(target, newPath, *promised);
        rebuild->CheckOld();
        if (checkOnly)
            return;
        ReplacingFile file(target, Shown(newPath));
        rebuild->Rebuild([&](const uint8_t* data, std::size_t size) { file.Write(data, size); }, onprogress);
        rebuild->LetGoOfOld();
        InterruptionPoint("rebuilt", 0);
        file.Commit(NewFileMode(oldPath));
        InterruptionPoint("written", 0);
        CheckStillPointsAt(newPath, target, refusal);
    } catch (const std::bad_alloc&) {
        throw PatchError(OutOfMemory("applying", patchPath));
    }
}

std::optional<std::string> VerifyFilePatch(PatchContent content, const std::string& oldPath,
                                           const std::string& newPath, const OpenedFile& patchFile,
                                           const Progress& onprogress)
{
    try {
        const std::unique_ptr<FileRebuild> rebuild = OpenRebuild(content, oldPath, patchFile);
        rebuild->CheckOld();
        ComparedFile compared(newPath);
        const uint64_t newSize = compared.size();
        // Where the patch promises its size, the rebuild ends at the first
        // difference: its work is bounded by the file at hand.
        const std::optional<uint64_t> promised = rebuild->Promised();
        struct Differs {};
        try {
            const uint64_t made = rebuild->Rebuild(
                [&](const uint8_t* data, std::size_t size) {
                    if (!compared.Add(data, size) && promised)
                        throw Differs{};
                },
                onprogress);
            return compared.Difference(newSize, made);
        } catch (const Differs&) {
            return compared.Difference(newSize, *promised);
        }
    } catch (const std::bad_alloc&) {
        throw PatchError(OutOfMemory("verifying", patchFile.path()));
    }
}

} // namespace quorvel
