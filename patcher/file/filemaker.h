// Making one file's patch: the stream of either kind written to an unnamed
// file beside the archive, then packed into the archive at the patch's
// place; and the packing of one file whole into an archive of its own.
#pragma once

#include "base/fileio.h"
#include "zip/archive.h"

#include <quorvel/types.h>

#include <cstdint>
#include <exception>
#include <string>

namespace quorvel {

struct FileMakeRequest {
    std::string oldFile, newFile, patchFile;
    int32_t bufferSize = 1024, scanspeed = 4; // TPF0's first-fit walk
    SearchMethod search = SearchMethod::Indexed;
    bool best = false;
    PatchFormat format = PatchFormat::Default;
};

class FileMaker {
public:
    // Failures of the archive step: said through onmessage (the generator
    // component's way) or thrown (the library's). A throw of either
    // progress callback (a stop) ends the run as it was thrown.
    enum class Failures { Said, Thrown };
    FileMaker(Failures failures, ArchiveMessage onmessage, Progress onprogress, Progress onpackprogress);

    // Failures while the stream is computed throw PatchError; true when the archive was written.
    bool Make(const FileMakeRequest& request);
    // Packs `file` into a new archive at `archive`.
    bool Compress(const std::string& file, const std::string& archive);

    const PatchStats& Stats() const { return stats_; }

private:
    bool Report(const PatchError& failure);
    // The stream of each kind written to an unnamed file beside `target`, the member that packs it returned.
    ArchiveMember DiffMember(const FileMakeRequest& request, const std::string& target, const std::string& shown,
                             ScopedFd& stream);
    ArchiveMember Tpf0Member(const FileMakeRequest& request, const std::string& target, const std::string& shown,
                             ScopedFd& stream);
    bool Pack(const ArchiveMember& member, const std::string& target, const std::string& shown,
              const std::string& refusal);
    Progress KeepingStops(const Progress& callback);
    void RethrowStop();
    // A failure of the stream's writer, said of the patch it was for (a stop goes on as it is).
    [[noreturn]] void RethrowForStream(const PatchError& e, const std::string& shown);

    Failures failures_;
    ArchiveMessage onmessage_;
    Progress onprogress_, onpackprogress_;
    std::exception_ptr stop_;
    PatchStats stats_;
};

} // namespace quorvel
