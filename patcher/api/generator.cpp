// The generator component: the one place that decides between a folder
// patch and one file's.
#include "file/filemaker.h"
#include "folder/folderpatch.h"
#include "base/error.h"

#include <quorvel/advanced.h>

namespace quorvel {

namespace {

void CheckAtLeastOne(const char* what, int32_t value)
{
    if (value < 1)
        throw PatchError(std::string(what) + " must be at least 1, not " + std::to_string(value));
}

} // namespace

bool Tquorvel::MakePatch()
{
    CheckAtLeastOne("Buffer size", BufferSize);
    CheckAtLeastOne("Scan speed", scanspeed);
    stats_ = {};
    // Two folders make a folder patch; a folder and a file make nothing.
    const bool oldFolder = IsFolder(OldFile), newFolder = IsFolder(NewFile);
    if (oldFolder != newFolder)
        throw PatchError(FormatMessage(kCannotOpenFile, Shown(oldFolder ? OldFile : NewFile)) +
                         ": it is a folder, and " + Shown(oldFolder ? NewFile : OldFile) +
                         " is not (a folder patch is made from two folders)");
    if (oldFolder) {
        // The jobs are the making, the join the packing.
        FolderOptions options{BufferSize, scanspeed, best};
        options.format = format;
        MakeFolderPatch(OldFile, NewFile, PatchFile, options, [&](double f) {
            if (f < 0.95 && onprogress)
                onprogress(f / 0.95);
            else if (f >= 0.95 && onpackprogress)
                onpackprogress((f - 0.95) / 0.05);
        });
        return true;
    }
    FileMaker maker(onmessage, onprogress, onpackprogress);
    const bool written = maker.Make({OldFile, NewFile, PatchFile, BufferSize, scanspeed, search, best, format});
    stats_ = maker.Stats();
    return written;
}

bool Tquorvel::Compress()
{
    return FileMaker(onmessage, {}, onpackprogress).Compress(OldFile, NewFile);
}

} // namespace quorvel
