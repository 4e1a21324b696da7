/*
 * Encodes signatures, integers, identifiers and raw bytes into a fixed buffer and writes that
 * buffer to a descriptor it does not close. The Put calls build their encoded form and pass it to
 * Append, which hands a full buffer to WriteBuffer; Flush sends what remains. A failed write
 * surfaces as PatchError from whichever call happens to empty the buffer, so a caller that must
 * learn of the last one calls Flush itself, since the destructor swallows it.
 */
#include "stream/filerwriter.h"

#include "base/error.h"
#include "base/fileio.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

enum : uint8_t {
    kNull = 0x00, kInt8 = 0x02, kInt16 = 0x03, kInt32 = 0x04,
    kIdent = 0x07, kFalse = 0x08, kTrue = 0x09, kNil = 0x0D,
};

// Equal when only the ASCII letters differ in case.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

} // namespace

FilerWriter::FilerWriter(int fd) : fd_(fd) {}

FilerWriter::~FilerWriter()
{
    // A failing run has already reported its error; the writer only must not throw here.
    try {
        Flush();
    } catch (...) {
    }
}

void FilerWriter::PutSignature()
{
    static const uint8_t signature[] = {'T', 'P', 'F', '0'};
    Append(signature, sizeof signature);
}

void FilerWriter::PutInteger(int32_t value)
{
    uint8_t bytes[5];
    const auto u = static_cast<uint32_t>(value);
    std::size_t size;
    if (value >= -128 && value <= 127) {
        bytes[0] = kInt8;
        size = 1;
    } else if (value >= -32768 && value <= 32767) {
        bytes[0] = kInt16;
        size = 2;
    } else {
        bytes[0] = kInt32;
        size = 4;
    }
    // Low byte first, shifted out of the unsigned copy so that negative values keep their two's
    // complement bytes: 300 is 0x012C and goes out as 03 2C 01, -1 as 02 FF.
    for (std::size_t i = 0; i < size; ++i)
        bytes[1 + i] = static_cast<uint8_t>(u >> (8 * i));
    Append(bytes, 1 + size);
}

void FilerWriter::PutIdent(std::string_view text)
{
    // These words, in whatever case, have a one-byte code of their own and go out without length
    // or text: "NIL" becomes the single byte 0D.
    static const struct { std::string_view word; uint8_t code; } reserved[] = {
        {"False", kFalse}, {"True", kTrue}, {"Null", kNull}, {"nil", kNil},
    };
    for (const auto& r : reserved) {
        if (SameWord(text, r.word)) {
            Append(&r.code, 1);
            return;
        }
    }
    // The length has one byte to itself, so longer text is cut at 255 bytes without an error. "N"
    // goes out as 07 01 4E.
    const std::size_t length = text.size() < 255 ? text.size() : 255;
    const uint8_t head[] = {kIdent, static_cast<uint8_t>(length)};
    Append(head, sizeof head);
    Append(reinterpret_cast<const uint8_t*>(text.data()), length);
}

void FilerWriter::PutBytes(const void* data, std::size_t count)
{
    Append(static_cast<const uint8_t*>(data), count);
}

void FilerWriter::Flush()
{
    if (count_ > 0)
        WriteBuffer();
}

// A full buffer is written only when more bytes follow, so the file sees
// writes of exactly kBufferSize bytes and one last shorter write at Flush.
void FilerWriter::Append(const uint8_t* data, std::size_t count)
{
    while (count > 0) {
        if (count_ == kBufferSize)
            WriteBuffer();
        std::size_t piece = kBufferSize - count_;
        if (piece > count)
            piece = count;
        std::memcpy(buffer_ + count_, data, piece);
        count_ += piece;
        data += piece;
        count -= piece;
    }
}

void FilerWriter::WriteBuffer()
{
    if (!WriteAll(fd_, buffer_, count_))
        throw PatchError(ErrorKind::Output, std::string(kStreamWriteError) + ": " + ErrnoText(errno));
    count_ = 0;
}

} // namespace quorvel
