// Reading patch streams: decodes every value and checks every rule that a
// stream written by MakePatch obeys, so that an applier can trust what it
// walks. Records are walked in order as they are read, never gathered, so
// memory stays the reader's buffer whatever the stream holds. Damaged or
// hostile input is refused with the byte offset of the fault; nothing is
// allocated from a count the stream claims.
#pragma once

#include "base/digest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;

struct PatchHeader {
    int32_t oldSize = 0;
    int32_t oldChecksum = 0;
};

struct PatchTotals {
    int64_t literalRecords = 0, copyRecords = 0, literalBytes = 0, copiedBytes = 0;
    int64_t newSize = 0;
};

// What a walk hands out, in stream order. A literal record's bytes follow
// its start in one or more pieces.
struct RecordVisitor {
    std::function<void(int32_t offset, int32_t length)> copy;
    std::function<void(int32_t count, int64_t streamAt)> literal;
    std::function<void(const uint8_t* data, std::size_t size)> bytes;
};

class PatchReader {
public:
    // A patch file: the only member of a ZIP archive, or a bare stream. The
    // header is read here. Throws PatchError. `inflateWhole` lets a member
    // be inflated at once (faster, for a rebuild that holds the new file
    // anyway); without it the reader holds no more than its buffers.
    explicit PatchReader(const std::string& path, bool inflateWhole = true);
    // The same of a file opened once (see OpenedFile).
    explicit PatchReader(const OpenedFile& file, bool inflateWhole = true);
    // A stream in memory (not copied), named `name` in messages.
    PatchReader(const uint8_t* data, std::size_t size, const std::string& name);
    ~PatchReader();
    PatchReader(const PatchReader&) = delete;
    PatchReader& operator=(const PatchReader&) = delete;

    bool Packed() const { return packed_; }
    uint64_t StreamSize() const { return total_; }
    uint64_t Position() const { return at_; } // bytes of the stream read so far
    const std::optional<PatchDigests>& Digests() const { return digests_; }
    const PatchHeader& Header() const { return header_; }

    // Decodes and checks every record up to the end record and that nothing
    // follows it. Throws PatchError "NAME is damaged at byte N: what is wrong".
    PatchTotals Walk(const RecordVisitor& visitor);

    class Source; // where the stream's bytes come from

private:
    void Open(const OpenedFile& file, bool inflateWhole);
    [[noreturn]] void Fail(uint64_t where, const std::string& what) const;
    // At least count bytes buffered, unless the stream ends first; the test
    // is inline since every value of every record asks it.
    bool Ensure(std::size_t count) { return tail_ - head_ >= count || Refill(count); }
    bool Refill(std::size_t count);
    uint8_t Byte(const char* what);
    int32_t Integer(const char* what);
    char Marker();
    std::string Found(std::size_t count);
    uint64_t Left() const { return total_ - at_; }
    void ReadHeader();

    std::string name_;
    std::unique_ptr<Source> source_;
    bool packed_ = false;
    std::optional<PatchDigests> digests_;
    PatchHeader header_;
    uint64_t total_ = 0; // the stream's size
    uint64_t at_ = 0;    // offset in the stream of buffer_[head_]
    std::vector<uint8_t> buffer_;
    std::size_t head_ = 0, tail_ = 0;
};

// A whole stream in memory with its records gathered, for tests and tools
// that look at small streams.
struct PatchRecord {
    bool copy = false;
    int32_t length = 0; // literal count or copy length
    int64_t from = 0;   // copy: offset in the old file; literal: offset of its bytes in the stream
};

struct PatchStream {
    std::vector<uint8_t> bytes;
    int32_t oldSize = 0;
    int32_t oldChecksum = 0;
    std::vector<PatchRecord> records;
    int64_t newSize = 0;
    int64_t literalRecords = 0, copyRecords = 0, literalBytes = 0, copiedBytes = 0;
};

PatchStream ParsePatchStream(std::vector<uint8_t> bytes, const std::string& name);

} // namespace quorvel
