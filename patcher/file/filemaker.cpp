/*
 * Builds a patch archive in two steps: the patch stream is written to an unnamed file in the
 * archive's folder, then that file's descriptor is packed as an archive member. While the stream
 * is computed, a second task takes the digests of both inputs, and the member carries them into
 * the archive. The caller's progress callbacks are wrapped so that what they throw is kept in
 * stop_; the handlers for PatchError look there first, before they treat the exception as a
 * failure. Packing a single file skips the stream and hands its own descriptor to the archive
 * writer.
 */
#include "file/filemaker.h"

#include "file/diffpatch.h"
#include "search/bestwalk.h"
#include "base/digest.h"
#include "base/fileio.h"
#include "base/error.h"
#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <new>
#include <utility>

namespace quorvel {

namespace {

// The digests of both files, taken in pieces on another core while the
// search runs; a run that ends early (a stop, a failure) ends them between
// two pieces instead of waiting for every byte.
class BothDigests {
public:
    // The task keeps only the pointers, so both buffers must outlive this object. Where no thread
    // is started, the work is deferred and runs inside Get().
    BothDigests(const uint8_t* old, uint64_t oldSize, const uint8_t* neu, uint64_t newSize)
        : digests_(std::async(std::launch::async | std::launch::deferred, [=, this] {
              return PatchDigests{int64_t(oldSize), InPieces(old, oldSize), int64_t(newSize), InPieces(neu, newSize)};
          }))
    {
    }
    ~BothDigests()
    {
        // Set before the wait, so that a running task stops at its next piece. A deferred task
        // would first run inside wait(), and with the flag up it reads no bytes. After Get() the
        // future is no longer valid and there is nothing to wait for.
        cancelled_ = true;
        if (digests_.valid())
            digests_.wait();
    }
    // The task holds this object's address, so the object must stay where it was built.
    BothDigests(const BothDigests&) = delete;
    BothDigests& operator=(const BothDigests&) = delete;
    // To be called at most once, since get() empties the future. It waits for the task and passes
    // on what the task threw.
    PatchDigests Get() { return digests_.get(); }

private:
    Digest InPieces(const uint8_t* data, uint64_t size) const
    {
        // 16 MiB: a file of 40 MiB is taken as 16, 16 and 8, with the flag looked at before each
        // piece. The digest of a cancelled run covers only part of the data, but only the
        // destructor cancels, so it is never handed out.
        constexpr uint64_t kPiece = 16 << 20;
        DigestStream digest;
        for (uint64_t at = 0; at < size && !cancelled_; at += kPiece)
            digest.Update(data + at, std::size_t(std::min(kPiece, size - at)));
        return digest.Final();
    }

    // Declared before digests_, and so initialized first: the task may read it as soon as the
    // future is made.
    std::atomic<bool> cancelled_{false};
    std::future<PatchDigests> digests_;
};

} // namespace

// A progress callback as the engine calls it: an exception of the caller's
// (a stop) is kept, so that it leaves the run as it was thrown.
Progress FileMaker::KeepingStops(const Progress& callback)
{
    // No callback stays no callback; a wrapper around an empty one would throw when called.
    if (!callback)
        return {};
    // The wrapper holds this object's address, so it must not be called after the FileMaker is
    // gone.
    return [this, callback](double f) {
        try {
            callback(f);
        } catch (...) {
            stop_ = std::current_exception();
            throw;
        }
    };
}

// Returns when no stop is kept, and the caller goes on with its own failure. stop_ is emptied
// before the throw, so one stop is not thrown again for a later failure.
void FileMaker::RethrowStop()
{
    if (std::exception_ptr stop = std::exchange(stop_, nullptr))
        std::rethrow_exception(stop);
}

// Returns false so that callers can end with it directly; with Failures::Thrown it does not
// return, and onmessage_ hears nothing.
bool FileMaker::Report(const PatchError& failure)
{
    if (failures_ == Failures::Thrown)
        throw failure;
    if (onmessage_)
        onmessage_(failure.what());
    return false;
}

FileMaker::FileMaker(Failures failures, ArchiveMessage onmessage, Progress onprogress, Progress onpackprogress)
    : failures_(failures), onmessage_(std::move(onmessage)), onprogress_(std::move(onprogress)),
      onpackprogress_(std::move(onpackprogress))
{
}

namespace {

// The archive's place, checked before any work: a name, not the old or the new file.
std::string CheckedTarget(const FileMakeRequest& request, const std::string& refusal)
{
    CheckTargetName(request.patchFile, refusal);
    std::string target = ResolveTarget(request.patchFile, refusal);
    // Standard input and an empty name are passed over, as neither names a file the archive could
    // replace.
    for (const auto& [input, what] : {std::pair{&request.oldFile, "old"}, std::pair{&request.newFile, "new"}})
        if (*input != kStandardInput && !input->empty() && SameFile(target, *input))
            throw PatchError(ErrorKind::Output, refusal + ": it is the " + what + " file");
    return target;
}

// The stream goes to an unnamed file beside the archive: unique to this
// run, touching nothing that stands there, gone however the run ends.
ScopedFd StreamFileFor(const std::string& target, const std::string& shown)
{
    ScopedFd stream(OpenUnnamedFile(FolderOf(target)));
    if (!stream.ok())
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown) + ": " + ErrnoText(errno));
    return stream;
}

} // namespace

// The stop goes first: one that is itself a PatchError would otherwise leave with the text about
// the stream added. A real failure keeps its kind.
void FileMaker::RethrowForStream(const PatchError& e, const std::string& shown)
{
    RethrowStop();
    throw PatchError(e.kind(), std::string(e.what()) + " (the patch stream for " + shown + ")");
}

bool FileMaker::Make(const FileMakeRequest& request)
{
    // A run refused early shows empty stats, not those of the run before.
    stats_ = {};
    if (request.patchFile.empty())
        return Report(PatchError(ErrorKind::Output, "Cannot write the patch: no patch file name was given"));
    const std::string shown = Shown(request.patchFile);
    const std::string refusal = "Cannot write the patch archive " + shown;
    std::string target;
    try {
        target = CheckedTarget(request, refusal);
    } catch (const PatchError& e) {
        return Report(e);
    }
    // One input cannot supply two files. This refusal is thrown in either failure mode, as are
    // those of the stream step below.
    if (request.oldFile == kStandardInput && request.newFile == kStandardInput)
        throw PatchError("Only one of the old and the new file can be read from standard input");
    // Owned here because the member carries just the bare descriptor: the file must stay open
    // until Pack has read it.
    ScopedFd stream;
    try {
        // Files past 2 GiB take the diff kind, which the single-file stream cannot describe.
        const int64_t oldSize = RegularFileSize(request.oldFile), newSize = RegularFileSize(request.newFile);
        // The larger file decides. With an old file of 3 GiB, a new one of 1 GiB and the default
        // format, the diff kind is taken; the same pair is refused only when Tpf0 was asked for by
        // name.
        const int64_t largest = std::max(oldSize, newSize);
        if (largest > kMaxFileSize && request.format == PatchFormat::Tpf0)
            throw PatchError("File " + Shown(oldSize > kMaxFileSize ? request.oldFile : request.newFile) +
                             " is too large for the single-file format: " + std::to_string(largest) +
                             " bytes, where it describes at most " + std::to_string(kMaxFileSize) +
                             "; the diff kind takes files of any size");
        const ArchiveMember member = request.format == PatchFormat::Diff || largest > kMaxFileSize
                                         ? DiffMember(request, target, shown, stream)
                                         : Tpf0Member(request, target, shown, stream);
        return Pack(member, target, shown, refusal);
    } catch (const std::bad_alloc&) {
        throw PatchError(std::string(kOutOfMemory) + " while making the patch of " + Shown(request.newFile));
    }
}

ArchiveMember FileMaker::DiffMember(const FileMakeRequest& request, const std::string& target,
                                    const std::string& shown, ScopedFd& stream)
{
    const InputFile old(request.oldFile);
    const InputFile neu(request.newFile);
    stream = StreamFileFor(target, shown);
    // Declared after the inputs, so destroyed before them: when the writer throws, the digest task
    // has ended by the time the data goes away.
    BothDigests hashing(old.data(), old.size(), neu.data(), neu.size());
    try {
        // Only `best` is passed on; the block range keeps its defaults, which cover the whole
        // file. The request's bufferSize, scanspeed and search play no part in this kind.
        const DiffMakeStats made = WriteDiffStream(stream.get(), old.data(), old.size(), neu.data(), neu.size(),
                                                   DiffMakeOptions{request.best}, KeepingStops(onprogress_));
        // Each record of this kind takes old bytes, literal bytes or both.
        stats_ = {0, made.records, made.literalBytes, PatchFormat::Diff};
    } catch (const PatchError& e) {
        RethrowForStream(e, shown);
    }
    ArchiveMember member{stream.get(), kDiffArchiveMember, std::time(nullptr), kRegularFileType | MaskedMode(0666),
                         hashing.Get()};
    member.stored = true;
    return member;
}

ArchiveMember FileMaker::Tpf0Member(const FileMakeRequest& request, const std::string& target,
                                    const std::string& shown, ScopedFd& stream)
{
    // Both files are loaded side by side; a failure to load the old file
    // is still the one reported when both fail. (Without a thread to
    // spare, the new file is loaded in turn.)
    auto loadingNew = std::async(std::launch::async | std::launch::deferred, LoadFile, request.newFile);
    // If this throws, leaving the function still waits for a load running on another thread, since
    // a future from std::async joins its task when destroyed.
    const FileBuffer old = LoadFile(request.oldFile);
    const FileBuffer neu = loadingNew.get();
    stream = StreamFileFor(target, shown);
    // As in DiffMember, it must come after the buffers it reads.
    BothDigests hashing(old.data.get(), uint64_t(old.size), neu.data.get(), uint64_t(neu.size));
    try {
        stats_ = request.best ? WriteBestStream(stream.get(), old.data.get(), old.size, neu.data.get(), neu.size,
                                                KeepingStops(onprogress_))
                              : WritePatchStream(stream.get(), old.data.get(), old.size, neu.data.get(), neu.size,
                                                 request.bufferSize, request.scanspeed, request.search,
                                                 KeepingStops(onprogress_));
    } catch (const PatchError& e) {
        RethrowForStream(e, shown);
    }
    ArchiveMember member{stream.get(), kStreamMember, std::time(nullptr), kRegularFileType | MaskedMode(0666),
                         hashing.Get()};
    // Without `best` the member keeps its default level.
    if (request.best)
        member.level = kBestLevel;
    return member;
}

// The archive of a finished stream: its failure is a message, a stop an exception.
bool FileMaker::Pack(const ArchiveMember& member, const std::string& target, const std::string& shown,
                    const std::string& refusal)
{
    try {
        WriteArchive(member, target, shown, refusal, onmessage_, KeepingStops(onpackprogress_));
    } catch (const PatchError& e) {
        // Without this, a stop that is a PatchError would turn into a message and a false result
        // under Failures::Said.
        RethrowStop();
        return Report(e);
    }
    return true;
}

bool FileMaker::Compress(const std::string& OldFile, const std::string& NewFile)
{
    const std::string source = Shown(OldFile);
    // The refusals thrown in this block, those for empty names included, reach the one handler
    // below, and so follow the failure mode.
    try {
        if (OldFile.empty())
            throw PatchError("Cannot pack  into " + Shown(NewFile) + ": no file to pack was given");
        if (NewFile.empty())
            throw PatchError("Cannot pack " + source + ": no archive file name was given");
        const std::string refusal = "Cannot pack " + source + " into " + Shown(NewFile);
        CheckTargetName(NewFile, refusal);
        auto st = os::InfoFollowing(OldFile);
        if (!st)
            throw PatchError(ErrorKind::Input, refusal + ": " + ErrnoText(errno));
        if (!st->file())
            throw PatchError(ErrorKind::Input, refusal + (st->folder() ? ": it is a folder" : ": it is not a regular file"));
        const ScopedFd fd(os::OpenForReading(OldFile));
        // Asked again of the open descriptor, so that the time and mode stored are those of the
        // file being read, even if the name has come to mean another file since the first look.
        if (!fd.ok() || !(st = os::InfoOf(fd.get())))
            throw PatchError(ErrorKind::Input, refusal + ": " + ErrnoText(errno));
        const std::string target = ResolveTarget(NewFile, refusal);
        if (SameFile(target, OldFile))
            throw PatchError(ErrorKind::Output, refusal + ": the archive would replace the file being packed");
        // The time is kept in nanoseconds and cut to whole seconds: 5900000000 becomes 5. No
        // digests go along, as this is a plain file and not a patch.
        const ArchiveMember member{fd.get(), FileNameOf(OldFile),
                                   time_t(st->modified / 1000000000), kRegularFileType | st->mode, std::nullopt};
        WriteArchive(member, target, Shown(NewFile), refusal, onmessage_, KeepingStops(onpackprogress_));
    } catch (const PatchError& e) {
        RethrowStop();
        return Report(e);
    }
    return true;
}

} // namespace quorvel
