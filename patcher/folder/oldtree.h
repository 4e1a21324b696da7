// The old tree as an apply and a verify read it: every path taken through
// real folders only, old files checked by size and digest, and a new file's
// bytes rebuilt from the old tree and the patch's member.
#pragma once

#include "base/digest.h"
#include "folder/folderarchive.h"
#include "folder/manifest.h"
#include "file/rebuild.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace quorvel {

// Refuses a path under `root` whose folders are not real folders: nothing
// is read or written through a link, wherever it points. `removed`: entries
// the apply removes first (a file that becomes a folder).
void CheckInside(const std::string& root, const std::string& path, const std::set<std::string>* removed = nullptr);

// Opens `path` under `root` through real folders only (a folder swapped for
// a link meanwhile is refused, not followed). -1 (errno set) when not.
int OpenInTree(const std::string& root, const std::string& path);

// True when the open file holds `size` bytes of `digest`.
bool HoldsDigest(int fd, int64_t size, const Digest& digest);
// One old file's size and digest, read through one buffer.
void CheckOldFile(const std::string& root, const std::string& path, int64_t size, const Digest& digest);
// Every old file the patch reads, checked on every core; the first problem
// in path order is thrown.
void CheckOldFiles(const Manifest& m, const std::string& oldRoot);

// A new file's bytes from the old tree and the patch, handed to `sink` in
// pieces of up to a MiB, their digest checked at the end.
void Produce(const ManifestEntry& e, const std::string& oldRoot, FolderArchive& patch,
             const std::function<void(const uint8_t*, std::size_t)>& sink);

// Rebuilds the new file of `e` (Whole, Copy or Patch, either kind) from its
// member's bytes as `read` gives them (`memberSize` of them, 0 at the end)
// and the old tree, handed to `sink` in pieces; throws PatchError naming
// `name` (the member) or `shown` (the patch) when the result is not the file
// the entry names. The old file is checked before it is read.
void RebuildEntry(const ManifestEntry& e, const std::string& oldRoot, const std::string& name, uint64_t memberSize,
                  const MemberRead& read, const std::function<void(const uint8_t*, std::size_t)>& sink,
                  const std::string& shown);

// `path` made absolute, or as it is when that fails.
std::string AbsoluteOrSelf(const std::string& path);

} // namespace quorvel
