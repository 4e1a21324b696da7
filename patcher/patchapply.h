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

// ApplyPatch and VerifyPatch are the public header's. ApplyPatch writes the
// new file through a file beside it; a symbolic link at NEW is followed, so
// the file it points to is replaced. VerifyPatch rebuilds in memory.
using ApplyProgress = Progress;

} // namespace quorvel
