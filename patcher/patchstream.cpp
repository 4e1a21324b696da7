/*
 * Turns a patch file into checked records in one forward pass. LoadPatch fetches the raw stream,
 * from a bare file or from an archive, and ParsePatchStream walks it with a Decoder whose position
 * moves past each value it reads. The bytes move into the result before decoding starts, because
 * the decoder refers to them and literal records keep offsets into them instead of copies. A
 * broken rule ends the walk with a PatchError that gives a byte offset.
 */
#include "patchstream.h"

#include "archive.h"
#include "fileio.h"
#include "patcher_error.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Always two digits, high half first, so 7 gives 07.
std::string Hex(uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 15]};
}

// Holds references only, so the bytes and the name must outlive it. The position must not pass the
// end, or left() would wrap to a huge count.
class Decoder {
public:
    Decoder(const std::vector<uint8_t>& s, const std::string& name) : s_(s), name_(name) {}

    size_t at() const { return at_; }
    size_t left() const { return s_.size() - at_; }

    [[noreturn]] void Fail(size_t where, const std::string& what) const
    {
        throw PatchError(name_ + " is damaged at byte " + std::to_string(where) + ": " + what);
    }

    uint8_t Byte(const char* what)
    {
        if (at_ >= s_.size())
            Fail(at_, std::string("the stream ends where ") + what + " should follow");
        return s_[at_++];
    }

    // The code byte picks a width of 1, 2 or 4 bytes, which follow lowest byte first: 03 2C 01
    // gives 0x2C + 0x01 * 256 = 300. Errors point at the code byte, not at the bytes after it.
    int32_t Integer(const char* what)
    {
        const size_t start = at_;
        const uint8_t code = Byte(what);
        const int size = code == 0x02 ? 1 : code == 0x03 ? 2 : code == 0x04 ? 4 : 0;
        if (size == 0)
            Fail(start, std::string(what) + " should be an integer (code 02, 03 or 04), found code " + Hex(code));
        if (left() < size_t(size))
            Fail(start, std::string("the stream ends inside ") + what);
        uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= uint32_t(s_[at_++]) << (8 * i);
        // Narrowing first brings the sign back: 02 FF gathers 255 in v and returns -1.
        if (size == 1)
            return static_cast<int8_t>(v);
        if (size == 2)
            return static_cast<int16_t>(v);
        return static_cast<int32_t>(v);
    }

    // A record marker: 07 01 and the record's letter.
    char Marker()
    {
        const size_t start = at_;
        if (left() == 0)
            Fail(start, "the stream ends without its end record (07 01 45)");
        // The length is tested first, so the three reads after it stay inside the stream.
        if (left() < 3 || s_[at_] != 0x07 || s_[at_ + 1] != 0x01 ||
            (s_[at_ + 2] != 'N' && s_[at_ + 2] != 'O' && s_[at_ + 2] != 'E'))
            Fail(start, "expected a record marker (07 01 and 4E, 4F or 45), found " + Found(3));
        at_ += 3;
        return static_cast<char>(s_[at_ - 1]);
    }

    // Up to `count` bytes from here, as hex, for messages.
    std::string Found(size_t count) const
    {
        std::string out;
        // Stops at the end of the stream, so it may show fewer bytes than asked for, or none.
        for (size_t i = 0; i < count && at_ + i < s_.size(); ++i)
        {
            if (i > 0)
                out += ' ';
            out += Hex(s_[at_ + i]);
        }
        return out;
    }

    // Checks nothing: the caller must know that count bytes are left.
    void Skip(size_t count) { at_ += count; }

private:
    const std::vector<uint8_t>& s_;
    const std::string& name_;
    size_t at_ = 0;
};

} // namespace

PatchStream ParsePatchStream(std::vector<uint8_t> bytes, const std::string& name)
{
    PatchStream stream;
    stream.bytes = std::move(bytes);
    Decoder d(stream.bytes, name);
    if (stream.bytes.size() < 4 || std::memcmp(stream.bytes.data(), kSignature, 4) != 0)
        d.Fail(0, "it does not begin with the signature 54 50 46 30 (\"TPF0\"), found " + d.Found(4));
    d.Skip(4);
    // Positions are noted before a value is read, so that a message about the value points at its
    // start.
    const size_t sizeAt = d.at();
    stream.oldSize = d.Integer("the old file's size");
    if (stream.oldSize < 0)
        d.Fail(sizeAt, "the old file's size is negative (" + std::to_string(stream.oldSize) + ")");
    stream.oldChecksum = d.Integer("the old file's checksum");

    // Neighbouring literal bytes must come as one record; a copy record clears this flag again.
    bool afterLiteral = false;
    for (;;) {
        const size_t start = d.at();
        const char kind = d.Marker();
        if (kind == 'E')
            break;
        PatchRecord rec;
        if (kind == 'N') {
            if (afterLiteral)
                d.Fail(start, "a literal record follows a literal record");
            const size_t countAt = d.at();
            rec.length = d.Integer("the literal count");
            if (rec.length < 1)
                d.Fail(countAt, "the literal count is " + std::to_string(rec.length) + ", not at least 1");
            // Checked against what is there before anything is taken from it.
            if (d.left() < size_t(rec.length))
                d.Fail(countAt, "the literal count is " + std::to_string(rec.length) + " but only " +
                                    std::to_string(d.left()) + " bytes follow");
            // Taken after the count is decoded, so it is the offset of the first literal byte
            // itself.
            rec.from = static_cast<int64_t>(d.at());
            d.Skip(size_t(rec.length));
            ++stream.literalRecords;
            stream.literalBytes += rec.length;
        } else {
            rec.copy = true;
            const size_t offsetAt = d.at();
            const int32_t offset = d.Integer("the copy offset");
            const size_t lengthAt = d.at();
            rec.length = d.Integer("the copy length");
            rec.from = offset;
            if (offset < 0)
                d.Fail(offsetAt, "the copy offset is negative (" + std::to_string(offset) + ")");
            if (rec.length < 1)
                d.Fail(lengthAt, "the copy length is " + std::to_string(rec.length) + ", not at least 1");
            // Added in 64 bits, as two large 32-bit values would overflow. Ending exactly at the
            // old file's end is allowed: with 100 old bytes, offset 90 takes length 10 but not 11.
            if (int64_t(offset) + rec.length > stream.oldSize)
                d.Fail(offsetAt, "the copy of " + std::to_string(rec.length) + " bytes from offset " +
                                     std::to_string(offset) + " reaches past the old file's " +
                                     std::to_string(stream.oldSize) + " bytes");
            ++stream.copyRecords;
            stream.copiedBytes += rec.length;
        }
        // A copy record of a few bytes can name the whole old file, so the stream's own length
        // does not bound this sum.
        stream.newSize += rec.length;
        // The generator reads whole files of at most this size; a stream that
        // describes more was not written by it (and would fill the disk).
        if (stream.newSize > kMaxFileSize)
            d.Fail(start, "the records describe more than " + std::to_string(kMaxFileSize) + " bytes");
        afterLiteral = !rec.copy;
        stream.records.push_back(rec);
    }
    if (d.left() != 0)
        d.Fail(d.at(), std::to_string(d.left()) + " bytes follow the end record");
    return stream;
}

std::vector<uint8_t> LoadPatchBytes(const std::string& path, bool* packed)
{
    uint8_t head[4] = {};
    {
        const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.ok())
            throw PatchError(FormatMessage(kCannotOpenFile, path));
        // A failed or short read clears the head, so it cannot match the signature and the file is
        // treated as an archive.
        if (::read(fd.get(), head, 4) != 4)
            std::memset(head, 0, 4);
    }
    const bool bare = std::memcmp(head, kSignature, 4) == 0;
    // Set before the loading below, so the caller has the answer even when that throws.
    if (packed != nullptr)
        *packed = !bare;
    if (bare) {
        const FileBuffer file = LoadFile(path);
        return std::vector<uint8_t>(file.data.get(), file.data.get() + file.size);
    }
    return ReadOnlyMember(path, kMaxFileSize);
}

PatchStream LoadPatch(const std::string& path, bool* packed)
{
    return ParsePatchStream(LoadPatchBytes(path, packed), path);
}

} // namespace quorvel
