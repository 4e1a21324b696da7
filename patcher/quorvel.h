// The patch generator: describes NewFile as literal and copy records taken
// from OldFile, writes that stream to the temporary file and packs it into the
// archive at PatchFile. Compress packs one file into an archive of its own.
#pragma once

#include "archive.h"
#include "fileio.h"
#include "patchwalk.h"

#include <quorvel/quorvel.h>

#include <cstdint>
#include <functional>
#include <exception>
#include <string>

namespace quorvel {

using tonorderprogress = std::function<void(const std::string& progress)>;

class Tquorvel {
public:
    // Published properties, with their values at construction.
    int32_t scanspeed = 4;
    std::string OldFile;
    std::string NewFile;
    std::string PatchFile = "patch.ptc";
    std::string orderfile;   // held only; nothing reads it
    int32_t BufferSize = 1024;
    tonprogress onprogress;
    tonorderprogress onorderprogress; // held only; never raised

    // Failures of the archive step, in plain words; they are never exceptions.
    ArchiveMessage onmessage;
    // Raised while an archive is written, so that a front end can stay responsive.
    ArchiveProgress onpackprogress;
    // The block search; the reference scan writes the same stream, slowly.
    SearchMethod search = SearchMethod::Indexed;
    // The smallest patch in the same format instead of the generator's exact
    // first-fit stream (BufferSize and scanspeed are then not used).
    bool best = false;
    // The patch kind (see the public header).
    PatchFormat format = PatchFormat::Default;

    // Writes the patch archive. Failures while the stream is computed throw
    // PatchError; the archive step reports through onmessage. Returns true
    // when the archive was written. An exception thrown by onprogress or
    // onpackprogress (a stop) ends the run as it is, never as a message.
    bool MakePatch();
    // Packs OldFile into a new archive at NewFile; reports through onmessage.
    bool Compress();

    const PatchStats& Stats() const { return stats_; }

private:
    bool Report(const std::string& message);
    bool Pack(const ArchiveMember& member, const std::string& target, const std::string& shown,
              const std::string& refusal);
    tonprogress KeepingStops(const tonprogress& callback);
    void RethrowStop();

    std::exception_ptr stop_;

    PatchStats stats_;
};

} // namespace quorvel
