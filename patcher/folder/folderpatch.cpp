#include "folder/folderpatch.h"
#include "zip/crc32.h"

#include "folder/folderapply.h"
#include "folder/make/partrecord.h"
#include "folder/make/treescan.h"
#include "folder/oldtree.h"

#include "zip/deflater.h"
#include "zip/zipwriter.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/jobpool.h"
#include "base/platform.h"
#include "base/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace quorvel {

using namespace parts;
using namespace scan;

namespace {

// Below this a file goes whole rather than through a similarity search.
constexpr int64_t kSimilarityFloor = 8192;

} // namespace

std::string Absolute(const std::string& path)
{
    const auto real = os::RealPath(path);
    if (!real)
        throw PatchError("Cannot find " + Shown(path) + ": " + ErrnoText(errno));
    return *real;
}

// The patch kind as plans, parts and the cache name it; nothing for the
// single-file kind, so that its plans and parts stay as they were.
std::string FormatWord(PatchFormat format)
{
    switch (format) {
    case PatchFormat::Tpf0: return "";
    case PatchFormat::Diff: return " diff";
    case PatchFormat::Default: break;
    }
    return " smallest";
}

void MakeCacheFolder(const std::string& cache)
{
    if (cache.empty())
        return;
    if (!os::MakeFolder(cache, 0777) && errno != EEXIST)
        throw PatchError("Cannot make the cache folder " + Shown(cache) + ": " + ErrnoText(errno));
    CheckOwnedByUser(cache, "cache folder");
}

std::string PartName(int32_t id) { return std::to_string(id) + ".part"; }

namespace {

// The old tree by path and by content, and the new tree's kinds and files by path.
struct TreeIndex {
    TreeIndex(const std::vector<TreeEntry>& old, const std::vector<TreeEntry>& neu)
    {
        for (const TreeEntry& e : old) {
            byPath[e.path] = &e;
            if (e.kind == EntryKind::File)
                byContent.emplace(std::pair{e.size, e.digest}, e.path);
        }
        for (const TreeEntry& e : neu) {
            newKinds[e.path] = e.kind;
            if (e.kind == EntryKind::File)
                newFiles.insert(e.path);
        }
    }
    std::map<std::string, const TreeEntry*> byPath;
    std::map<std::pair<int64_t, Digest>, std::string> byContent; // the first path in order
    std::map<std::string, EntryKind> newKinds;
    std::set<std::string> newFiles;
};

// The old file each new file most resembles, for new files that need data
// and have no old file at their path, among the old files whose path the
// new tree no longer has as a file: new path -> old path.
std::map<std::string, std::string> SimilarFiles(const Plan& plan, const std::vector<TreeEntry>& old,
                                                const std::vector<TreeEntry>& neu, const TreeIndex& index)
{
    std::vector<const TreeEntry*> seekers, spares;
    for (const TreeEntry& e : neu) {
        if (e.kind != EntryKind::File || index.byContent.count({e.size, e.digest}) != 0 || e.size < kSimilarityFloor)
            continue;
        const auto same = index.byPath.find(e.path);
        if (same == index.byPath.end() || same->second->kind != EntryKind::File)
            seekers.push_back(&e);
    }
    for (const TreeEntry& e : old)
        if (e.kind == EntryKind::File && e.size >= kSimilarityFloor / 2 && index.newFiles.count(e.path) == 0)
            spares.push_back(&e);
    std::map<std::string, std::string> similar; // new path -> old path
    if (!seekers.empty() && !spares.empty()) {
        std::vector<std::vector<uint64_t>> seekerSketch(seekers.size()), spareSketch(spares.size());
        OnEveryCore(seekers.size() + spares.size(), [&](std::size_t i) {
            if (i < seekers.size())
                seekerSketch[i] = Sketch(Join(plan.newRoot, seekers[i]->path));
            else
                spareSketch[i - seekers.size()] = Sketch(Join(plan.oldRoot, spares[i - seekers.size()]->path));
        });
        for (std::size_t i = 0; i < seekers.size(); ++i) {
            std::size_t best = 0, bestShared = 0;
            for (std::size_t j = 0; j < spares.size(); ++j) {
                const std::size_t shared = Shared(seekerSketch[i], spareSketch[j]);
                // Ties go to the same file name, then to the first in order.
                const bool better = shared > bestShared ||
                                    (shared == bestShared && shared > 0 &&
                                     Basename(spares[j]->path) == Basename(seekers[i]->path) &&
                                     Basename(spares[best]->path) != Basename(seekers[i]->path));
                if (better)
                    best = j, bestShared = shared;
            }
            const std::size_t smaller = std::min(seekerSketch[i].size(), spareSketch[best].size());
            if (bestShared >= 2 && bestShared * 8 >= smaller)
                similar[seekers[i]->path] = spares[best]->path;
        }
    }

    return similar;
}

// Each new tree entry as the manifest gives it: kept, copied from another
// old path, or a member (patched from its old or a similar file, or whole),
// one member per content; second names of a file linked to its first.
void DraftEntries(Plan& plan, const std::vector<TreeEntry>& neu, const TreeIndex& index,
                  const std::map<std::string, std::string>& similar)
{
    std::map<std::pair<int64_t, Digest>, int32_t> jobOfContent;
    std::map<std::pair<dev_t, ino_t>, std::string> firstName; // hard links: the first path of each file
    for (const TreeEntry& e : neu) {
        ManifestEntry m;
        m.kind = e.kind;
        m.path = e.path;
        m.mode = e.mode;
        m.target = e.target;
        m.size = e.size;
        m.digest = e.digest;
        if (e.kind == EntryKind::File) {
            const auto same = index.byPath.find(e.path);
            const auto content = index.byContent.find({e.size, e.digest});
            if (same != index.byPath.end() && same->second->kind == EntryKind::File && same->second->size == e.size &&
                same->second->digest == e.digest) {
                m.source = Source::Keep;
                m.oldPath = e.path;
            } else if (content != index.byContent.end()) {
                m.source = Source::Copy;
                m.oldPath = content->second;
            } else {
                const auto known = jobOfContent.find({e.size, e.digest});
                int32_t id;
                if (known != jobOfContent.end()) {
                    id = known->second;
                } else {
                    PlanJob job;
                    job.id = id = int32_t(plan.members.size());
                    job.newPath = e.path;
                    job.newSize = e.size;
                    job.newDigest = e.digest;
                    const TreeEntry* from = nullptr;
                    if (same != index.byPath.end() && same->second->kind == EntryKind::File)
                        from = same->second;
                    else if (const auto s = similar.find(e.path); s != similar.end())
                        from = index.byPath.at(s->second);
                    if (from != nullptr) {
                        job.hasOld = true;
                        job.oldPath = from->path;
                        job.oldSize = from->size;
                        job.oldDigest = from->digest;
                    }
                    plan.members.push_back(job);
                    jobOfContent[{e.size, e.digest}] = id;
                }
                const PlanJob& job = plan.members[size_t(id)];
                m.member = id;
                m.source = job.hasOld ? Source::Patch : Source::Whole;
                m.oldPath = job.oldPath;
                m.oldSize = job.oldSize;
                m.oldDigest = job.oldDigest;
            }
            if (m.source == Source::Copy || m.source == Source::Keep) {
                m.oldSize = e.size;
                m.oldDigest = e.digest;
            }
            if (e.shared) {
                const auto [first, isNew] = firstName.emplace(std::pair{e.device, e.inode}, e.path);
                if (!isNew)
                    m.linkedTo = first->second;
            }
            // The old file here goes unread: the apply is told what it was.
            if (same != index.byPath.end() && same->second->kind == EntryKind::File && m.oldPath != e.path) {
                m.replaces = true;
                m.replacedSize = same->second->size;
                m.replacedDigest = same->second->digest;
            }
        }
        plan.draft.entries.push_back(std::move(m));
    }
}

// The old entries the new tree has not, or has as another kind: deepest first.
void DraftRemovals(Plan& plan, const std::vector<TreeEntry>& old, const std::map<std::string, EntryKind>& newKinds)
{
    for (const TreeEntry& e : old) {
        const auto now = newKinds.find(e.path);
        if (now == newKinds.end() || now->second != e.kind)
            plan.draft.removals.push_back({e.kind, e.path, e.kind == EntryKind::File, e.size, e.digest});
    }
    std::stable_sort(plan.draft.removals.begin(), plan.draft.removals.end(), [](const Removal& a, const Removal& b) {
        const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
        return depth(a.path) > depth(b.path);
    });
}

// Jobs: a large file alone, small ones together up to about jobSize, each
// a run of members in order, so that join reads the parts one by one.
void GatherJobs(Plan& plan)
{
    const FolderOptions& options = plan.options;
    std::vector<int32_t> current;
    int64_t gathered = 0;
    const auto close = [&] {
        if (!current.empty())
            plan.jobs.push_back(current);
        current.clear();
        gathered = 0;
    };
    for (const PlanJob& m : plan.members)
        if (IsLarge(m) && options.format == PatchFormat::Tpf0)
            throw PatchError(ErrorKind::Input, "File " + Shown(Join(plan.newRoot, m.newPath)) +
                             " is too large for the single-file format (--format tpf0): it has " +
                             std::to_string(std::max(m.newSize, m.oldSize)) +
                             " bytes, where it describes at most " + std::to_string(kMaxFileSize) +
                             "; leave out --format to use the diff kind");
    for (const PlanJob& m : plan.members) {
        const int64_t cost = m.newSize + m.oldSize;
        if (cost >= options.jobSize || IsLarge(m)) {
            close();
            plan.jobs.push_back({m.id});
            continue;
        }
        current.push_back(m.id);
        gathered += cost;
        if (gathered >= options.jobSize || current.size() >= 256)
            close();
    }
    close();
}

} // namespace

Plan MakePlan(const std::string& oldDir, const std::string& newDir, const FolderOptions& options,
              const Progress& onprogress)
{
    Plan plan;
    plan.options = options;
    plan.oldRoot = Absolute(oldDir);
    plan.newRoot = Absolute(newDir);
    if (plan.oldRoot == plan.newRoot)
        throw PatchError("The old and the new folder are the same folder, " + Shown(oldDir));
    std::atomic<int64_t> done{0};
    std::vector<std::string> oldSkipped; // never read, never touched: nothing to say
    const std::vector<TreeEntry> old = ScanTree(plan.oldRoot, done, oldSkipped);
    const std::vector<TreeEntry> neu = ScanTree(plan.newRoot, done, plan.skipped);
    if (onprogress)
        onprogress(0.5);

    const TreeIndex index(old, neu);
    const std::map<std::string, std::string> similar = SimilarFiles(plan, old, neu, index);
    DraftEntries(plan, neu, index, similar);
    // Folders first (parents before children, as the walk gave them), then links and files.
    std::stable_sort(plan.draft.entries.begin(), plan.draft.entries.end(),
                     [](const ManifestEntry& a, const ManifestEntry& b) {
                         return (a.kind == EntryKind::Folder) > (b.kind == EntryKind::Folder);
                     });
    DraftRemovals(plan, old, index.newKinds);
    plan.draft.members = int32_t(plan.members.size());
    GatherJobs(plan);
    plan.pieces.assign(plan.jobs.size(), JobPiece{});
    for (const ManifestEntry& e : plan.draft.entries)
        if (!SafeRelativePath(e.path))
            throw PatchError(Shown(Join(plan.newRoot, e.path)) + " has a name a folder patch cannot carry");
    plan.id = PlanId(plan);
    return plan;
}

bool IsLarge(const PlanJob& member)
{
    return member.hasOld && (member.newSize > kMaxFileSize || member.oldSize > kMaxFileSize);
}

void CutLargeMembers(Plan& plan)
{
    std::vector<std::vector<int32_t>> jobs;
    std::vector<JobPiece> pieces;
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        const std::vector<int32_t>& members = plan.jobs[job];
        const PlanJob& first = plan.members.at(std::size_t(members.front()));
        const uint64_t count = (uint64_t(first.newSize) + kPieceBytes - 1) / kPieceBytes;
        if (members.size() != 1 || !IsLarge(first) || count < 2) {
            jobs.push_back(members);
            pieces.push_back(plan.pieces.at(job));
            continue;
        }
        for (uint64_t p = 0; p < count; ++p) {
            jobs.push_back(members);
            pieces.push_back({uint32_t(p), uint32_t(count)});
        }
    }
    plan.jobs = std::move(jobs);
    plan.pieces = std::move(pieces);
    plan.id.clear();
    plan.id = PlanId(plan);
}

std::string PlanId(const Plan& plan)
{
    if (!plan.id.empty())
        return plan.id;
    // Of what the archive depends on, never of where the trees lie.
    std::string text = EncodeManifest(plan.draft, ManifestUse::Plan);
    text += std::to_string(plan.options.best) + " " + std::to_string(plan.options.bufferSize) + " " +
            std::to_string(plan.options.scanSpeed) + FormatWord(plan.options.format);
    // Appended piece by piece: g++ 12 warns falsely about "literal" + string temporaries here.
    for (const PlanJob& j : plan.members)
        text.append("\n").append(std::to_string(j.id)).append(" ").append(EscapeName(j.newPath)).append(" ").append(
            j.hasOld ? EscapeName(j.oldPath) : "-");
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        text.append("\njob ").append(std::to_string(plan.jobs[job].front())).append(" ").append(
            std::to_string(plan.jobs[job].size()));
        if (plan.pieces.at(job).count > 1)
            text.append(" piece ").append(std::to_string(plan.pieces[job].index)).append(" ").append(
                std::to_string(plan.pieces[job].count));
    }
    return HexOf(DigestOf(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

// What the parts hold, read before the join writes.
struct PartsRead {
    std::vector<PartHead> heads;                                     // each member's whole
    std::vector<std::vector<std::pair<PartHead, int64_t>>> records; // each job's, and where each stands
};

// Every part of the plan read and checked, before anything is written: a
// missing or foreign one is named. Each member's whole head (its pieces'
// sizes summed and CRC-32s combined), and each job's records where they
// stand in its part; `promised`: the records are held to what the plan
// promises too.
PartsRead ReadEveryPart(const Plan& plan, const std::function<std::string(int32_t)>& partPath,
                        const std::function<ScopedFd(int32_t)>& open, bool promised)
{
    const std::string planId = PlanId(plan);
    PartsRead read;
    std::vector<PartHead>& heads = read.heads;
    auto& records = read.records;
    heads.resize(plan.members.size());
    records.resize(plan.jobs.size());
    std::vector<std::string> missing;
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        const std::string path = partPath(int32_t(job));
        ScopedFd fd = open(int32_t(job));
        if (!fd.ok()) {
            missing.push_back(Shown(path));
            continue;
        }
        const auto st = os::InfoOf(fd.get());
        if (!st)
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path) + ": " + ErrnoText(errno));
        if (!st->file())
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path) + ": it is not a regular file");
        int64_t at = 0;
        for (const int32_t member : plan.jobs[job]) {
            const auto head = ReadHead(fd.get(), at);
            if (!head)
                throw PatchError(ErrorKind::Damaged, Shown(path) + " is not a part of a folder patch, or it is cut short");
            const JobPiece& piece = plan.pieces.at(job);
            if (head->planId != planId || head->id != member || head->piece.index != piece.index ||
                head->piece.count != piece.count)
                throw PatchError(ErrorKind::Damaged, Shown(path) + " belongs to another plan or job (plan " + head->planId + ", member " +
                                 std::to_string(head->id) + "; this is plan " + planId + ", job " +
                                 std::to_string(job) + ")");
            if (head->size > uint64_t(kMaxTreeFileSize) * 2 || uint64_t(at) + head->headerSize + head->compressedSize >
                                                            st->size)
                throw PatchError(ErrorKind::Damaged, Shown(path) + " is damaged: it is shorter than its records say");
            // Parts from files (jobs elsewhere, the cache) are held to what the plan promises too.
            CheckRecord(plan, member, fd.get(), at + int64_t(head->headerSize), *head, path, promised);
            PartHead& whole = heads[size_t(member)];
            if (head->piece.index == 0) {
                whole = *head;
            } else {
                whole.crc = Crc32Joined(whole.crc, head->crc, head->size);
                whole.size += head->size;
                whole.compressedSize += head->compressedSize;
            }
            records[job].push_back({*head, at});
            at += int64_t(head->headerSize + head->compressedSize);
        }
        if (uint64_t(at) != st->size)
            throw PatchError(ErrorKind::Damaged, Shown(path) + " is damaged: it holds more than its records");
    }
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
            list += (i == 0 ? "" : ", ") + missing[i];
        throw PatchError(ErrorKind::Input, std::to_string(missing.size()) + " of " + std::to_string(plan.jobs.size()) +
                         " parts are missing: " + list + (missing.size() > 10 ? ", ..." : ""));
    }
    return read;
}

// The plan's manifest as the parts made it: a member made whole is said so.
Manifest JoinedManifest(const Plan& plan, const std::vector<PartHead>& heads)
{
    Manifest manifest = plan.draft;
    for (ManifestEntry& e : manifest.entries)
        if (e.member >= 0 && heads[size_t(e.member)].whole) {
            if (e.source == Source::Patch && e.oldPath == e.path) {
                e.replaces = true;
                e.replacedSize = e.oldSize;
                e.replacedDigest = e.oldDigest;
            }
            e.source = Source::Whole;
            e.oldPath.clear();
            e.oldSize = 0;
            e.oldDigest = {};
        }
    return manifest;
}

} // namespace

void JoinParts(const Plan& plan, const std::function<std::string(int32_t)>& partPath, const std::string& patchFile,
               const Progress& onprogress, const std::function<int(int32_t)>& openPart)
{
    const std::string shown = Shown(patchFile);
    const std::string refusal = "Cannot write the patch archive " + shown;
    CheckTargetName(patchFile, refusal);
    const std::string target = ResolveTarget(patchFile, refusal);
    const std::function<ScopedFd(int32_t)> open = [&](int32_t job) {
        return ScopedFd(openPart ? openPart(job)
                                 : os::OpenForReading(partPath(job), os::kNoFollow | os::kNoBlock));
    };
    const PartsRead read = ReadEveryPart(plan, partPath, open, !openPart);
    const std::vector<PartHead>& heads = read.heads;
    const Manifest manifest = JoinedManifest(plan, heads);
    const std::string text = EncodeManifest(manifest);

    ReplacingFile out(target, shown);
    ZipWriter zip([&](const uint8_t* d, std::size_t n) { out.Write(d, n); });
    ScopedFd plain(OpenUnnamedFile(FolderOf(target)));
    ScopedFd packed(OpenUnnamedFile(FolderOf(target)));
    if (!plain.ok() || !packed.ok() || !WriteAll(plain.get(), text.data(), text.size()))
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown) + ": " + ErrnoText(errno));
    const DeflateResult m = DeflateInto(plain.get(), packed.get(), plan.options.best ? kBestLevel : kArchiveLevel);
    const auto copy = [&](int fd, int64_t from, uint64_t size) {
        CopyPart(fd, from, size, [&](const uint8_t* d, std::size_t n) { zip.Data(d, n); });
    };
    const auto entry = [](std::string name, const PartHead& h) {
        ZipMember member;
        member.name = std::move(name);
        member.method = h.stored ? 0 : 8;
        member.crc = h.crc;
        member.size = h.size;
        member.compressedSize = h.compressedSize;
        return member;
    };
    zip.Begin(entry(kManifestMember, HeadOf(0, false, m)));
    copy(packed.get(), 0, m.compressedSize);
    uint64_t total = 0, done = 0;
    for (const PartHead& h : heads)
        total += h.compressedSize;
    // Members in order, which is the jobs' order: one part open at a time.
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        ScopedFd fd = open(int32_t(job));
        if (!fd.ok())
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(partPath(int32_t(job))) + ": " + ErrnoText(errno));
        for (const auto& [h, at] : read.records[job]) {
            // A piece after the first goes on with the member its first began.
            if (h.piece.index == 0)
                zip.Begin(entry(MemberName(h.id), heads[size_t(h.id)]));
            copy(fd.get(), at + int64_t(h.headerSize), h.compressedSize);
            done += h.compressedSize;
        }
        if (onprogress)
            onprogress(total > 0 ? double(done) / double(total) : 1.0);
    }
    zip.Finish();
    out.Commit(MaskedMode(0666));
}

std::string SkippedMessage(const std::string& newDir, const std::vector<std::string>& skipped)
{
    if (skipped.empty())
        return "";
    std::string list;
    for (std::size_t i = 0; i < skipped.size() && i < 10; ++i)
        list += (i == 0 ? "" : ", ") + skipped[i];
    return std::to_string(skipped.size()) + (skipped.size() == 1 ? " entry of " : " entries of ") + Shown(newDir) +
           (skipped.size() == 1 ? " was" : " were") +
           " left out, as a folder patch carries only files, links and folders: " + list +
           (skipped.size() > 10 ? ", ..." : "");
}

namespace {

// Each job's part made into an unnamed file of `folder`, on every core, a
// few pairs in memory at a time, largest first; progress by the bytes of
// old and new files done, the shares of the jobs still running too (a file
// of many GiB moves the bar).
std::vector<ScopedFd> MakeParts(const Plan& plan, const std::string& folder, const std::string& patchFile,
                                const Progress& onprogress, const ItemProgress& onitem)
{
    std::vector<std::size_t> jobs;
    std::vector<int64_t> costs(plan.jobs.size());
    int64_t total = 0;
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        for (const int32_t m : plan.jobs[job])
            costs[job] += plan.members[size_t(m)].newSize + plan.members[size_t(m)].oldSize;
        jobs.push_back(job);
        total += costs[job];
    }
    std::vector<ScopedFd> parts(plan.jobs.size());
    std::atomic<int64_t> finished{0}, running{0};
    std::vector<std::atomic<int64_t>> share(plan.jobs.size());
    std::atomic<bool> stop{false};
    ItemsDone items(plan.members.size());
    const auto job = [&](std::size_t id) {
        items.Began(plan.members[size_t(plan.jobs[id].front())].newPath);
        ScopedFd part(OpenUnnamedFile(folder));
        if (!part.ok())
            throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(patchFile)) + ": " + ErrnoText(errno));
        WritePart(
            plan, int32_t(id), plan.oldRoot, plan.newRoot, folder, part.get(), "",
            [&](double f) {
                if (stop)
                    throw PatchError("stopped");
                const int64_t now = int64_t(std::clamp(f, 0.0, 1.0) * double(costs[id]));
                const int64_t before = share[id].exchange(std::max(now, share[id].load()));
                if (now > before)
                    running += now - before;
            },
            [&] { items.Finished(); });
        parts[id] = std::move(part);
        running -= share[id];
        finished += costs[id];
    };
    const auto tick = [&] {
        if (onprogress)
            onprogress(total > 0 ? double(finished + running) / double(total) : 1.0);
        items.Tell(onitem);
    };
    RunLargestFirst(jobs, costs, job, tick, &stop);
    items.TellAllDone(onitem);
    return parts;
}

} // namespace

void MakeFolderPatch(const std::string& oldDir, const std::string& newDir, const std::string& patchFile,
                     const FolderOptions& options, const Progress& onprogress, const Progress& onpackprogress,
                     const std::function<void(const std::string&)>& onmessage, const ItemProgress& onitem)
{
    const std::string refusal = "Cannot write the patch archive " + Shown(patchFile);
    CheckTargetName(patchFile, refusal);
    const std::string target = ResolveTarget(patchFile, refusal);
    // The making's progress: the scan is its first tenth, the parts the rest; the join is the packing.
    const Plan plan = MakePlan(oldDir, newDir, options, Within(onprogress, {0, 0.1}));
    if (!plan.skipped.empty() && onmessage)
        onmessage(SkippedMessage(newDir, plan.skipped));
    // A patch inside either tree would patch itself.
    const std::string where = Absolute(FolderOf(target));
    for (const std::string& root : {plan.oldRoot, plan.newRoot})
        if (where == root || where.rfind(root + "/", 0) == 0)
            throw PatchError(ErrorKind::Output, refusal + ": it lies inside the folder " + Shown(root));
    // One unnamed file a job until the join: let the process hold as many as it may.
    os::AllowManyOpenFiles();
    const std::vector<ScopedFd> parts = MakeParts(plan, FolderOf(target), patchFile, Within(onprogress, {0.1, 1}), onitem);
    JoinParts(
        plan, [&](int32_t id) { return "part " + std::to_string(id); }, patchFile, onpackprogress,
        [&](int32_t id) { return os::Duplicate(parts[size_t(id)].get()); });
}

} // namespace quorvel
