// Applying a patch: the old file is checked against what the patch names
// (its digests when the archive carries them, else the stream's size and
// checksum), then the records rebuild the new file, which is checked against
// its digest and takes its name only once it is complete and on the disk.
#pragma once

#include "stream/patchstream.h"
#include "zip/archive.h"

#include <quorvel/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class OpenedFile;

// One file's patch of either kind, as the public ApplyPatch and VerifyPatch
// promise. The apply writes the new file through a file beside it; a
// symbolic link at NEW is followed, so the file it points to is replaced.
// With `checkOnly`, every check before the rebuild is made, and nothing written.
// `content`: the patch's kind, as ContentOf read it.
void ApplyFilePatch(PatchContent content, const std::string& oldPath, const OpenedFile& patchFile,
                    const std::string& newPath, const Progress& onprogress, bool checkOnly = false);
std::optional<std::string> VerifyFilePatch(PatchContent content, const std::string& oldPath,
                                           const std::string& newPath, const OpenedFile& patchFile,
                                           const Progress& onprogress);

} // namespace quorvel
