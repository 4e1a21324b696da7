// Applying a patch: the old file is checked against what the patch names
// (its digests when the archive carries them, else the stream's size and
// checksum), then the records rebuild the new file, which is checked against
// its digest and takes its name only once it is complete and on the disk.
#pragma once

#include "patchstream.h"

#include <quorvel/quorvel.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Refuses an old file that is not the one the patch was made for.
void CheckOldFile(const PatchReader& patch, const uint8_t* old, int32_t oldSize, const std::string& oldPath);

// ApplyPatch and VerifyPatch are the public header's. ApplyPatch writes the
// new file through a file beside it; a symbolic link at NEW is followed, so
// the file it points to is replaced. VerifyPatch rebuilds in memory.
using ApplyProgress = Progress;

} // namespace quorvel
