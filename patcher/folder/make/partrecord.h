// The record format of a folder make's parts and cache entries: each
// member's record is a first line (plan id, member, kind, CRC-32, size,
// compressed size) and the member's bytes; the cache keeps one record per
// member under a key of what made it.
#pragma once

#include "folder/folderpatch.h"
#include "zip/crc32.h"
#include "zip/deflater.h"
#include "base/platform.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::parts {

constexpr const char* kPartHeader = "quorvel-part 1";
// Fixed deflate pieces: the same bytes whatever the machine's cores.
constexpr std::size_t kPartPiece = 4 << 20;

// The part's first line: plan id, job, kind, crc, size, compressed size.
// The kind: "whole" (the file deflated), "patch" (a stream deflated), or
// "stored" (a large file's stream as it is), "stored:P:K" for its piece P of K.
struct PartHead {
    std::string planId;
    int32_t id = 0;
    bool whole = false, stored = false;
    JobPiece piece;
    uint32_t crc = 0;
    uint64_t size = 0, compressedSize = 0;
    std::size_t headerSize = 0;
};

// The kind's word in the first line.
std::string KindWord(const PartHead& h);
// The first line of a record of `h` under `planId`.
std::string HeadLine(const std::string& planId, const PartHead& h);
PartHead HeadOf(int32_t id, bool whole, const DeflateResult& r);
// The record header at `at`; nothing when there is none, or a malformed one.
std::optional<PartHead> ReadHead(int fd, int64_t at);
// The cache's name for a member's record: a digest of what made it.
std::string CacheKey(const Plan& plan, const PlanJob& job, const JobPiece& piece);

// Hands `size` bytes of `from`, starting at `at`, to `to`; a part cut short is refused.
void CopyPart(int from, int64_t at, uint64_t size, const std::function<void(const uint8_t*, std::size_t)>& to);
void WriteOrThrow(int out, const uint8_t* data, std::size_t size);
// Copies a record (its bytes after its header) from `from` at `at` to `out`, with a new first line.
void CopyRecord(int from, int64_t at, const PartHead& head, const std::string& planId, int out);
std::string CachePath(const Plan& plan, const std::string& cache, int32_t member, const JobPiece& piece);
// Deflates what `in` holds from its start, in fixed pieces, into `out` after what it holds.
DeflateResult DeflateInto(int in, int out, int level);
// The CRC-32 of `size` bytes of `fd` from `at`; nothing when they cannot be read.
std::optional<uint32_t> CrcOfRange(int fd, int64_t at, uint64_t size);

// A record's member bytes as they inflate (as they are, when stored), read
// from `fd` at `at` in pieces; Intact says whether they were all it claims.
class RecordReader {
public:
    RecordReader(int fd, int64_t at, const PartHead& head) : fd_(fd), at_(at), head_(head), left_(head.compressedSize)
    {
        if (!head.stored && inflateInit2(&z_, -15) != Z_OK)
            throw std::bad_alloc();
    }
    ~RecordReader()
    {
        if (!head_.stored)
            inflateEnd(&z_);
    }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Up to `size` bytes; 0 at the end, or where the bytes go wrong (Intact is then false).
    std::size_t Read(uint8_t* data, std::size_t size)
    {
        std::size_t got = 0;
        if (head_.stored) {
            const int64_t n = left_ == 0 ? 0 : os::ReadAt(fd_, data, std::size_t(std::min<uint64_t>(size, left_)), uint64_t(at_));
            got = n > 0 ? std::size_t(n) : 0;
            at_ += int64_t(got);
            left_ -= got;
            ended_ = left_ == 0;
        } else {
            z_.next_out = data;
            z_.avail_out = uInt(std::min<std::size_t>(size, 1 << 30));
            const uInt room = z_.avail_out;
            while (z_.avail_out == room && !ended_ && !bad_) {
                if (z_.avail_in == 0 && left_ > 0) {
                    const int64_t n = os::ReadAt(fd_, in_.data(), std::size_t(std::min<uint64_t>(in_.size(), left_)), uint64_t(at_));
                    if (n <= 0) {
                        bad_ = true;
                        break;
                    }
                    at_ += n;
                    left_ -= uint64_t(n);
                    z_.next_in = in_.data();
                    z_.avail_in = uInt(n);
                }
                const bool starved = z_.avail_in == 0 && left_ == 0;
                const int r = inflate(&z_, Z_NO_FLUSH);
                if (r == Z_STREAM_END)
                    ended_ = true;
                else if (r != Z_OK || (starved && z_.avail_out == room))
                    bad_ = true;
            }
            got = room - z_.avail_out;
        }
        crc_ = Crc32(crc_, data, got);
        made_ += got;
        return got;
    }
    bool Intact()
    {
        uint8_t rest[1 << 14];
        while (Read(rest, sizeof rest) > 0) {
        }
        return ended_ && !bad_ && left_ == 0 && (head_.stored || z_.avail_in == 0) && made_ == head_.size &&
               uint32_t(crc_) == head_.crc;
    }

private:
    int fd_;
    int64_t at_;
    const PartHead& head_;
    uint64_t left_, made_ = 0;
    uint32_t crc_ = 0;
    bool ended_ = false, bad_ = false;
    z_stream z_{};
    std::vector<uint8_t> in_ = std::vector<uint8_t>(1 << 16);
};

// True when a record's bytes inflate to the size and CRC-32 its head
// claims: a damaged part or cache entry never goes into an archive.
bool MemberIntact(int fd, int64_t at, const PartHead& head);
// Refuses a record of a part that does not inflate to the size and CRC-32
// its head claims, or (with `promised`) whose bytes, well formed as they may
// be, are not the member the plan promises (a stale or foreign part or cache
// entry): a whole file must be the new file, a patch must rebuild it from the
// old tree where that is at hand; pieces of a large file's stream are left to
// the apply. The record is read once for both.
void CheckRecord(const Plan& plan, int32_t member, int fd, int64_t at, const PartHead& head, const std::string& path,
                 bool promised);
// The cached record of a member, appended to `out`; false when the cache has none (or a damaged one).
bool RecordFromCache(const Plan& plan, int32_t member, const JobPiece& piece, const std::string& cache, int out);
// Keeps a member's record, just written to `part` at `at`, in the cache.
void KeepInCache(const Plan& plan, int32_t member, const JobPiece& piece, const std::string& cache, int part,
                 int64_t at);

} // namespace quorvel::parts
