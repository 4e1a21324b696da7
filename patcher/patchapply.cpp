/*
 * Applies a patch to one old file, or checks that an existing new file is what the patch rebuilds.
 * Both ways load the old file whole, hold it against the patch, then walk the patch's records and
 * hand the rebuilt bytes piece by piece to a sink, which either writes them or compares them. The
 * old file must be checked before the walk, as copy records point straight into its bytes. A
 * digest of the result can be judged only after the last record, so the written file is committed
 * after the walk has returned. Running out of memory is reported as a PatchError.
 */
#include "patchapply.h"

#include "archive.h"
#include "digest.h"
#include "fileio.h"
#include "patcher_error.h"
#include "streamchecksum.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace quorvel {

namespace {

// Gathers small pieces into large writes.
class BufferedOut {
public:
    explicit BufferedOut(ReplacingFile& file) : file_(file) { buffer_.reserve(kBuffer); }
    void Write(const uint8_t* data, std::size_t size)
    {
        // Goes out first to keep the order of the bytes: with 700,000 held and 400,000 arriving,
        // the sum passes 1,048,576, so the held ones are written and the new ones start the next
        // buffer.
        if (buffer_.size() + size > kBuffer)
            Drain();
        // The buffer is empty whenever this is true, so a large piece can go straight to the file
        // without overtaking anything.
        if (size >= kBuffer)
            file_.Write(data, size);
        else
            buffer_.insert(buffer_.end(), data, data + size);
    }
    // Must be called once more after the last Write and before the file's Commit: no destructor
    // does it, and the tail would be lost.
    void Drain()
    {
        file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBuffer = 1 << 20;
    ReplacingFile& file_;
    std::vector<uint8_t> buffer_;
};

// Walks the records into `sink`, taking the digest of what it hands out when
// the patch carries one, and refuses a result that does not match it.
template <typename Sink>
PatchTotals RebuildChecked(PatchReader& patch, const uint8_t* old, const std::string& patchPath, const Sink& sink,
                           const ApplyProgress& onprogress)
{
    std::optional<DigestStream> digest;
    if (patch.Digests())
        digest.emplace();
    // Reported at most once per 1/256 of the stream.
    const uint64_t step = std::max<uint64_t>(1, patch.StreamSize() / 256);
    uint64_t next = step;
    auto out = [&](const uint8_t* data, std::size_t size) {
        if (digest)
            digest->Update(data, size);
        sink(data, size);
        if (onprogress && patch.Position() >= next) {
            // Counted from where the stream stands now, so a record that spans several steps gives
            // one report, not a burst: with a step of 100, a report at 950 puts the next at 1050.
            next = patch.Position() + step;
            onprogress(double(patch.Position()) / double(patch.StreamSize()));
        }
    };
    RecordVisitor visitor;
    // Both kinds of record end in `out`, so the digest and the progress cover every byte handed
    // on.
    visitor.copy = [&](int32_t offset, int32_t length) { out(old + offset, std::size_t(length)); };
    visitor.bytes = out;
    const PatchTotals totals = patch.Walk(visitor);
    // Says that the walk is over, not that the result is accepted: the digest is compared after
    // it.
    if (onprogress)
        onprogress(1.0);
    if (digest && (totals.newSize != patch.Digests()->newSize || digest->Final() != patch.Digests()->neu))
        throw PatchError(Shown(patchPath) + " is damaged: the file it rebuilds (" + std::to_string(totals.newSize) +
                         " bytes, XXH3-128 " + HexOf(digest->Final()) + ") is not the new file it was made from (" +
                         std::to_string(patch.Digests()->newSize) + " bytes, XXH3-128 " +
                         HexOf(patch.Digests()->neu) + ")");
    return totals;
}

// Gives the new file the old one's permissions, following a link to its target. Standard input, a
// failed stat or anything but a regular file gives 0666, masked.
mode_t NewFileMode(const std::string& oldPath)
{
    struct stat st;
    if (oldPath != kStandardInput && ::stat(oldPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return MaskedMode(st.st_mode);
    return MaskedMode(0666);
}

std::string OutOfMemory(const std::string& doing, const std::string& patchPath)
{
    return std::string(kOutOfMemory) + " while " + doing + " " + Shown(patchPath);
}

} // namespace

// Compares size and checksum first, then the digest if the patch carries one; without it the first
// two decide alone. Throws with both sides' values, which is why the checksum is taken even when
// the size already differs.
void CheckOldFile(const PatchReader& patch, const uint8_t* old, int32_t oldSize, const std::string& oldPath)
{
    const std::string shown = oldPath == kStandardInput ? std::string("standard input") : Shown(oldPath);
    const PatchHeader& header = patch.Header();
    const int32_t checksum = StreamChecksum(old, size_t(oldSize));
    if (oldSize != header.oldSize || checksum != header.oldChecksum)
        throw PatchError(shown + " is not the file this patch was made for: it has " + std::to_string(oldSize) +
                         " bytes and checksum " + std::to_string(checksum) + ", the patch needs " +
                         std::to_string(header.oldSize) + " bytes and checksum " + std::to_string(header.oldChecksum));
    if (!patch.Digests())
        return;
    const Digest digest = DigestOf(old, size_t(oldSize));
    if (digest != patch.Digests()->old || oldSize != patch.Digests()->oldSize)
        throw PatchError(shown + " is not the file this patch was made for: its size and checksum match, but its "
                                 "XXH3-128 digest is " +
                         HexOf(digest) + ", the patch needs " + HexOf(patch.Digests()->old));
}

void ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& newPath,
                const ApplyProgress& onprogress)
{
    try {
        const std::string refusal = "Cannot write " + Shown(newPath);
        const std::string target = ResolveTarget(newPath, refusal);
        // Asked of the resolved target and before the patch is opened, so that the result cannot
        // replace the patch it comes from.
        if (SameFile(target, patchPath))
            throw PatchError(refusal + ": it is the patch being applied");
        PatchReader patch(patchPath);
        const FileBuffer old = LoadFile(oldPath); // read whole before newPath, which may be it, is replaced
        CheckOldFile(patch, old.data.get(), old.size, oldPath);
        ReplacingFile file(target, Shown(newPath));
        BufferedOut out(file);
        RebuildChecked(patch, old.data.get(), patchPath,
                       [&](const uint8_t* data, std::size_t size) { out.Write(data, size); }, onprogress);
        out.Drain();
        // The mode is read from `oldPath` before Commit runs, so applying a patch onto the old
        // file itself still finds the old permissions.
        file.Commit(NewFileMode(oldPath));
    } catch (const std::bad_alloc&) {
        throw PatchError(OutOfMemory("applying", patchPath));
    }
}

// Gives nothing when the files are the same, else a message with the first differing byte, counted
// from 0. A wrong old file or a damaged patch is thrown instead.
std::optional<std::string> VerifyPatch(const std::string& oldPath, const std::string& newPath,
                                       const std::string& patchPath, const ApplyProgress& onprogress)
{
    try {
        PatchReader patch(patchPath);
        const FileBuffer old = LoadFile(oldPath);
        CheckOldFile(patch, old.data.get(), old.size, oldPath);
        const FileBuffer neu = LoadFile(newPath);
        // `at` is how much of the rebuilt file has matched so far; `differs` stays -1 until a
        // difference is found.
        int64_t at = 0, differs = -1;
        const PatchTotals totals =
            RebuildChecked(patch, old.data.get(), patchPath, [&](const uint8_t* data, std::size_t size) {
                // The walk still runs to its end, since the total size and the digest check need
                // every record.
                if (differs >= 0)
                    return;
                // Limits the comparison to what the new file still has. With 100 bytes in it and
                // `at` at 90, a piece of 20 compares 10; if they match, the difference is at byte
                // 100, the new file's end.
                const int64_t common = std::min<int64_t>(int64_t(size), neu.size - at);
                const auto hit = std::mismatch(data, data + common, neu.data.get() + at);
                if (hit.first != data + common)
                    differs = at + (hit.first - data);
                else if (common < int64_t(size))
                    differs = neu.size;
                at += int64_t(size);
            },
            onprogress);
        if (differs < 0 && totals.newSize == neu.size)
            return std::nullopt;
        // All rebuilt bytes matched but the new file goes on: 80 rebuilt against 100 present
        // differ first at byte 80.
        if (differs < 0)
            differs = totals.newSize;
        const std::string shown = Shown(newPath);
        return shown + " differs from what the patch rebuilds, first at byte " + std::to_string(differs) + " (" +
               shown + " has " + std::to_string(neu.size) + " bytes, the patch rebuilds " +
               std::to_string(totals.newSize) + ")";
    } catch (const std::bad_alloc&) {
        throw PatchError(OutOfMemory("verifying", patchPath));
    }
}

} // namespace quorvel
