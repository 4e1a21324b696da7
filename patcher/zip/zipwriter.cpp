/*
 * Lays out a ZIP archive front to back through a write callback, never seeking back. For each
 * member, Begin emits the local header and Data passes on the packed bytes; Finish then turns the
 * remembered members into the central directory and end records. The running position at_ links
 * them, since every offset stored comes from it. Sizes and CRC must therefore be final before
 * Begin, and the bytes given to Data must add up to compressedSize.
 */
#include "zip/zipwriter.h"

#include "base/error.h"
#include "base/platform.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;

// Appends integers low byte first, whatever the machine's byte order; each call returns the buffer
// so that a header reads as one chain.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u16(uint32_t x)
    {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
        return *this;
    }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& u64(uint64_t x) { return u32(uint32_t(x)).u32(uint32_t(x >> 32)); }
    Bytes& text(const std::string& s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
};

// The limit itself counts as big, because 0xFFFFFFFF in a 32-bit field means that the value stands
// in the ZIP64 field.
bool Big(uint64_t x) { return x >= kMax32; }

} // namespace

void DosTimeOf(time_t when, uint16_t& time, uint16_t& date)
{
    struct tm local {};
    if (!os::LocalTime(when, local)) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    local.tm_year = std::max(local.tm_year, 80); // DOS dates start in 1980: the year alone moves
    date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:31 gives 26624 + 1440 + 15 = 28079.
    time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec >> 1));
}

void ZipWriter::Put(const std::vector<uint8_t>& bytes)
{
    write_(bytes.data(), bytes.size());
    at_ += bytes.size();
}

void ZipWriter::Begin(const ZipMember& m)
{
    if (m.name.size() > 0xFFFF)
        throw PatchError("A member name is too long for a ZIP archive");
    // Taken before Put moves at_, so the offset is that of the header's first byte.
    members_.push_back({m, at_});
    const bool zip64 = Big(m.size) || Big(m.compressedSize);
    Bytes h;
    h.u32(0x04034b50).u16(zip64 ? 45 : m.needed != 0 ? m.needed : 20).u16(m.flags).u16(m.method).u16(m.time);
    h.u16(m.date).u32(m.crc);
    h.u32(zip64 ? kMax32 : uint32_t(m.compressedSize)).u32(zip64 ? kMax32 : uint32_t(m.size));
    h.u16(uint16_t(m.name.size())).u16(zip64 ? 20 : 0).text(m.name);
    // A local ZIP64 field carries both sizes even if one is small: 4 bytes of id and length plus
    // 16 make the 20 declared above.
    if (zip64)
        h.u16(0x0001).u16(16).u64(m.size).u64(m.compressedSize);
    Put(h.v);
}

void ZipWriter::Data(const uint8_t* data, std::size_t size)
{
    write_(data, size);
    at_ += size;
}

void ZipWriter::Finish()
{
    const uint64_t start = at_;
    for (const auto& [m, offset] : members_) {
        // Unlike the local header, this holds only the values that overflow, in this fixed order;
        // a large offset alone gives 8 bytes.
        Bytes extra;
        if (Big(m.size))
            extra.u64(m.size);
        if (Big(m.compressedSize))
            extra.u64(m.compressedSize);
        if (Big(offset))
            extra.u64(offset);
        const bool zip64 = !extra.v.empty();
        Bytes c;
        c.u32(0x02014b50).u16(m.madeBy).u16(zip64 ? 45 : m.needed != 0 ? m.needed : 20).u16(m.flags).u16(m.method);
        c.u16(m.time).u16(m.date).u32(m.crc);
        c.u32(Big(m.compressedSize) ? kMax32 : uint32_t(m.compressedSize));
        c.u32(Big(m.size) ? kMax32 : uint32_t(m.size));
        const std::size_t extraSize = (zip64 ? 4 + extra.v.size() : 0) + m.centralExtra.size();
        if (extraSize > 0xFFFF)
            throw PatchError("A member's extra fields are too long for a ZIP archive");
        c.u16(uint16_t(m.name.size())).u16(uint16_t(extraSize)).u16(0).u16(0).u16(0);
        c.u32(m.attributes).u32(Big(offset) ? kMax32 : uint32_t(offset)).text(m.name);
        if (zip64)
            c.u16(0x0001).u16(uint16_t(extra.v.size())).v.insert(c.v.end(), extra.v.begin(), extra.v.end());
        c.v.insert(c.v.end(), m.centralExtra.begin(), m.centralExtra.end());
        Put(c.v);
    }
    const uint64_t size = at_ - start, count = members_.size();
    const bool zip64 = count >= 0xFFFF || Big(size) || Big(start);
    if (zip64) {
        const uint64_t record = at_;
        Bytes e;
        // 44 counts the record's bytes after its first 12, its signature and this length.
        e.u32(0x06064b50).u64(44).u16(0x0300 | 45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(size).u64(start);
        e.u32(0x07064b50).u32(0).u64(record).u32(1);
        Put(e.v);
    }
    Bytes e;
    // With ZIP64, count, size and start are all masked, even those that would fit, so readers take
    // them from the record above.
    const uint16_t shortCount = zip64 ? 0xFFFF : uint16_t(count);
    e.u32(0x06054b50).u16(0).u16(0).u16(shortCount).u16(shortCount);
    e.u32(zip64 ? kMax32 : uint32_t(size)).u32(zip64 ? kMax32 : uint32_t(start)).u16(0);
    Put(e.v);
}

} // namespace quorvel
