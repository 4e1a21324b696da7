// Packing one file into a new ZIP archive (deflate, level 9), the member under
// its bare name. An existing target is replaced only once the new archive is
// complete. Failures never throw: they are handed to `onmessage` in plain words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

using ArchiveMessage = std::function<void(const std::string& message)>;
using ArchiveProgress = std::function<void(double fraction)>;

inline constexpr const char* kStubName = "ZipSFX.bin";

// Returns true when the archive stands complete at `target`. Messages that do
// not stop the pack (a missing self-extracting stub) also go to `onmessage`.
bool PackFile(const std::string& source, const std::string& member, const std::string& target,
              const ArchiveMessage& onmessage, const ArchiveProgress& onprogress = {});

// True when both paths name one file: the same inode, or the same resolved
// path when one of them does not exist yet.
bool SameFile(const std::string& a, const std::string& b);

// Reads the only member of the ZIP archive at `path`, at most `limit` bytes.
// Throws PatchError naming the archive and what is wrong with it.
std::vector<uint8_t> ReadOnlyMember(const std::string& path, int64_t limit);

} // namespace quorvel
