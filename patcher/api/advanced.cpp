// The advanced header's functions over the floors: the generator's
// listing of a patch, plan/jobs/join over a plan folder, and keys.
#include "api/generator.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/scratchnames.h"
#include "file/diffpatch.h"
#include "folder/folderapply.h"
#include "folder/folderpatch.h"
#include "stream/patchstream.h"
#include "trust/patchtrust.h"
#include "trust/signature.h"
#include "zip/archive.h"

#include <quorvel/advanced.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace quorvel {

namespace {

// Printed lines gathered, a line ending at each newline.
class Lines {
public:
    // Text may come in pieces: what follows the last newline waits in partial_ for the next call,
    // so "a" and then "b\n" make the one line "ab".
    void Add(const std::string& text)
    {
        for (char c : text) {
            if (c != '\n') {
                partial_ += c;
                continue;
            }
            lines_.push_back(std::move(partial_));
            // A moved-from string has no specified content, so it is emptied before the next line
            // gathers in it.
            partial_.clear();
        }
    }
    // Adds an unfinished last line and moves the list out, so it is called once, when the listing
    // is complete.
    std::vector<std::string> Take()
    {
        if (!partial_.empty())
            lines_.push_back(std::move(partial_));
        return std::move(lines_);
    }

private:
    std::vector<std::string> lines_;
    std::string partial_;
};

// A file's size, -1 when it cannot be said (as the standard library's file_size says).
int64_t SizeOf(const std::string& path)
{
    const auto st = os::InfoFollowing(path);
    return st ? int64_t(st->size) : -1;
}

// Formats twice, first to measure and then to write, so a line can have any length. The attribute
// lets the compiler check the arguments against the format, which is why callers cast to the exact
// types.
[[gnu::format(gnu_printf, 2, 3)]] void Say(Lines& out, const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up its argument list, so the second call needs a copy taken before
    // it.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A format that fails gives a negative size and so an empty text. The extra byte in the second
    // call is the terminating null, which falls on the string's own.
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    out.Add(text);
}

void PrintSignature(Lines& out, const std::string& path, const std::string& signer)
{
    // The time a receiver compares with the release it expects (a replayed older patch is validly signed too).
    const auto when = SignedTimeOf(path);
    // Empty when no time can be read, so the line simply ends after the key ID.
    const std::string on = when ? " on " + *when : "";
    // Three cases: a signer that the check returned, a signature that only names its key, and no
    // signature. In the second the ID is just what the signature says of itself, and the line says
    // so.
    if (!signer.empty())
        Say(out, "signature:     signed by key ID %s%s (checked)\n", signer.c_str(), on.c_str());
    else if (const auto named = SignerOf(path))
        Say(out, "signature:     %s names key ID %s%s (not checked: no --public-key)\n",
                    Shown(SignatureName(path)).c_str(), named->c_str(), on.c_str());
    else
        Say(out, "signature:     none\n");
}

// What a folder patch does, with the paths.
void FolderInfo(Lines& out, const OpenedFile& patch, const std::string& signer)
{
    const std::string& path = patch.path();
    const FolderFacts facts = ReadFolderFacts(patch, true);
    const Manifest& m = facts.manifest;
    std::vector<std::string> kept, moved, changed, added, folders, links, removed;
    std::set<std::string> removedPaths;
    // Gathered before the entries are walked, so that a whole file can be looked up among the
    // removals when its name is written.
    for (const Removal& r : m.removals)
        removedPaths.insert(r.path);
    int64_t bytes = 0, files = 0;
    for (const ManifestEntry& e : m.entries) {
        const std::string name =
            Shown(e.path) + (e.linkedTo.empty() ? "" : " (a hard link of " + Shown(e.linkedTo) + ")");
        // Folders and links leave the loop here, so they add nothing to the counts of files and
        // bytes.
        if (e.kind == EntryKind::Folder) {
            folders.push_back(name);
            continue;
        }
        if (e.kind == EntryKind::Link) {
            links.push_back(name + " -> " + Shown(e.target));
            continue;
        }
        // A hard link is counted as a file of its own, with its full size.
        ++files;
        bytes += e.size;
        switch (ChangeOf(e)) {
        case FileChange::Kept: kept.push_back(name); break;
        // A path that is both removed and brought whole had something else there before, hence
        // "replaced".
        case FileChange::Whole: added.push_back(name + (removedPaths.count(e.path) ? " (replaced)" : "")); break;
        case FileChange::Patched: changed.push_back(name); break;
        case FileChange::Moved:
            // A moved file whose source is the patch has new content as well as a new path.
            moved.push_back(name + " from " + Shown(e.oldPath) + (e.source == Source::Patch ? " (edited)" : ""));
            break;
        }
    }
    for (const Removal& r : m.removals)
        removed.push_back(Shown(r.path));
    Say(out, "patch:         %s, folder patch of %lld bytes (%d data members, %llu bytes stored)\n",
                Shown(path).c_str(), static_cast<long long>(SizeOf(path)), m.members,
                static_cast<unsigned long long>(facts.dataBytes));
    Say(out, "new tree:      %lld files of %lld bytes, %zu folders, %zu links\n", static_cast<long long>(files),
                static_cast<long long>(bytes), folders.size(), links.size());
    Say(out, "checks:        every old file read by size and XXH3-128, every new file by size and XXH3-128\n");
    PrintSignature(out, path, signer);
    // The label is padded to 14 columns and a space, which lines the counts up with the values of
    // the lines above.
    const auto list = [&out](const char* what, const std::vector<std::string>& names) {
        Say(out, "%-14s %zu\n", what, names.size());
        for (const std::string& n : names)
            Say(out, "  %s\n", n.c_str());
    };
    list("changed:", changed);
    list("moved:", moved);
    list("added:", added);
    list("removed:", removed);
    list("links:", links);
    // Kept files are only counted, since the listing is about what changes.
    Say(out, "%-14s %zu\n", "kept:", kept.size());
}

// What a patch of the diff kind holds.
void DiffInfo(Lines& out, const OpenedFile& patch, const std::string& signer)
{
    const std::string& path = patch.path();
    const DiffFacts f = ReadDiffFacts(patch);
    const auto size = static_cast<long long>(SizeOf(path));
    // The width of uint64_t's underlying type differs by platform, and %llu needs exactly this
    // one.
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    Say(out, "patch:         %s, ZIP archive of %lld bytes, diff kind", Shown(path).c_str(), size);
    // An empty new file would divide by zero. 500 bytes for a new file of 20000 print as 2.50%.
    // The line is ended by the newline that opens the next format.
    if (f.header.newSize > 0)
        Say(out, " (%.2f%% of the new file)", 100.0 * double(size) / double(f.header.newSize));
    Say(out, "\nstream:        %llu bytes in %llu blocks of %llu new bytes\n", count(f.streamSize),
                count(f.header.Blocks()), count(f.header.blockSize));
    Say(out, "old file:      %llu bytes\n", count(f.header.oldSize));
    Say(out, "literal bytes: %lld\n", static_cast<long long>(f.totals.literalBytes));
    Say(out, "old bytes:     %lld, each with its difference\n", static_cast<long long>(f.totals.addedBytes));
    Say(out, "new file:      %llu bytes\n", count(f.header.newSize));
    Say(out, "checks:        old file by size and XXH3-128 %s; new file by size and XXH3-128 %s\n",
                HexOf(f.digests.old).c_str(), HexOf(f.digests.neu).c_str());
    PrintSignature(out, path, signer);
}

} // namespace

std::vector<std::string> DescribePatch(const std::string& path, const std::vector<std::string>& publicKeys)
{
    const OpenedFile opened = OpenPatch(path, publicKeys);
    const std::string signer = CheckSigner(opened, publicKeys);
    Lines out;
    const PatchContent content = ContentOf(opened);
    if (content == PatchContent::Folder) {
        FolderInfo(out, opened, signer);
        return out.Take();
    }
    if (content == PatchContent::Diff) {
        DiffInfo(out, opened, signer);
        return out.Take();
    }
    PatchReader patch(opened, false); // a walk only: memory stays the reader's buffers
    const PatchTotals totals = patch.Walk({});
    const auto size = static_cast<long long>(SizeOf(path));
    const auto count = [](int64_t n) { return static_cast<long long>(n); };
    Say(out, "patch:         %s, %s of %lld bytes", Shown(path).c_str(),
                patch.Packed() ? "ZIP archive" : "bare stream", size);
    if (totals.newSize > 0)
        Say(out, " (%.2f%% of the new file)", 100.0 * double(size) / double(totals.newSize));
    Say(out, "\nstream:        %llu bytes\n", static_cast<unsigned long long>(patch.StreamSize()));
    // The checksum is a 32-bit sum: shown without a sign, as its bits are.
    Say(out, "old file:      %d bytes, checksum %u\n", patch.Header().oldSize, uint32_t(patch.Header().oldChecksum));
    Say(out, "records:       %lld (%lld copy, %lld literal)\n", count(totals.copyRecords + totals.literalRecords),
                count(totals.copyRecords), count(totals.literalRecords));
    Say(out, "literal bytes: %lld\n", count(totals.literalBytes));
    Say(out, "copied bytes:  %lld\n", count(totals.copiedBytes));
    Say(out, "new file:      %lld bytes\n", count(totals.newSize));
    if (const auto& digests = patch.Digests())
        Say(out, "checks:        old file by size, checksum and XXH3-128 %s; new file by size and XXH3-128 %s\n",
                    HexOf(digests->old).c_str(), HexOf(digests->neu).c_str());
    else
        Say(out, "checks:        old file by size and checksum only (the patch carries no digests)\n");
    PrintSignature(out, path, signer);
    return out.Take();
}

// Plans the work, stores it in planDir and reports how much is left to do. MakeJob and JoinPlan
// later read the plan back from that folder, so they can run in other processes.
PlanSummary WritePlan(const std::string& oldRoot, const std::string& newRoot, const std::string& planDir,
                      const PlanOptions& options, const std::string& program, const std::string& cache,
                      const Progress& onprogress)
{
    Plan plan = MakePlan(oldRoot, newRoot, options, onprogress);
    // Cutting changes the list of jobs, so it comes before the plan is written and before the jobs
    // are counted.
    CutLargeMembers(plan); // a file past 2 GiB becomes jobs of a GiB each
    WritePlanFolder(plan, planDir, program, cache);
    PlanSummary summary{plan.members.size(), plan.jobs.size(), 0, planDir + "/jobs.txt", SkippedMessage(newRoot, plan.skipped)};
    // A job whose part is already in the parts folder is not waiting: with 5 jobs and 2 parts
    // there, 3 are added. Only the presence of the part is looked at, not its content.
    for (std::size_t job = 0; job < plan.jobs.size(); ++job)
        summary.waiting += !os::InfoFollowing(planDir + "/" + kPartsFolder + "/" + PartName(int32_t(job)));
    return summary;
}

std::string MakeJob(const std::string& planDir, int32_t job, const std::string& oldRoot, const std::string& newRoot,
                    const std::string& cache)
{
    const Plan plan = ReadPlanFolder(planDir);
    // WritePlan and JoinPlan build the same path from the job's number, so the three must change
    // together.
    const std::string part = planDir + "/" + kPartsFolder + "/" + PartName(job);
    // An empty root falls back to the one the plan recorded; a given one serves where the trees
    // lie elsewhere.
    MakePart(plan, job, oldRoot.empty() ? plan.oldRoot : oldRoot, newRoot.empty() ? plan.newRoot : newRoot, part,
             cache, {});
    return part;
}

PlanRoots JoinPlan(const std::string& planDir, const std::string& patchFile, const Progress& onprogress)
{
    const Plan plan = ReadPlanFolder(planDir);
    // Parts are found by number in the plan folder, whoever made them.
    JoinParts(
        plan, [&](int32_t id) { return planDir + "/" + kPartsFolder + "/" + PartName(id); }, patchFile, onprogress);
    // The roots as the plan recorded them, not any that MakeJob was given in their place.
    return {plan.oldRoot, plan.newRoot};
}

PatchKind PatchKindOf(const std::string& path)
{
    try {
        const OpenedFile file(path);
        const PatchContent content = ContentOf(file);
        if (content == PatchContent::Folder)
            return PatchKind::Folder;
        if (content == PatchContent::Diff || IsTpf0Archive(file))
            return PatchKind::File;
        char magic[4] = {}; // a bare stream
        return os::ReadAt(file.fd(), magic, sizeof magic, 0) == 4 && std::memcmp(magic, "TPF0", 4) == 0 ? PatchKind::File
                                                                                                      : PatchKind::None;
    } catch (const PatchError&) {
        return PatchKind::None;
    }
}

struct Signer::Key {
    SecretKey key;
    // Null until Claim, then held until another claim replaces it or the signer goes.
    std::unique_ptr<NameLock> claim;
};

Signer::Signer(const std::string& secretKeyFile, const std::function<std::string()>& askPassword)
    : key_(new Key{LoadSecretKey(secretKeyFile, askPassword), nullptr})
{
}

// Defaulted here, below the definition of Key, because destroying or replacing what key_ holds
// needs the complete type.
Signer::~Signer() = default;
Signer::Signer(Signer&&) noexcept = default;
Signer& Signer::operator=(Signer&&) noexcept = default;

std::string Signer::Id() const { return key_->key.IdText(); }

void Signer::Claim(const std::string& patchFile)
{
    // The new lock is made before the assignment lets go of an earlier one, so when making it
    // throws, the earlier claim stands.
    key_->claim = std::make_unique<NameLock>(patchFile, "Cannot write " + Shown(patchFile));
}

// Uses only the key and does not ask whether the file was claimed.
void Signer::Sign(const std::string& patchFile, const std::string& oldName, const std::string& newName) const
{
    SignFile(patchFile, key_->key, TrustedCommentFor(patchFile, oldName, newName));
}

// Writes the applier and then the patch into one program. With an applier of 1000000 bytes the
// patch begins at byte 1000000, which is why the offsets inside it are moved afterwards.
void WriteSelfApplying(const std::string& applier, const std::string& patchFile, const std::string& program)
{
    const std::string refusal = "Cannot write " + Shown(program);
    // Refuses a bad target name before anything is opened or written.
    CheckTargetName(program, refusal);
    const OpenedFile front(applier), patch(patchFile);
    ReplacingFile out(ResolveTarget(program, refusal), Shown(program));
    // The order matters: the applier must come first for the result to run as a program. When a
    // copy stops with errno at 0, no read failed, and the file ended before the size it had when
    // opened.
    for (const OpenedFile* part : {&front, &patch})
        if (!CopyRange(part->fd(), 0, part->size(), [&](const uint8_t* data, std::size_t n) { out.Write(data, n); }))
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(part->path()) + ": " +
                                                   (errno ? ErrnoText(errno) : std::string("it shrank while it was read")));
    try {
        MoveOffsetsPastStub(out.fd(), front.size(), patch.size());
    } catch (const PatchError&) {
        // Too large for offsets of 32 bits: readers find the archive behind the program all the same.
    }
    // Comes last, once both parts and the offsets are written. The mode includes the execute bits,
    // as the result is to be run.
    out.Commit(MaskedMode(0777));
}

// Takes the first place, in the order given, that is a file; links are followed and a folder of
// that name is passed over. The system only shapes the error message, so the caller must pass
// places that fit it.
std::string FindApplier(const std::string& system, const std::vector<std::string>& places)
{
    for (const std::string& place : places)
        if (const auto st = os::InfoFollowing(place); st && st->file())
            return place;
    const std::string name = system == "windows" ? "quorvel-applier.exe" : "quorvel-applier";
    throw PatchError(ErrorKind::Input, "Cannot make a self-applying patch for " + system + ": its applier " + name +
                                           " is not installed (scripts/windows.sh builds the Windows one)");
}

bool MakeSelfApplying(Tquorvel& maker, const std::string& applier)
{
    const std::string program = maker.PatchFile;
    const std::string part = HiddenBeside(program, ".patch");
    // The part never outlives the run, whatever ends it; the maker keeps the program's name.
    struct Restore {
        Tquorvel& maker;
        const std::string &program, &part;
        ~Restore()
        {
            maker.PatchFile = program;
            os::RemoveFile(part);
        }
    } restore{maker, program, part};
    maker.PatchFile = part;
    if (!maker.MakePatch())
        return false;
    WriteSelfApplying(applier, part, program);
    return true;
}

// The paths, the process and the keys: the floors' own functions under the names this header gives them.
bool IsFolder(const std::string& path) { return IsFolderPath(path); }
bool IsPatchArchive(const std::string& path) { return IsTpf0Archive(path); }
bool OpenStandardDescriptors() { return os::OpenClosedStandardFiles(); }
void RemoveScratchOnSignals() { InstallScratchRemoval(); }
std::string WriteKeyPair(const std::string& publicKey, const std::string& secretKey, const std::string& password,
                         bool force)
{
    return WriteSigningKeys(publicKey, secretKey, password, force);
}
std::string SignatureName(const std::string& patchFile) { return SignatureFileOf(patchFile); }
std::optional<std::string> SignerOf(const std::string& patchFile) { return SignerKeyIdOf(patchFile); }
std::string CheckedSigner(const std::string& patchFile, const std::vector<std::string>& publicKeys)
{
    if (publicKeys.empty())
        return {};
    return CheckSigner(OpenedFile(patchFile), publicKeys);
}

} // namespace quorvel
