// Applying a patch stream: the old file is checked against the stream's
// header, then the records rebuild the new file, which is written under its
// name only once it is complete.
#pragma once

#include "patchstream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

using ByteSink = std::function<void(const uint8_t* data, std::size_t size)>;

// Refuses an old file whose size or checksum is not the one the header names.
void CheckOldFile(const PatchStream& patch, const uint8_t* old, int32_t oldSize, const std::string& oldPath);

// Hands the new file's bytes to `sink`, in order. `old` has patch.oldSize bytes.
void Rebuild(const PatchStream& patch, const uint8_t* old, const ByteSink& sink);

// Writes the new file at newPath through a temporary file beside it; a failure
// leaves whatever stood at newPath as it was. newPath may name the old file.
void ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& newPath);

// Rebuilds in memory and compares with newPath: nothing when they are the
// same, else where the first difference lies.
std::optional<std::string> VerifyPatch(const std::string& oldPath, const std::string& newPath,
                                       const std::string& patchPath);

} // namespace quorvel
