// Applying a patch: the old file is checked against what the patch names
// (its digests when the archive carries them, else the stream's size and
// checksum), then the records rebuild the new file, which is checked against
// its digest and takes its name only once it is complete and on the disk.
#pragma once

#include "patchstream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Refuses an old file that is not the one the patch was made for.
void CheckOldFile(const PatchReader& patch, const uint8_t* old, int32_t oldSize, const std::string& oldPath);

// Writes the new file at newPath through a file beside it; a failure leaves
// whatever stood at newPath as it was. newPath may name the old file, not the
// patch. A symbolic link at newPath is followed: the file it points to is replaced.
// `onprogress` hears the share of the patch walked, now and then.
using ApplyProgress = std::function<void(double fraction)>;
void ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& newPath,
                const ApplyProgress& onprogress = {});

// Rebuilds in memory and compares with newPath: nothing when they are the
// same, else where the first difference lies.
std::optional<std::string> VerifyPatch(const std::string& oldPath, const std::string& newPath,
                                       const std::string& patchPath, const ApplyProgress& onprogress = {});

} // namespace quorvel
