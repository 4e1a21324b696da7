// Each member of a folder patch made into its part: its kind chosen (a
// patch stream, the diff kind, or the file whole, whichever is smaller), a
// large one stored in pieces, a cached one taken from the cache.
#include "folder/folderpatch.h"
#include "zip/crc32.h"

#include "folder/make/partrecord.h"
#include "search/bestwalk.h"
#include "search/patchwalk.h"
#include "file/diffpatch.h"
#include "zip/deflater.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace quorvel {

using namespace parts;

namespace {

// A file's bytes, mapped (a file of any size), checked against the size and
// digest the plan took.
std::unique_ptr<InputFile> MappedChecked(const std::string& path, int64_t size, const Digest& digest, const char* what)
{
    const auto st = os::InfoOf(path);
    if (!st || !st->file())
        throw PatchError(ErrorKind::Input, Shown(path) + " is not the " + what + " file the plan names: it is missing or not a file");
    auto file = std::make_unique<InputFile>(path);
    if (file->size() != uint64_t(size) || DigestOf(file->data(), std::size_t(file->size())) != digest)
        throw PatchError(ErrorKind::Input, Shown(path) + " is not the " + what + " file the plan names: it has changed (" +
                         std::to_string(file->size()) + " bytes, the plan says " + std::to_string(size) + ")");
    return file;
}

// A large member's stream (or its piece) as it is, stored: the pieces' bytes
// put end to end are the whole stream's.
void WriteLargeMember(const Plan& plan, int32_t id, const JobPiece& piece, const InputFile& old, const InputFile& neu,
                      const std::string& scratch, int out, const Progress& onprogress)
{
    ScopedFd stream(OpenUnnamedFile(scratch));
    if (!stream.ok())
        throw PatchError("Cannot make a scratch file in " + Shown(scratch) + ": " + ErrnoText(errno));
    DiffMakeOptions options{plan.options.best};
    const uint64_t perPiece = kPieceBytes / options.blockSize;
    if (piece.count > 1) {
        options.firstBlock = piece.index * perPiece;
        options.endBlock = options.firstBlock + perPiece;
    }
    const DiffMakeStats made = WriteDiffStream(stream.get(), old.data(), old.size(), neu.data(), neu.size(), options,
                                               onprogress);
    const std::optional<uint32_t> crc = CrcOfRange(stream.get(), 0, made.streamSize);
    if (!crc)
        throw PatchError(ErrorKind::Output, "Cannot read back a scratch file in " + Shown(scratch) + ": " + ErrnoText(errno));
    PartHead head = HeadOf(id, false, DeflateResult{made.streamSize, made.streamSize, *crc});
    head.stored = true;
    head.piece = piece;
    const std::string line = HeadLine(PlanId(plan), head);
    WriteOrThrow(out, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    CopyPart(stream.get(), 0, made.streamSize, [&](const uint8_t* d, std::size_t n) { WriteOrThrow(out, d, n); });
}

void WriteMember(const Plan& plan, int32_t id, const JobPiece& piece, const std::string& oldRoot,
                 const std::string& newRoot, const std::string& scratch, int out, const Progress& onprogress)
{
    const PlanJob& job = plan.members.at(size_t(id));
    const int level = plan.options.best ? kBestLevel : kArchiveLevel;
    const auto scratchFile = [&] {
        ScopedFd fd(OpenUnnamedFile(scratch));
        if (!fd.ok())
            throw PatchError("Cannot make a scratch file in " + Shown(scratch) + ": " + ErrnoText(errno));
        return fd;
    };
    const auto neu = MappedChecked(Join(newRoot, job.newPath), job.newSize, job.newDigest, "new");
    ScopedFd data;
    bool whole = true;
    DeflateResult result;
    if (job.hasOld) {
        const auto old = MappedChecked(Join(oldRoot, job.oldPath), job.oldSize, job.oldDigest, "old");
        // With both kinds made, each has half of the member's share.
        const bool both = plan.options.format == PatchFormat::Default;
        const auto progressFrom = [&](double from) -> Progress {
            return [&onprogress, from, both](double f) {
                if (onprogress)
                    onprogress(from + f * (both ? 0.5 : 1.0));
            };
        };
        const Progress progress = progressFrom(0);
        // Past 2 GiB only the diff kind describes a file.
        if (IsLarge(job))
            return WriteLargeMember(plan, id, piece, *old, *neu, scratch, out, [&](double f) {
                if (onprogress)
                    onprogress(f);
            });
        ScopedFd stream = scratchFile();
        if (plan.options.format != PatchFormat::Diff) {
            const auto oldSize = int32_t(old->size()), newSize = int32_t(neu->size());
            if (plan.options.best)
                WriteBestStream(stream.get(), old->data(), oldSize, neu->data(), newSize, progress);
            else
                WritePatchStream(stream.get(), old->data(), oldSize, neu->data(), newSize,
                                 plan.options.bufferSize, plan.options.scanSpeed, SearchMethod::Indexed, progress);
            data = scratchFile();
            result = DeflateInto(stream.get(), data.get(), level);
            whole = false;
        }
        // The diff kind's stream, packed already: deflate stores it as it is.
        if (plan.options.format != PatchFormat::Tpf0) {
            ScopedFd diff = scratchFile();
            WriteDiffStream(diff.get(), old->data(), old->size(), neu->data(), neu->size(),
                            DiffMakeOptions{plan.options.best}, progressFrom(both ? 0.5 : 0));
            ScopedFd packed = scratchFile();
            const DeflateResult r = DeflateInto(diff.get(), packed.get(), 1);
            if (whole || r.compressedSize < result.compressedSize) {
                result = r;
                data = std::move(packed);
                whole = false;
            }
        }
    }
    // The whole file when there is no old one, or when the stream may not be the smaller.
    if (whole || result.compressedSize * 2 >= uint64_t(job.newSize)) {
        // Deflated from the file itself, so that a large one is not copied first.
        ScopedFd plain(os::OpenForReading(Join(newRoot, job.newPath), os::kNoFollow));
        if (!plain.ok())
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(Join(newRoot, job.newPath)) + ": " + ErrnoText(errno));
        ScopedFd packed = scratchFile();
        const DeflateResult r = DeflateInto(plain.get(), packed.get(), level);
        if (r.size != uint64_t(job.newSize) || r.crc != Crc32(0, neu->data(), std::size_t(neu->size())))
            throw PatchError(ErrorKind::Input, Shown(Join(newRoot, job.newPath)) +
                             " is not the new file the plan names: it changed while it was read");
        if (whole || r.compressedSize < result.compressedSize) {
            result = r;
            data = std::move(packed);
            whole = true;
        }
    }
    const std::string line = HeadLine(PlanId(plan), HeadOf(id, whole, result));
    WriteOrThrow(out, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    CopyPart(data.get(), 0, result.compressedSize, [&](const uint8_t* d, std::size_t n) { WriteOrThrow(out, d, n); });
}

} // namespace

void WritePart(const Plan& plan, int32_t job, const std::string& oldRoot, const std::string& newRoot,
               const std::string& scratch, int out, const std::string& cache, const Progress& onprogress,
               const std::function<void()>& onmember)
{
    if (job < 0 || size_t(job) >= plan.jobs.size())
        throw PatchError("The plan has no job " + std::to_string(job) + " (it has " + std::to_string(plan.jobs.size()) +
                         ")");
    MakeCacheFolder(cache);
    const JobPiece& piece = plan.pieces.at(size_t(job));
    // The job's share done: its members weighed by their bytes, a small file at least one.
    const auto weight = [&](int32_t m) {
        return double(plan.members[size_t(m)].newSize + plan.members[size_t(m)].oldSize + 1);
    };
    double total = 0, done = 0;
    for (const int32_t member : plan.jobs[size_t(job)])
        total += weight(member);
    for (const int32_t member : plan.jobs[size_t(job)]) {
        if (!RecordFromCache(plan, member, piece, cache, out)) {
            const int64_t at = os::SeekToEnd(out);
            WriteMember(plan, member, piece, oldRoot, newRoot, scratch, out, [&](double f) {
                if (onprogress)
                    onprogress((done + std::clamp(f, 0.0, 1.0) * weight(member)) / total);
            });
            if (!cache.empty())
                KeepInCache(plan, member, piece, cache, out, at);
        }
        done += weight(member);
        if (onmember)
            onmember();
    }
    if (onprogress)
        onprogress(1.0);
}

void MakePart(const Plan& plan, int32_t job, const std::string& oldRoot, const std::string& newRoot,
              const std::string& partPath, const std::string& cache, const Progress& onprogress)
{
    ReplacingFile out(partPath, partPath); // a link planted there is replaced, never written through
    WritePart(plan, job, oldRoot, newRoot, FolderOf(partPath), out.fd(), cache, onprogress);
    // A part is made again as easily: it need not wait for the disk.
    out.Commit(MaskedMode(0666), false);
}

bool PartFromCache(const Plan& plan, int32_t job, const std::string& cache, const std::string& partPath)
{
    if (cache.empty())
        return false;
    const JobPiece& piece = plan.pieces.at(size_t(job));
    for (const int32_t member : plan.jobs.at(size_t(job))) {
        if (!os::InfoFollowing(CachePath(plan, cache, member, piece)))
            return false;
    }
    ReplacingFile out(partPath, partPath); // a link planted there is replaced, never written through
    for (const int32_t member : plan.jobs[size_t(job)])
        if (!RecordFromCache(plan, member, piece, cache, out.fd()))
            return false;
    out.Commit(MaskedMode(0666), false);
    return true;
}

} // namespace quorvel
