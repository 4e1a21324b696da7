/*
 * Turns one member of a folder patch into new bytes handed to `add`, with the stream's format
 * picked from its first eight bytes. `read` has no way back, so RebuildMember passes those bytes
 * on and each path puts them in front of what it reads next. One path feeds its reader from `read`
 * call by call, the other collects the whole stream in memory first. Both compare the stream's
 * header with the manifest's sizes before any old byte is used.
 */
#include "file/rebuild.h"

#include "file/diffpatch.h"

#include "base/error.h"
#include "base/fileio.h"
#include "stream/diffstream.h"
#include "stream/patchstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

void RebuildDiffMember(const MemberRead& read, const uint8_t* head, std::size_t headSize, uint64_t memberSize,
                       const uint8_t* old, uint64_t oldSize, uint64_t newSize, const std::string& name,
                       const FileRebuild::Sink& add)
{
    // The first bytes, read to tell the kind, are handed to the reader again.
    std::size_t given = 0;
    // The callback may return less than it was asked for. With 8 head bytes and requests of 5, it
    // gives 5, then 3, and only the third request reaches `read`.
    DiffReader reader(
        [&](uint8_t* data, std::size_t size) {
            if (given < headSize) {
                const std::size_t n = std::min(size, headSize - given);
                std::memcpy(data, head + given, n);
                given += n;
                return n;
            }
            return read(data, size);
        },
        memberSize, name);
    // This has to come before RebuildDiff, whose callback below turns offsets into pointers into
    // `old` without a check of its own.
    if (reader.Header().oldSize != oldSize || reader.Header().newSize != newSize)
        throw PatchError(ErrorKind::Damaged, name + " is damaged: it is made for files of " +
                                                 std::to_string(reader.Header().oldSize) + " and " +
                                                 std::to_string(reader.Header().newSize) + " bytes, the manifest names " +
                                                 std::to_string(oldSize) + " and " + std::to_string(newSize));
    RebuildDiff(reader, [&](uint64_t from, std::size_t) { return old + from; }, add, {});
    uint8_t end;
    read(&end, 1); // the member's size and CRC-32 are checked at its end
}

void RebuildTpf0Member(const MemberRead& read, const uint8_t* head, std::size_t headSize, uint64_t memberSize,
                       const uint8_t* old, uint64_t oldSize, const std::string& name, const FileRebuild::Sink& add)
{
    // The single-file stream is read whole: it describes at most 2 GiB.
    if (memberSize > uint64_t(kMaxFileSize) * 2)
        throw PatchError(ErrorKind::Damaged, name + " is damaged: it claims " + std::to_string(memberSize) +
                                                 " bytes, more than a stream of its kind holds");
    // Taken as it arrives, a MiB at a time: memory follows the member's real bytes, not its claim.
    std::vector<uint8_t> stream(head, head + headSize);
    // `at` counts the bytes really held. Each round grows the buffer by at most 1 MiB, never past
    // memberSize, and cuts it back to what arrived, so a short read leaves no gap before the next
    // one.
    for (std::size_t at = headSize; at < memberSize;) {
        stream.resize(std::min<std::size_t>(std::size_t(memberSize), at + (std::size_t(1) << 20)));
        const std::size_t n = read(stream.data() + at, stream.size() - at);
        if (n == 0)
            break;
        at += n;
        stream.resize(at);
    }
    uint8_t end;
    read(&end, 1); // the member's size and CRC-32 are checked at its end
    PatchReader reader(stream.data(), stream.size(), name);
    // The records address the old file with int32_t offsets, so an old file above kMaxFileSize is
    // refused even if the two sizes agree.
    if (uint64_t(reader.Header().oldSize) != oldSize || oldSize > uint64_t(kMaxFileSize))
        throw PatchError(ErrorKind::Damaged, name + " is damaged: it is made for an old file of " +
                                                 std::to_string(reader.Header().oldSize) +
                                                 " bytes, the manifest names one of " + std::to_string(oldSize));
    RecordVisitor visitor;
    // Copies are handed on straight from the old file's memory, which must therefore stay valid
    // until Walk returns.
    visitor.copy = [&](int32_t offset, int32_t length) { add(old + offset, std::size_t(length)); };
    visitor.bytes = add;
    reader.Walk(visitor);
}

} // namespace

void RebuildMember(const MemberRead& read, uint64_t memberSize, const uint8_t* old, uint64_t oldSize,
                   uint64_t newSize, const std::string& name, const FileRebuild::Sink& add)
{
    uint8_t head[8];
    std::size_t headSize = 0;
    // `read` may deliver fewer bytes than asked, hence the loop. A member shorter than eight bytes
    // ends it early, and headSize then says how much of `head` is filled.
    while (headSize < sizeof head) {
        const std::size_t n = read(head + headSize, sizeof head - headSize);
        if (n == 0)
            break;
        headSize += n;
    }
    if (LooksLikeDiffStream(head, headSize))
        RebuildDiffMember(read, head, headSize, memberSize, old, oldSize, newSize, name, add);
    else
        RebuildTpf0Member(read, head, headSize, memberSize, old, oldSize, name, add);
}

} // namespace quorvel
