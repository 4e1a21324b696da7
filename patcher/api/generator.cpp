// The generator component: the one place that decides between a folder
// patch and one file's.
#include "api/generator.h"

#include "file/filemaker.h"
#include "folder/folderpatch.h"
#include "base/error.h"
#include "base/fileio.h"

#include <quorvel/advanced.h>

#include <algorithm>

namespace quorvel {

namespace {

// The name opens the message, as in "Buffer size must be at least 1, not 0".
void CheckAtLeastOne(const char* what, int32_t value)
{
    if (value < 1)
        throw PatchError(std::string(what) + " must be at least 1, not " + std::to_string(value));
}

} // namespace

bool MakeAnyPatch(const Tquorvel& q, bool failuresThrown, PatchStats& stats)
{
    CheckAtLeastOne("Buffer size", q.BufferSize);
    CheckAtLeastOne("Scan speed", q.scanspeed);
    stats = {};
    // Two folders make a folder patch; a folder and a file make nothing.
    const bool oldFolder = IsFolder(q.OldFile), newFolder = IsFolder(q.NewFile);
    if (oldFolder != newFolder)
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(oldFolder ? q.OldFile : q.NewFile)) +
                                               ": it is a folder, and " + Shown(oldFolder ? q.NewFile : q.OldFile) +
                                               " is not (a folder patch is made from two folders)");
    if (oldFolder) {
        // The jobs are the making, the join the packing.
        FolderOptions options{q.BufferSize, q.scanspeed, q.best};
        options.format = q.format;
        MakeFolderPatch(q.OldFile, q.NewFile, q.PatchFile, options, q.onprogress, q.onpackprogress, q.onmessage,
                        q.onitem);
        return true;
    }
    FileMaker maker(failuresThrown ? FileMaker::Failures::Thrown : FileMaker::Failures::Said, q.onmessage, q.onprogress,
                    q.onpackprogress);
    const bool written =
        maker.Make({q.OldFile, q.NewFile, q.PatchFile, q.BufferSize, q.scanspeed, q.search, q.best, q.format});
    stats = maker.Stats();
    return written;
}

OpenedFile OpenPatch(const std::string& path, const std::vector<std::string>& publicKeys)
{
    if (path == kStandardInput)
        throw PatchError(ErrorKind::Input, "A patch is not read from standard input: name its file");
    OpenedFile opened(path);
    // Without keys there is nothing to check, so the cost of a copy is spared.
    if (publicKeys.empty())
        return opened;
    return opened.SealedCopy();
}

double StreamShareOf(const std::string& oldFile, const std::string& newFile, PatchFormat format)
{
    // The larger of the two files decides. MakePatch uses the share to put making and packing on
    // one scale: packing gets the last 2% in these cases and half in the others.
    const bool stored = format == PatchFormat::Diff || IsFolder(oldFile) ||
                        std::max(RegularFileSize(oldFile), RegularFileSize(newFile)) > kMaxFileSize;
    return stored ? 0.98 : 0.5;
}

bool Tquorvel::MakePatch() { return MakeAnyPatch(*this, false, stats_); }

bool Tquorvel::Compress()
{
    // The empty argument is the making progress: compressing reports through onpackprogress alone.
    return FileMaker(FileMaker::Failures::Said, onmessage, {}, onpackprogress).Compress(OldFile, NewFile);
}

} // namespace quorvel
