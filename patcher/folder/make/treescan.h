// A folder's tree as a make reads it, and the sketches that find a file
// moved and edited since.
#pragma once

#include "folder/manifest.h"
#include "base/digest.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::scan {

// One entry of a tree: its kind, path (with "/"), permission bits, a link's
// target, a file's size and XXH3-128 digest.
struct TreeEntry {
    EntryKind kind = EntryKind::File;
    std::string path;
    uint32_t mode = 0;
    std::string target;
    int64_t size = 0;
    Digest digest{};
    // A file with more than one name: its inode, to find the others.
    bool shared = false;
    uint64_t device = 0, inode = 0;
};

// Every entry under root, parents before children, sorted by path within a
// folder, each file digested on every core (`done` counts the bytes).
// Named pipes, sockets and devices are left out (their paths in `skipped`).
std::vector<TreeEntry> ScanTree(const std::string& root, std::atomic<int64_t>& done, std::vector<std::string>& skipped);

// A file's sketch for finding moved-and-edited files: the 64 smallest hashes
// of its content-defined chunks (about 2 KiB each, cut where a gear hash of
// the bytes before has its low 11 bits clear), so that an insertion moves
// only the chunks around it.
std::vector<uint64_t> Sketch(const std::string& path);
// How many hashes two sketches share.
std::size_t Shared(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);
// The last name of a tree path.
std::string Basename(const std::string& path);

} // namespace quorvel::scan
