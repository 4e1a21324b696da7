/*
 * Lists a folder tree with a digest for each file, and measures how much content two files have in
 * common. ScanTree works in two passes: Walk runs on one thread and settles the order and length
 * of the list, then the files are digested in parallel, each task filling in its own element.
 * Sketch and Shared do not depend on the scan: Sketch reduces a file to a short ascending list of
 * hashes, and Shared counts the matches between two such lists.
 */
#include "folder/make/treescan.h"

#include "folder/folderpatch.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/jobpool.h"
#include "base/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <set>

namespace quorvel::scan {

namespace {

// What a tree entry that is no file, link or folder is, in words.
const char* SpecialKind(os::Kind kind)
{
    if (kind == os::Kind::Pipe)
        return "a named pipe";
    if (kind == os::Kind::Socket)
        return "a socket";
    return "a device";
}

// The entries under `relative` in `root`, appended to `out` in the order ScanTree gives.
void Walk(const std::string& root, const std::string& relative, std::vector<TreeEntry>& out,
          std::vector<std::string>& skipped)
{
    const std::string folder = relative.empty() ? root : Join(root, relative);
    auto listed = os::NamesIn(folder);
    if (!listed)
        throw PatchError(ErrorKind::Input, "Cannot read the folder " + Shown(folder) + ": " + ErrnoText(errno));
    std::vector<std::string>& names = *listed;
    // Makes the result independent of the order the system lists names in. The order holds within
    // a folder, not over full paths: "a", "a/x", "a-b", though "a-b" sorts before "a/x" as text.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // Refused at the root alone; the same name deeper in the tree is an ordinary entry.
        if (relative.empty() && name == kApplyFolder)
            throw PatchError(ErrorKind::Interrupted, Shown(Join(root, name)) + " is an interrupted apply's folder: finish or roll back that "
                                                       "apply first");
        const std::string full = Join(root, path);
        const auto st = os::InfoOf(full);
        if (!st)
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(full) + ": " + ErrnoText(errno));
        TreeEntry e;
        e.path = path;
        // Drops the set-id and sticky bits; a manifest's mode has room for the permission bits
        // alone.
        e.mode = st->mode & 0777;
        if (st->folder()) {
            e.kind = EntryKind::Folder;
            // Added before its contents are walked, since a manifest refuses an entry whose folder
            // is not listed ahead of it.
            out.push_back(e);
            Walk(root, path, out, skipped);
            continue;
        }
        if (st->link()) {
            e.kind = EntryKind::Link;
            const auto target = os::ReadLink(full);
            if (!target)
                throw PatchError(ErrorKind::Input, "Cannot read the link " + Shown(full) + ": " + ErrnoText(errno));
            // A link is kept as its target's text and not walked into, so a link to a folder above
            // cannot make the walk loop.
            e.target = *target;
            out.push_back(e);
            continue;
        }
        if (!st->file()) {
            skipped.push_back(Shown(path) + " (" + SpecialKind(st->kind) + ")");
            continue;
        }
        e.size = int64_t(st->size);
        e.shared = st->links > 1;
        // Inode numbers repeat between file systems, so it takes both fields to tell that two
        // names are one file.
        e.device = st->device;
        e.inode = st->inode;
        out.push_back(e);
    }
}

} // namespace

std::vector<TreeEntry> ScanTree(const std::string& root, std::atomic<int64_t>& done, std::vector<std::string>& skipped)
{
    if (!IsFolderPath(root))
        throw PatchError(Shown(root) + " is not a folder");
    std::vector<TreeEntry> entries;
    Walk(root, "", entries, skipped);
    // Tasks write only to entries[i] and the atomic `done`, so they need no lock; the vector must
    // not grow or shrink while they run.
    OnEveryCore(entries.size(), [&](std::size_t i) {
        TreeEntry& e = entries[i];
        if (e.kind != EntryKind::File)
            return;
        int64_t size = 0;
        e.digest = DigestOfFile(Join(root, e.path), size);
        // The size comes from the walk and the digest from this later read; an entry must not pair
        // the two from different contents.
        if (size != e.size)
            throw PatchError(Shown(Join(root, e.path)) + " changed while it was read");
        done += e.size;
    });
    return entries;
}

std::vector<uint64_t> Sketch(const std::string& path)
{
    // Filled once from a fixed seed, so it is the same in every run; sketches made with different
    // tables could not be compared.
    static const auto gear = [] {
        std::array<uint64_t, 256> table{};
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& v : table) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            v = x;
        }
        return table;
    }();
    const InputFile file(path); // mapped: a file of any size
    const uint8_t* data = file.data();
    const uint64_t size = file.size();
    std::set<uint64_t> hashes;
    uint64_t h = 0, chunk = 1469598103934665603ull;
    for (uint64_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        // Each step shifts older bytes one bit up, so after 11 more bytes a byte no longer touches
        // the low 11 bits. A cut thus depends on the last 11 bytes alone, and cuts fall in the
        // same places again soon after an insertion.
        h = (h << 1) + gear[b];
        chunk = (chunk ^ b) * 1099511628211ull;
        // The last byte closes the final chunk wherever it falls. An empty file has no chunks and
        // gives an empty sketch.
        if ((h & 0x7FF) == 0 || i + 1 == size) {
            hashes.insert(chunk);
            // The set is ordered and holds a repeated chunk once; dropping the largest leaves the
            // 64 smallest, so similar files tend to keep the same ones.
            if (hashes.size() > 64)
                hashes.erase(std::prev(hashes.end()));
            // Starting each chunk from the same value gives equal chunks equal hashes wherever
            // they lie; `h` runs on across the cut.
            chunk = 1469598103934665603ull;
        }
    }
    return {hashes.begin(), hashes.end()};
}

// Walks both lists once, so both must ascend without repeats, as Sketch returns them: {2, 5, 9}
// and {5, 7, 9} share 2.
std::size_t Shared(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j])
            ++n, ++i, ++j;
        else if (a[i] < b[j])
            ++i;
        else
            ++j;
    }
    return n;
}

std::string Basename(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace quorvel::scan
