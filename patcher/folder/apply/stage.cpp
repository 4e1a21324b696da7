// The apply's new files built in its work folder before any change to the tree.
#include "folder/apply/stage.h"

#include "folder/apply/steps.h"
#include "folder/oldtree.h"

#include "base/digest.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/interruption.h"
#include "base/jobpool.h"
#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>

namespace quorvel::apply {

namespace {

// A staged file, written anew over what a killed run left there.
void WriteStaged(const std::string& path, uint32_t mode, const std::function<void(int)>& produce, bool flush = true)
{
    os::RemoveFile(path);
    if (!WriteNewFile(path, mode, produce, flush))
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(path)) + ": " + ErrnoText(EEXIST));
}

// The journal's files to build, and those that are a second
// name of another, with what building each costs.
struct Staging {
    std::map<std::string, const ManifestEntry*> byPath;
    std::vector<std::size_t> order, linked;
    std::map<std::string, std::size_t> fileStep;
    std::vector<int64_t> cost;
    int64_t total = 0;

    const ManifestEntry& EntryOf(const Journal& journal, std::size_t step) const
    {
        return *byPath.at(journal.steps[step].path);
    }
};

Staging StagingOf(const Manifest& m, const Journal& journal)
{
    Staging s;
    for (const ManifestEntry& e : m.entries)
        s.byPath[e.path] = &e;
    s.cost.resize(journal.steps.size());
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        if (journal.steps[i].kind != Step::File)
            continue;
        const ManifestEntry& e = s.EntryOf(journal, i);
        s.fileStep[e.path] = i;
        if (!e.linkedTo.empty()) {
            s.linked.push_back(i);
            continue;
        }
        s.cost[i] = e.size + (e.source == Source::Patch ? e.oldSize + e.size : 0);
        s.total += e.size;
        s.order.push_back(i);
    }
    return s;
}

// A staged file made from the patch (and the old tree), its bytes counted as they go.
void WriteStagedFile(const ManifestEntry& e, const std::string& oldRoot, FolderArchive& patch,
                     const std::string& staged, const std::atomic<bool>& stopping, std::atomic<int64_t>& done)
{
    WriteStaged(
        staged, e.mode,
        [&](int fd) {
            Produce(e, oldRoot, patch, [&](const uint8_t* data, std::size_t n) {
                if (stopping)
                    throw PatchError("stopped");
                if (!WriteAll(fd, data, n))
                    throw PatchError(ErrorKind::Output, "Cannot write " + Shown(staged) + ": " + ErrnoText(errno));
                done += int64_t(n);
            });
        },
        false);
}

// A file staged before an interruption is taken only when all of it is what
// the manifest says: kind, owner, mode, size and bytes.
bool StagedWhole(const std::string& staged, const ManifestEntry& e)
{
    os::Info there;
    int64_t size = 0;
    return Exists(staged, &there) && there.file() && there.owner == os::UserId() &&
           (there.mode & 07777) == e.mode && int64_t(there.size) == e.size &&
           DigestOfFile(staged, size) == e.digest && size == e.size;
}

// Hard links last: a second name of the first file's inode, staged or
// (in place, unchanged) in the tree. Where the file system has none, a copy.
// The first file is opened once and linked by its descriptor: the apply's
// own staged file, or the tree's reached through real folders only and
// holding what the manifest says, never whatever a name points to later.
void StageLinks(const Staging& s, const Journal& journal, const std::string& oldRoot, const std::string& work,
                FolderArchive& patch, ItemsDone& items)
{
    const std::string root = FolderOf(work);
    const std::atomic<bool> stopping{false};
    std::atomic<int64_t> written{0};
    for (const std::size_t i : s.linked) {
        const ManifestEntry& e = s.EntryOf(journal, i);
        const auto first = s.fileStep.find(e.linkedTo);
        const bool ownStaged = first != s.fileStep.end();
        const ScopedFd source(ownStaged ? os::OpenForReading(Staged(work, first->second), os::kNoFollow)
                                        : OpenInTree(root, e.linkedTo));
        os::Info a, b;
        const bool usable = source.ok() && os::InfoOf(source.get(), a) && a.file() &&
                            int64_t(a.size) == e.size &&
                            (ownStaged ? a.owner == os::UserId() : HoldsDigest(source.get(), e.size, e.digest));
        if (!usable)
            throw PatchError(ErrorKind::Changed, Shown(Join(root, e.linkedTo)) + " changed while the apply staged (" +
                             Shown(Join(root, e.path)) + " is a second name of it): nothing was changed; run the "
                             "apply again");
        const std::string staged = Staged(work, i);
        if (Exists(staged, &b) && a.device == b.device && a.inode == b.inode)
            continue;
        os::RemoveFile(staged);
        if (!os::LinkOpenFile(source.get(), staged) ||
            !Exists(staged, &b) || b.device != a.device || b.inode != a.inode)
            WriteStagedFile(e, oldRoot, patch, staged, stopping, written);
        InterruptionPoint("staged", items.Finished());
    }
}

} // namespace

// Builds every new file of the journal's steps in `work`, flushed, on every
// core; a file staged whole before an interruption is taken as it is.
void Stage(const Manifest& m, const Journal& journal, const std::string& oldRoot, const std::string& work,
           FolderArchive& patch, const Progress& onprogress, const ItemProgress& onitem)
{
    const Staging s = StagingOf(m, journal);
    // Bytes as they are written, so that a file of many GiB moves the bar too.
    std::atomic<int64_t> done{0};
    std::atomic<bool> stopping{false};
    ItemsDone items(s.order.size());
    RunLargestFirst(s.order, s.cost, [&](std::size_t i) {
        const ManifestEntry& e = s.EntryOf(journal, i);
        items.Began(e.path);
        const std::string staged = Staged(work, i);
        if (StagedWhole(staged, e))
            done += e.size;
        else
            WriteStagedFile(e, oldRoot, patch, staged, stopping, done);
        InterruptionPoint("staged", items.Finished());
    }, [&] {
        // Progress (and a stop) on the caller's thread only.
        if (onprogress)
            onprogress(s.total > 0 ? double(done) / double(s.total) : 1.0);
        items.Tell(onitem);
    }, &stopping);
    StageLinks(s, journal, oldRoot, work, patch, items);
    items.TellAllDone(onitem);
    // All staged files on the disk at once, before the journal may say
    // "committing"; a re-run after a power cut checks each one anyway.
    SyncFileSystem(work);
}

} // namespace quorvel::apply
