// The old tree as an apply and a verify read it: paths taken through real
// folders only, old files checked by size and digest, and a new file's bytes
// rebuilt from the old tree and the patch's member.
#include "folder/oldtree.h"

#include "file/rebuilt.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/jobpool.h"
#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace quorvel {

namespace {


// An old file mapped, not read: its pages come from the page cache as the
// records reach them, and nothing is copied into fresh memory.
class MappedOld {
public:
    MappedOld(const std::string& root, const std::string& path, int64_t size, const Digest& digest)
    {
        const std::string full = Join(root, path);
        CheckInside(root, path);
        ScopedFd fd(os::OpenForReading(full, os::kNoFollow));
        os::Info st;
        if (!fd.ok() || !os::InfoOf(fd.get(), st) || !st.file())
            throw PatchError(ErrorKind::WrongOld, Shown(full) + " is missing or not a regular file: the patch needs it (" +
                             std::to_string(size) + " bytes)");
        size_ = std::size_t(st.size);
        if (size_ > 0 && size_ <= kReadBelow) {
            // Small files are read: mapping each of many thousands costs an
            // unmap that stops every other thread.
            copy_.resize(size_);
            std::size_t got = 0;
            if (!ReadFull(fd.get(), copy_.data(), size_, got) || got != size_)
                throw PatchError(ErrorKind::Output, "Cannot read " + Shown(full) + ": " + ErrnoText(errno));
            data_ = copy_.data();
        } else if (size_ > 0) {
            map_ = FileMapping(fd.get(), size_);
            if (!map_.ok())
                throw PatchError(ErrorKind::Output, "Cannot read " + Shown(full) + ": " + ErrnoText(errno));
            data_ = map_.data();
        }
        if (int64_t(size_) != size || DigestOf(data_, size_) != digest)
            throw PatchError(ErrorKind::WrongOld, Shown(full) + " is not the file this patch was made for: it changed since it was checked");
    }
    MappedOld(const MappedOld&) = delete;
    MappedOld& operator=(const MappedOld&) = delete;
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kReadBelow = std::size_t(1) << 20;
    const uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<uint8_t> copy_;
    FileMapping map_;
};

// A damaged member is named with the file it rebuilds.
template <typename Body>
auto NamingTheFile(const ManifestEntry& e, Body body)
{
    try {
        return body();
    } catch (const PatchError& failure) {
        throw PatchError(failure.kind(),
                         std::string(failure.what()) + " (the member that rebuilds " + Shown(e.path) + ")");
    }
}

} // namespace

// Refuses a path under `root` whose folders are not real folders: nothing
// is read or written through a link, wherever it points.
// `removed`: entries the apply removes first (a file that becomes a folder).
void CheckInside(const std::string& root, const std::string& path, const std::set<std::string>* removed)
{
    std::size_t at = 0;
    while ((at = path.find('/', at)) != std::string::npos) {
        const std::string folder = Join(root, path.substr(0, at));
        if (removed != nullptr && removed->count(path.substr(0, at)) != 0)
            return; // made by the apply, once what stands there is removed
        os::Info st;
        if (!os::InfoOf(folder, st))
            return; // made by the apply
        if (!st.folder())
            throw PatchError(Shown(folder) + " is " + (st.link() ? "a symbolic link" : "not a folder") +
                             ": the patch does not reach through it");
        ++at;
    }
}

// Opens `path` under `root` through real folders only: every part is opened
// relative to the one before it without following a link, so that a folder
// swapped for a link meanwhile is refused, not followed. -1 (errno set) when not.
int OpenInTree(const std::string& root, const std::string& path)
{
    ScopedFd at(os::OpenForReading(root, os::kFolderOnly));
    std::size_t from = 0, slash = 0;
    while (at.ok() && (slash = path.find('/', from)) != std::string::npos) {
        at = ScopedFd(os::OpenAt(at.get(), path.substr(from, slash - from), os::kFolderOnly | os::kNoFollow));
        from = slash + 1;
    }
    if (!at.ok())
        return -1;
    return os::OpenAt(at.get(), path.substr(from), os::kNoFollow | os::kNoBlock);
}

// True when the open file holds `size` bytes of `digest`.
bool HoldsDigest(int fd, int64_t size, const Digest& digest)
{
    int64_t got = 0;
    const std::optional<Digest> found = DigestOfOpenFile(fd, got);
    return found && got == size && *found == digest;
}

// The check before an apply: an old file's size and digest, read through one
// buffer (never held whole: the tree may be large).
void CheckOldFile(const std::string& root, const std::string& path, int64_t size, const Digest& digest)
{
    const std::string full = Join(root, path);
    CheckInside(root, path);
    os::Info st;
    if (!os::InfoOf(full, st))
        throw PatchError(ErrorKind::WrongOld, Shown(full) + " is missing: the patch needs it (" + std::to_string(size) + " bytes)");
    if (!st.file())
        throw PatchError(ErrorKind::WrongOld, Shown(full) + " is not a regular file: the patch needs the file it was made from");
    int64_t got = 0;
    const Digest found = DigestOfFile(full, got);
    if (got != size || found != digest)
        throw PatchError(ErrorKind::WrongOld, Shown(full) + " is not the file this patch was made for: it has " + std::to_string(got) +
                         " bytes and XXH3-128 " + HexOf(found) + ", the patch needs " + std::to_string(size) +
                         " bytes and " + HexOf(digest));
}

// A new file's bytes from the old tree and the patch, handed to `sink` in
// pieces of up to 256 KiB, their digest checked at the end (a failure throws
// after the sink has had the bytes: the sink's file is then not used). The
// member is read in pieces: a file of any size passes through a MiB or so.
void Produce(const ManifestEntry& e, const std::string& oldRoot, FolderArchive& patch,
             const std::function<void(const uint8_t*, std::size_t)>& sink)
{
    std::unique_ptr<ZipReader::Stream> member;
    if (e.member >= 0)
        member = NamingTheFile(e, [&] { return patch.MemberStream(e.member, MemberLimit(e)); });
    RebuildEntry(e, oldRoot, patch.shown() + " (" + MemberName(e.member) + ")", member ? member->size() : 0,
                 [&](uint8_t* data, std::size_t size) { return NamingTheFile(e, [&] { return member->Read(data, size); }); },
                 sink, patch.shown());
}

void RebuildEntry(const ManifestEntry& e, const std::string& oldRoot, const std::string& name, uint64_t memberSize,
                  const MemberRead& read, const std::function<void(const uint8_t*, std::size_t)>& sink,
                  const std::string& shown)
{
    RebuiltFile rebuilt(uint64_t(e.size), name, Shown(e.path), true, sink);
    const auto add = [&](const uint8_t* data, std::size_t size) { rebuilt.Add(data, size); };
    if (e.source == Source::Whole) {
        std::vector<uint8_t> piece(std::size_t(std::clamp<int64_t>(e.size, 1, 1 << 20)));
        while (const std::size_t n = read(piece.data(), piece.size()))
            add(piece.data(), n);
    } else {
        const MappedOld old(oldRoot, e.oldPath, e.oldSize, e.oldDigest);
        if (e.source != Source::Patch)
            add(old.data(), old.size());
        else
            RebuildMember(read, memberSize, old.data(), old.size(), uint64_t(e.size), name, add);
    }
    rebuilt.Drain();
    const int64_t made = int64_t(rebuilt.made());
    if (made != e.size || rebuilt.Final() != e.digest)
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: it does not rebuild " + Shown(e.path) + " as it was made (" +
                         std::to_string(made) + " bytes, XXH3-128 " + HexOf(rebuilt.Final()) + ", the manifest says " +
                         std::to_string(e.size) + " bytes, " + HexOf(e.digest) + ")");
}

std::string AbsoluteOrSelf(const std::string& path)
{
    return os::RealPath(path).value_or(path);
}

// Every old file the patch reads, checked (size and digest) on every core;
// the first problem in path order is thrown.
void CheckOldFiles(const Manifest& m, const std::string& oldRoot)
{
    std::map<std::string, const ManifestEntry*> reads;
    for (const ManifestEntry& e : m.entries)
        if (e.kind == EntryKind::File && e.source != Source::Whole)
            reads.emplace(e.oldPath, &e);
    std::vector<const ManifestEntry*> list;
    for (const auto& [path, e] : reads)
        list.push_back(e);
    std::vector<std::exception_ptr> problems(list.size());
    OnEveryCore(list.size(), [&](std::size_t i) {
        try {
            CheckOldFile(oldRoot, list[i]->oldPath, list[i]->oldSize, list[i]->oldDigest);
        } catch (const PatchError&) {
            problems[i] = std::current_exception();
        }
    });
    // Every file that is not right is named, not only the first.
    std::exception_ptr first;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (!problems[i])
            continue;
        if (!first)
            first = problems[i];
        else
            others.push_back(Shown(list[i]->oldPath));
    }
    if (!first)
        return;
    if (others.empty())
        std::rethrow_exception(first);
    try {
        std::rethrow_exception(first);
    } catch (const PatchError& e) {
        std::string more;
        for (std::size_t i = 0; i < others.size() && i < 10; ++i)
            more += (i > 0 ? ", " : "") + others[i];
        if (others.size() > 10)
            more += ", ...";
        throw PatchError(e.kind(), std::string(e.what()) + "; and " + std::to_string(others.size()) +
                                       " more files of " + Shown(oldRoot) + " are not what the patch needs: " + more);
    }
}

} // namespace quorvel
