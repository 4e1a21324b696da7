/*
 * Decodes a patch stream from memory, a bare file or an archive member, and refuses it at the
 * first value that breaks a rule. A Source hands over raw bytes, Refill gathers them in one fixed
 * buffer, Byte, Integer and Marker take values from its front, and Walk turns those into records
 * for the visitor. The buffer's head and the stream offset move together: code that passes over a
 * byte adds the same amount to both, so errors name the right place. The constructors pick the
 * source and read the header, after which Walk may run once.
 */
#include "stream/patchstream.h"

#include "zip/archive.h"
#include "base/fileio.h"
#include "base/error.h"
#include "base/platform.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr uint8_t kSignature[4] = {'T', 'P', 'F', '0'};
constexpr std::size_t kBuffer = 256 << 10;

std::string Hex(uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    // The braces make a string of two characters: 0x4E gives digits[4] and digits[14], "4E".
    return {digits[byte >> 4], digits[byte & 15]};
}

} // namespace

// Defined ahead of ~PatchReader below, because the unique_ptr that owns a Source needs the
// complete type to delete it.
class PatchReader::Source {
public:
    virtual ~Source() = default;
    virtual std::size_t Read(uint8_t* data, std::size_t size) = 0; // 0 at the end; throws
};

namespace {

class MemorySource : public PatchReader::Source {
public:
    MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Read(uint8_t* data, std::size_t size) override
    {
        // at_ grows by no more than what is left, so this subtraction cannot wrap below zero.
        const std::size_t n = std::min(size, size_ - at_);
        // Returns before memcpy, which must not be given a null pointer even for zero bytes; an
        // empty stream's data may be null.
        if (n == 0)
            return 0;
        std::memcpy(data, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// A bare stream, read at offsets of the file opened once.
class FileSource : public PatchReader::Source {
public:
    explicit FileSource(const OpenedFile& file) : fd_(file.Duplicate()), path_(file.path())
    {
        if (!fd_.ok())
            throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(path_)) + ": " + ErrnoText(errno));
    }
    std::size_t Read(uint8_t* data, std::size_t size) override
    {
        std::size_t got = 0;
        if (!ReadFullAt(fd_.get(), data, size, at_, got))
            throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path_) + ": " + ErrnoText(errno));
        at_ += got;
        return got;
    }

private:
    ScopedFd fd_;
    std::string path_;
    uint64_t at_ = 0;
};

class MemberSource : public PatchReader::Source {
public:
    MemberSource(const OpenedFile& file, bool inflateWhole) : member_(file, inflateWhole) {}
    std::size_t Read(uint8_t* data, std::size_t size) override { return member_.Read(data, size); }
    ArchiveReader& member() { return member_; }

private:
    ArchiveReader member_;
};

} // namespace

PatchReader::PatchReader(const std::string& path, bool inflateWhole) : name_(Shown(path)), buffer_(kBuffer)
{
    if (path == kStandardInput)
        throw PatchError(ErrorKind::Damaged, "A patch is not read from standard input: name its file");
    // The temporary OpenedFile is gone once this statement ends, so a source must not keep a
    // reference to it; FileSource takes a duplicate of the descriptor and a copy of the path.
    Open(OpenedFile(path), inflateWhole);
}

PatchReader::PatchReader(const OpenedFile& file, bool inflateWhole) : name_(Shown(file.path())), buffer_(kBuffer)
{
    Open(file, inflateWhole);
}

// Looks at the first four bytes to choose between a bare stream and an archive. The look is made
// at offset 0 and consumes nothing, so ReadHeader meets the signature again through the chosen
// source.
void PatchReader::Open(const OpenedFile& file, bool inflateWhole)
{
    uint8_t head[4] = {};
    std::size_t got = 0;
    if (!ReadFullAt(file.fd(), head, 4, 0, got))
        throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + name_ + ": " + ErrnoText(errno));
    // A file shorter than four bytes fails this test and is handed to the archive reader.
    if (got == 4 && std::memcmp(head, kSignature, 4) == 0) {
        total_ = file.size();
        source_ = std::make_unique<FileSource>(file);
    } else {
        // Kept under its own type until the size and digests are taken, since source_ offers
        // nothing but Read; the move into source_ therefore comes last.
        auto member = std::make_unique<MemberSource>(file, inflateWhole);
        packed_ = true;
        total_ = member->member().Size();
        digests_ = member->member().Digests();
        source_ = std::move(member);
    }
    ReadHeader();
}

PatchReader::PatchReader(const uint8_t* data, std::size_t size, const std::string& name)
    : name_(name), source_(std::make_unique<MemorySource>(data, size)), total_(size), buffer_(kBuffer)
{
    ReadHeader();
}

PatchReader::~PatchReader() = default;

void PatchReader::Fail(uint64_t where, const std::string& what) const
{
    throw PatchError(ErrorKind::Damaged, name_ + " is damaged at byte " + std::to_string(where) + ": " + what);
}

// Buffers at least count bytes, or returns false at the stream's end with the shorter rest still
// in place, which Found relies on. Callers ask for at most 4 bytes, and count must not exceed the
// buffer's size. Pointers into the buffer do not survive a call.
bool PatchReader::Refill(std::size_t count)
{
    while (tail_ - head_ < count) {
        // Moves the unread bytes to the front to make room. With head_ 262143 and tail_ 262144,
        // one byte moves down, tail_ becomes 1 and 262143 bytes can be read behind it. at_ stays
        // as it is, since the byte at head_ is still the same one.
        if (head_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
            tail_ -= head_;
            head_ = 0;
        }
        const std::size_t n = source_->Read(buffer_.data() + tail_, buffer_.size() - tail_);
        if (n == 0)
            return false;
        tail_ += n;
    }
    return true;
}

uint8_t PatchReader::Byte(const char* what)
{
    if (!Ensure(1))
        Fail(at_, std::string("the stream ends where ") + what + " should follow");
    ++at_;
    return buffer_[head_++];
}

int32_t PatchReader::Integer(const char* what)
{
    const uint64_t start = at_;
    const uint8_t code = Byte(what);
    // The code gives the number of bytes that follow, low byte first: 03 2C 01 is 0x2C + 0x100 =
    // 300.
    const int size = code == 0x02 ? 1 : code == 0x03 ? 2 : code == 0x04 ? 4 : 0;
    if (size == 0)
        Fail(start, std::string(what) + " should be an integer (code 02, 03 or 04), found code " + Hex(code));
    if (!Ensure(std::size_t(size)))
        Fail(start, std::string("the stream ends inside ") + what);
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= uint32_t(buffer_[head_ + std::size_t(i)]) << (8 * i);
    head_ += std::size_t(size);
    at_ += uint64_t(size);
    // The cast to the narrow type carries the sign over: 02 FF is -1, not 255.
    if (size == 1)
        return static_cast<int8_t>(v);
    if (size == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// A record marker: 07 01 and the record's letter.
char PatchReader::Marker()
{
    const uint64_t start = at_;
    if (!Ensure(1))
        Fail(start, "the stream ends without its end record (07 01 45)");
    // Asked before p is taken, because a refill moves the bytes. When fewer than three are there,
    // the test of whole comes first and p is not read.
    const bool whole = Ensure(3);
    const uint8_t* p = buffer_.data() + head_;
    if (!whole || p[0] != 0x07 || p[1] != 0x01 || (p[2] != 'N' && p[2] != 'O' && p[2] != 'E'))
        Fail(start, "expected a record marker (07 01 and 4E, 4F or 45), found " + Found(3));
    head_ += 3;
    at_ += 3;
    return static_cast<char>(p[2]);
}

// Up to `count` bytes from here, as hex, for messages.
std::string PatchReader::Found(std::size_t count)
{
    Ensure(count);
    std::string out;
    for (std::size_t i = 0; i < count && head_ + i < tail_; ++i) {
        if (i > 0)
            out += ' ';
        out += Hex(buffer_[head_ + i]);
    }
    return out;
}

void PatchReader::ReadHeader()
{
    if (!Ensure(4) || std::memcmp(buffer_.data() + head_, kSignature, 4) != 0)
        Fail(0, "it does not begin with the signature 54 50 46 30 (\"TPF0\"), found " + Found(4));
    head_ += 4;
    at_ += 4;
    // Remembered before the value is decoded, so that a refusal points at its first byte and not
    // past it.
    const uint64_t sizeAt = at_;
    header_.oldSize = Integer("the old file's size");
    // The size is the upper bound for the copies in Walk, so a negative one is refused here. The
    // checksum below may have either sign.
    if (header_.oldSize < 0)
        Fail(sizeAt, "the old file's size is negative (" + std::to_string(header_.oldSize) + ")");
    header_.oldChecksum = Integer("the old file's checksum");
}

// Hands each record to the visitor before the following ones are checked, so what the callbacks
// produced counts only once this returns. A second call would start at the stream's end and fail
// for want of an end record.
PatchTotals PatchReader::Walk(const RecordVisitor& visitor)
{
    PatchTotals totals;
    bool afterLiteral = false;
    for (;;) {
        const uint64_t start = at_;
        const char kind = Marker();
        if (kind == 'E')
            break;
        int32_t length;
        if (kind == 'N') {
            if (afterLiteral)
                Fail(start, "a literal record follows a literal record");
            const uint64_t countAt = at_;
            length = Integer("the literal count");
            if (length < 1)
                Fail(countAt, "the literal count is " + std::to_string(length) + ", not at least 1");
            // Checked against what is there before anything is taken from it.
            if (Left() < uint64_t(length))
                Fail(countAt, "the literal count is " + std::to_string(length) + " but only " +
                                  std::to_string(Left()) + " bytes follow");
            // A callback left empty is skipped. at_ now stands on the literal's first byte, after
            // its count.
            if (visitor.literal)
                visitor.literal(length, int64_t(at_));
            // Hands out what is buffered, piece by piece, so a literal may be far longer than the
            // buffer. Each piece is valid only during its callback, as the next refill overwrites
            // it. Ensure can still fail here if the source holds less than the size it gave.
            for (std::size_t left = std::size_t(length); left > 0;) {
                if (!Ensure(1))
                    Fail(at_, "the stream ends inside a literal record");
                const std::size_t piece = std::min(left, tail_ - head_);
                if (visitor.bytes)
                    visitor.bytes(buffer_.data() + head_, piece);
                head_ += piece;
                at_ += piece;
                left -= piece;
            }
            ++totals.literalRecords;
            totals.literalBytes += length;
        } else {
            const uint64_t offsetAt = at_;
            const int32_t offset = Integer("the copy offset");
            const uint64_t lengthAt = at_;
            length = Integer("the copy length");
            if (offset < 0)
                Fail(offsetAt, "the copy offset is negative (" + std::to_string(offset) + ")");
            if (length < 1)
                Fail(lengthAt, "the copy length is " + std::to_string(length) + ", not at least 1");
            // Added in 64 bits, since offset and length can each be near the 32-bit limit. With an
            // old file of 100 bytes, offset 90 and length 10 pass, and length 11 is refused.
            if (int64_t(offset) + length > header_.oldSize)
                Fail(offsetAt, "the copy of " + std::to_string(length) + " bytes from offset " +
                                   std::to_string(offset) + " reaches past the old file's " +
                                   std::to_string(header_.oldSize) + " bytes");
            if (visitor.copy)
                visitor.copy(offset, length);
            ++totals.copyRecords;
            totals.copiedBytes += length;
        }
        totals.newSize += length;
        // The generator reads whole files of at most this size; a stream that
        // describes more was not written by it (and would fill the disk).
        if (totals.newSize > kMaxFileSize)
            Fail(start, "the records describe more than " + std::to_string(kMaxFileSize) + " bytes");
        // Set after each record, so two literals are accepted only with a copy between them.
        afterLiteral = kind == 'N';
    }
    if (Left() != 0)
        Fail(at_, std::to_string(Left()) + " bytes follow the end record");
    // One read past the end: a member that holds more than it claims, or
    // fails its CRC, is refused here.
    if (Ensure(1))
        Fail(at_, "bytes follow the end record");
    return totals;
}

PatchStream ParsePatchStream(std::vector<uint8_t> bytes, const std::string& name)
{
    PatchStream stream;
    // Moved in before the reader is made: the reader keeps a pointer to these bytes, which must
    // stay unchanged until the walk is over.
    stream.bytes = std::move(bytes);
    PatchReader reader(stream.bytes.data(), stream.bytes.size(), name);
    stream.oldSize = reader.Header().oldSize;
    stream.oldChecksum = reader.Header().oldChecksum;
    RecordVisitor visitor;
    visitor.copy = [&](int32_t offset, int32_t length) { stream.records.push_back({true, length, offset}); };
    // No bytes callback is set. A literal's content is found later through its offset: from 17 and
    // length 5 mean bytes[17] to bytes[21].
    visitor.literal = [&](int32_t count, int64_t at) { stream.records.push_back({false, count, at}); };
    const PatchTotals totals = reader.Walk(visitor);
    stream.newSize = totals.newSize;
    stream.literalRecords = totals.literalRecords;
    stream.copyRecords = totals.copyRecords;
    stream.literalBytes = totals.literalBytes;
    stream.copiedBytes = totals.copiedBytes;
    return stream;
}

} // namespace quorvel
