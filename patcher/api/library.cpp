// The public functions of include/quorvel/quorvel.h: the front door, where
// a patch is taken for a folder's or one file's once.
#include "api/generator.h"
#include "base/fileio.h"
#include "base/progress.h"
#include "file/diffpatch.h"
#include "file/patchapply.h"
#include "folder/folderapply.h"
#include "folder/folderpatch.h"
#include "stream/patchstream.h"
#include "trust/patchtrust.h"
#include "zip/archive.h"

#include <quorvel/advanced.h>

#include <algorithm>
#include <climits>

namespace quorvel {

void MakePatch(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
               const MakeOptions& options)
{
    Tquorvel generator;
    generator.OldFile = oldFile;
    generator.NewFile = newFile;
    generator.PatchFile = patchFile;
    generator.BufferSize = options.bufferSize;
    generator.scanspeed = options.scanSpeed;
    generator.best = options.best;
    generator.format = options.format;
    generator.onitem = options.onitem;
    if (options.onprogress) {
        const double share = StreamShareOf(oldFile, newFile, options.format);
        generator.onprogress = Within(options.onprogress, {0, share});
        generator.onpackprogress = Within(options.onprogress, {share, 1});
    }
    PatchStats stats;
    MakeAnyPatch(generator, true, stats);
}

namespace {

// The trust check, on the patch as opened.
void CheckTrust(const OpenedFile& patch, const ApplyOptions& options)
{
    const std::string signer = CheckSigner(patch, options.publicKeys);
    if (signer.empty())
        return;
    if (options.onsigned)
        options.onsigned(signer);
    InterruptionPoint("signed", 0);
}

} // namespace

void ApplyPatch(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                const Progress& onprogress)
{
    // The fields are filled by position: the progress callback, then everything else empty or
    // false, so no keys are given and no signature is asked for. A change in the order of
    // ApplyOptions must be followed here and in VerifyPatch below.
    ApplyPatch(oldFile, patchFile, newFile, ApplyOptions{onprogress, {}, {}, {}, {}, false});
}

std::optional<std::string> VerifyPatch(const std::string& oldFile, const std::string& newFile,
                                       const std::string& patchFile, const Progress& onprogress)
{
    return VerifyPatch(oldFile, newFile, patchFile, ApplyOptions{onprogress, {}, {}, {}, {}, false});
}

namespace {

// Folder or file is decided here, once, on the patch as opened; with
// `checkOnly` the apply ends after its checks.
void Apply(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
           const ApplyOptions& options, bool checkOnly)
{
    const OpenedFile patch = OpenPatch(patchFile, options.publicKeys);
    CheckTrust(patch, options);
    const PatchContent content = ContentOf(patch);
    if (content == PatchContent::Folder)
        return ApplyFolderPatch(oldFile, patch, newFile, options.onprogress, options.onitem, options.onchanges,
                                options.replaceChanged, checkOnly);
    ApplyFilePatch(content, oldFile, patch, newFile, options.onprogress, checkOnly);
}

} // namespace

void ApplyPatch(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                const ApplyOptions& options)
{
    Apply(oldFile, patchFile, newFile, options, false);
}

void CheckApplies(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                  const ApplyOptions& options)
{
    // Takes the same way as ApplyPatch up to the end of the checks, so the two cannot disagree on
    // the kind or the signer.
    Apply(oldFile, patchFile, newFile, options, true);
}

std::optional<std::string> VerifyPatch(const std::string& oldFile, const std::string& newFile,
                                       const std::string& patchFile, const ApplyOptions& options)
{
    const OpenedFile patch = OpenPatch(patchFile, options.publicKeys);
    CheckTrust(patch, options);
    const PatchContent content = ContentOf(patch);
    if (content == PatchContent::Folder)
        return VerifyFolderPatch(oldFile, newFile, patch, options.onprogress);
    return VerifyFilePatch(content, oldFile, newFile, patch, options.onprogress);
}

std::optional<std::string> CheckFolder(const std::string& patchFile, const std::string& folder,
                                       const ApplyOptions& options, std::size_t* ownEntries)
{
    const OpenedFile patch = OpenPatch(patchFile, options.publicKeys);
    CheckTrust(patch, options);
    if (ContentOf(patch) != PatchContent::Folder)
        throw PatchError(ErrorKind::Input, Shown(patchFile) + " is one file's patch: check a file with verify OLD NEW PATCH");
    return CheckFolderAgainst(patch, folder, options.onprogress, ownEntries);
}

PatchFacts ReadPatchFacts(const std::string& patchPath, const std::vector<std::string>& publicKeys)
{
    const OpenedFile patchFile = OpenPatch(patchPath, publicKeys);
    const std::string signer = CheckSigner(patchFile, publicKeys);
    const PatchContent content = ContentOf(patchFile);
    if (content == PatchContent::Folder) {
        const FolderFacts folder = ReadFolderFacts(patchFile, true);
        PatchFacts facts;
        facts.archive = facts.digests = facts.folder = true;
        facts.streamSize = folder.dataBytes;
        const ChangeCounts counts = CountChanges(folder.manifest);
        facts.newSize = counts.bytes;
        facts.keptFiles = counts.kept;
        facts.movedFiles = counts.moved;
        facts.patchedFiles = counts.patched;
        facts.wholeFiles = counts.whole;
        facts.removedEntries = int64_t(folder.manifest.removals.size());
        facts.signer = signer;
        return facts;
    }
    if (content == PatchContent::Diff) {
        const DiffFacts diff = ReadDiffFacts(patchFile);
        PatchFacts facts;
        facts.archive = facts.digests = true;
        facts.format = PatchFormat::Diff;
        facts.streamSize = diff.streamSize;
        facts.oldSize = int32_t(std::min<uint64_t>(diff.header.oldSize, INT32_MAX));
        facts.copyRecords = diff.totals.records;
        facts.literalBytes = diff.totals.literalBytes;
        facts.copiedBytes = diff.totals.addedBytes;
        facts.newSize = int64_t(diff.header.newSize);
        facts.signer = signer;
        return facts;
    }
    PatchReader patch(patchFile, false);
    const PatchTotals totals = patch.Walk({});
    PatchFacts facts;
    facts.archive = patch.Packed();
    facts.digests = patch.Digests().has_value();
    facts.streamSize = patch.StreamSize();
    facts.oldSize = patch.Header().oldSize;
    facts.oldChecksum = patch.Header().oldChecksum;
    facts.copyRecords = totals.copyRecords;
    facts.literalRecords = totals.literalRecords;
    facts.literalBytes = totals.literalBytes;
    facts.copiedBytes = totals.copiedBytes;
    facts.newSize = totals.newSize;
    facts.signer = signer;
    return facts;
}

} // namespace quorvel
