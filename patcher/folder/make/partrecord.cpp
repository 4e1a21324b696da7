/*
 * Builds and parses the first line of a part record, checks the bytes that follow it, and copies
 * records between part files and the cache. HeadLine and ReadHead are two sides of one text form,
 * so a field changed in one must change in the other. A cache entry's name is a digest of the
 * job's inputs, and a record gets a new first line each time CopyRecord moves it, since a cache
 * entry carries no real plan id. RecordReader does the inflating for both checks. Failures are
 * thrown as PatchError, except where an empty result or false lets the caller go on without the
 * record.
 */
#include "folder/make/partrecord.h"

#include "folder/oldtree.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvel::parts {

std::string KindWord(const PartHead& h)
{
    // A piece carries its place, counted from 0: the second of three gives "stored:1:3", while a
    // stream in one piece is plain "stored".
    if (!h.stored)
        return h.whole ? "whole" : "patch";
    if (h.piece.count == 1)
        return "stored";
    return "stored:" + std::to_string(h.piece.index) + ":" + std::to_string(h.piece.count);
}

// The CRC is written in decimal like the sizes: member 7 of plan "p", 1000 bytes deflated to 400,
// gives "quorvel-part 1 p 7 whole <crc> 1000 400".
std::string HeadLine(const std::string& planId, const PartHead& h)
{
    return std::string(kPartHeader) + " " + planId + " " + std::to_string(h.id) + " " + KindWord(h) + " " +
           std::to_string(h.crc) + " " + std::to_string(h.size) + " " + std::to_string(h.compressedSize) + "\n";
}

// Leaves planId empty and headerSize 0: HeadLine takes the plan id as an argument, and the
// header's length is known only once ReadHead has parsed a written line.
PartHead HeadOf(int32_t id, bool whole, const DeflateResult& r)
{
    PartHead h;
    h.id = id;
    h.whole = whole;
    h.crc = r.crc;
    h.size = r.size;
    h.compressedSize = r.compressedSize;
    return h;
}

// Moves the descriptor's position, so a caller that appends to the same file must seek back to its
// end, as KeepInCache does.
std::optional<PartHead> ReadHead(int fd, int64_t at)
{
    // The line with its newline must fit in 255 bytes; in a longer one no newline is found and the
    // header counts as malformed.
    char line[256];
    std::size_t got = 0;
    if (!os::SeekTo(fd, uint64_t(at)) || !ReadFull(fd, line, sizeof line - 1, got))
        return std::nullopt;
    line[got] = '\0';
    const char* end = std::strchr(line, '\n');
    if (end == nullptr)
        return std::nullopt;
    PartHead head;
    char plan[64] = {}, kind[32] = {};
    unsigned long long crc = 0, size = 0, compressed = 0;
    int id = 0, used = 0;
    // The widths leave room for the terminator in each buffer. A space in the format also matches
    // a newline, so fields could run on into the payload; comparing the count from %n with the
    // newline's place refuses that, and refuses extra text on the line too.
    if (std::sscanf(line, "quorvel-part 1 %63s %d %31s %llu %llu %llu%n", plan, &id, kind, &crc, &size, &compressed,
                    &used) != 6 ||
        line + used != end)
        return std::nullopt;
    unsigned index = 0, count = 0;
    char rest = 0;
    if (std::strcmp(kind, "whole") == 0)
        head.whole = true;
    else if (std::strcmp(kind, "stored") == 0)
        head.stored = true;
    else if (std::sscanf(kind, "stored:%u:%u%c", &index, &count, &rest) == 2 && count > 1 && index < count)
        head.stored = true, head.piece = {index, count};
    else if (std::strcmp(kind, "patch") != 0)
        return std::nullopt;
    // Stored bytes are the member as it is, so two different sizes cannot both be true.
    if (head.stored && size != compressed)
        return std::nullopt;
    head.planId = plan;
    head.id = id;
    head.crc = uint32_t(crc);
    head.size = size;
    head.compressedSize = compressed;
    // Counts the newline, so `at` + headerSize is the payload's first byte.
    head.headerSize = std::size_t(end - line + 1);
    return head;
}

std::string CacheKey(const Plan& plan, const PlanJob& job, const JobPiece& piece)
{
    const FolderOptions& o = plan.options;
    // Whatever changes the bytes a job makes has to be in this text, or a record made under other
    // settings would be found under the same name. The member number and plan id are left out, so
    // equal jobs of different plans share an entry.
    std::string text = std::string(kPartHeader) + (o.best ? " best" : " default") + " " + std::to_string(o.bufferSize) +
                       " " + std::to_string(o.scanSpeed) + " " + std::to_string(job.newSize) + " " +
                       HexOf(job.newDigest) + FormatWord(o.format);
    // Appended: g++ 12 warns falsely on " " + ... here.
    if (job.hasOld)
        text.append(" ").append(std::to_string(job.oldSize)).append(" ").append(HexOf(job.oldDigest));
    if (piece.count > 1)
        text.append(" piece ").append(std::to_string(piece.index)).append(" ").append(std::to_string(piece.count));
    return HexOf(DigestOf(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void CopyPart(int from, int64_t at, uint64_t size, const std::function<void(const uint8_t*, std::size_t)>& to)
{
    // A nonzero errno is reported as a failed read, zero as a part that ended before `size` bytes.
    if (!CopyRange(from, at, size, to))
        throw errno != 0 ? PatchError(ErrorKind::Input, "Cannot read a part: " + ErrnoText(errno))
                         : PatchError(ErrorKind::Damaged, "A part is cut short");
}

void WriteOrThrow(int out, const uint8_t* data, std::size_t size)
{
    if (!WriteAll(out, data, size))
        throw PatchError(ErrorKind::Output, "Cannot write a part: " + ErrnoText(errno));
}

// `at` is where the old first line starts, and `head` must come from ReadHead, since its
// headerSize is what skips that line. The new line may differ in length. The payload is copied
// without a check.
void CopyRecord(int from, int64_t at, const PartHead& head, const std::string& planId, int out)
{
    const std::string line = HeadLine(planId, head);
    WriteOrThrow(out, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    CopyPart(from, at + int64_t(head.headerSize), head.compressedSize,
              [&](const uint8_t* d, std::size_t n) { WriteOrThrow(out, d, n); });
}

// A member outside the plan makes at() throw std::out_of_range instead of giving a path.
std::string CachePath(const Plan& plan, const std::string& cache, int32_t member, const JobPiece& piece)
{
    return Join(cache, CacheKey(plan, plan.members.at(size_t(member)), piece) + ".part");
}

std::optional<uint32_t> CrcOfRange(int fd, int64_t at, uint64_t size)
{
    uint32_t crc = 0;
    if (!CopyRange(fd, at, size, [&](const uint8_t* d, std::size_t n) { crc = Crc32(crc, d, n); }))
        return std::nullopt;
    return uint32_t(crc);
}

// `at` is the payload's start, after the first line, unlike the `at` of ReadHead and CopyRecord.
bool MemberIntact(int fd, int64_t at, const PartHead& head) { return RecordReader(fd, at, head).Intact(); }

void CheckRecord(const Plan& plan, int32_t member, int fd, int64_t at, const PartHead& head, const std::string& path,
                 bool promised)
{
    // One reader serves both checks: it keeps a running CRC and byte count, so Intact can finish
    // what RebuildEntry began without reading from the start again.
    RecordReader reader(fd, at, head);
    const auto damaged = [&] {
        return PatchError(ErrorKind::Damaged, Shown(path) + " is damaged: member " + std::to_string(member) +
                                                  " does not inflate to the size and CRC-32 its record claims; run "
                                                  "its job again");
    };
    const auto entry = std::find_if(plan.draft.entries.begin(), plan.draft.entries.end(),
                                    [&](const ManifestEntry& e) { return e.kind == EntryKind::File && e.member == member; });
    // A piece of a larger stream cannot be rebuilt into a file by itself, so it gets the size and
    // CRC check alone.
    if (promised && !(head.stored && head.piece.count > 1) && entry != plan.draft.entries.end()) {
        ManifestEntry e = *entry;
        // The record's head decides whether the payload is read as a whole file; the change is
        // made to a copy, so the plan stays as it was.
        if (head.whole)
            e.source = Source::Whole;
        try {
            RebuildEntry(
                e, plan.oldRoot, Shown(path) + " (member " + std::to_string(member) + ")", head.size,
                [&](uint8_t* data, std::size_t size) { return reader.Read(data, size); },
                [](const uint8_t*, std::size_t) {}, Shown(path));
        } catch (const PatchError& failure) {
            // The old tree not here as planned: the apply checks the member.
            if (failure.kind() != ErrorKind::WrongOld) {
                // Tested first, so that broken bytes are reported as damage, and only a sound
                // record with the wrong content as stale or foreign.
                if (!reader.Intact())
                    throw damaged();
                throw PatchError(ErrorKind::Damaged, Shown(path) + " does not hold the member the plan promises for " +
                                                         Shown(e.path) + " (" + failure.what() +
                                                         "): a stale or foreign part or cache entry; remove it and "
                                                         "run its job again");
            }
        }
    }
    // Reached after a good rebuild as well, where it drains the rest and refuses bytes left over
    // after the member's end.
    if (!reader.Intact())
        throw damaged();
}

bool RecordFromCache(const Plan& plan, int32_t member, const JobPiece& piece, const std::string& cache, int out)
{
    if (cache.empty())
        return false;
    ScopedFd fd(os::OpenForReading(CachePath(plan, cache, member, piece), os::kNoFollow | os::kNoBlock));
    const auto st = fd.ok() ? os::InfoOf(fd.get()) : std::nullopt;
    if (!st || !st->file())
        return false;
    auto head = ReadHead(fd.get(), 0);
    // The file must be exactly one record: a 50-byte first line and 400 payload bytes make 450,
    // and a 451st refuses it. The tests all come before CopyRecord, because `out` is appended to
    // and a bad record would already be in it.
    if (!head || st->size != head->headerSize + head->compressedSize ||
        !MemberIntact(fd.get(), int64_t(head->headerSize), *head) || head->piece.index != piece.index ||
        head->piece.count != piece.count)
        return false; // a damaged entry is made again
    // The entry may have been made for another member with the same key, so it takes this member's
    // number, and CopyRecord gives it this plan's id.
    head->id = member;
    CopyRecord(fd.get(), 0, *head, PlanId(plan), out);
    return true;
}

void KeepInCache(const Plan& plan, int32_t member, const JobPiece& piece, const std::string& cache, int part, int64_t at)
{
    const auto head = ReadHead(part, at);
    if (!head)
        throw PatchError(ErrorKind::Input, "Cannot read back the part of member " + std::to_string(member));
    const std::string path = CachePath(plan, cache, member, piece);
    ReplacingFile out(path, path); // a link planted there is replaced, never written through
    // The fixed word "cache" stands where the plan id goes, so the entry's bytes do not depend on
    // which plan made it.
    CopyRecord(part, at, *head, "cache", out.fd());
    // Comes last, so a copy that throws halfway is not committed under the entry's name.
    out.Commit(MaskedMode(0666), false);
    // ReadHead moved the position; the next record has to be appended after what the part holds.
    os::SeekToEnd(part);
}

DeflateResult DeflateInto(int in, int out, int level)
{
    if (!os::SeekTo(in, 0))
        throw PatchError(ErrorKind::Input, "Cannot read back a scratch file: " + ErrnoText(errno));
    try {
        return Deflate(
            in, [&](const uint8_t* d, std::size_t n) { return WriteAll(out, d, n); }, {}, level, kPartPiece);
    } catch (const PatchError& e) {
        // Failures inside Deflate, reading ones included, are passed on as Output errors with the
        // first message kept.
        throw PatchError(ErrorKind::Output, std::string("Cannot deflate a part: ") + e.what());
    }
}

} // namespace quorvel::parts
