/*
 * Walks the blocks of a raw deflate stream to learn the bit positions of its last block header and
 * of its end, and uses them to reopen a finished stream so that more blocks can follow.
 * FindDeflateEnd moves one Bits cursor through the data; for a Huffman block it fills two Code
 * tables, and SkipSymbols steps over the symbols. Reads beyond the data give zeros instead of
 * failing, so FindDeflateEnd tests Past() after a block before it accepts the end. OpenDeflateEnd
 * patches the bytes at the two positions.
 */
#include "zip/deflateblocks.h"

#include <array>
#include <memory>
#include <cstring>

namespace quorvel {

namespace {

constexpr int kMaxBits = 15;

// Bits are taken from the least significant end of each byte, in order.
class Bits {
public:
    Bits(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    uint64_t at() const { return at_; }
    bool Past() const { return at_ > uint64_t(size_) * 8; }

    // The next `count` bits (count <= 32), zeros beyond the end.
    uint32_t Peek(int count) const
    {
        // The word starts at the byte holding the current bit, so at most 7 bits are shifted out:
        // position 13 is byte 1, shifted by 5. The copy keeps the machine's byte order, which
        // matches deflate's bit order on a little-endian machine.
        const std::size_t byte = std::size_t(at_ >> 3);
        uint64_t word = 0;
        if (byte + 8 <= size_)
            std::memcpy(&word, data_ + byte, 8);
        else if (byte < size_)
            std::memcpy(&word, data_ + byte, size_ - byte);
        return uint32_t(word >> (at_ & 7)) & ((uint32_t(1) << count) - 1);
    }
    void Skip(int count) { at_ += uint64_t(count); }
    uint32_t Take(int count)
    {
        const uint32_t v = Peek(count);
        Skip(count);
        return v;
    }
    void AlignToByte() { at_ = (at_ + 7) & ~uint64_t(7); }

private:
    const uint8_t* data_;
    std::size_t size_;
    uint64_t at_ = 0;
};

// A canonical Huffman code, decoded by one lookup of the next 15 bits:
// each entry holds the symbol and its code's length (0 for no code).
class Code {
public:
    // Lengths must be 0 to 15, as they index the count arrays. A set that leaves bit patterns
    // unused is accepted, and those patterns decode as -1.
    bool Build(const uint8_t* lengths, int count)
    {
        int perLength[kMaxBits + 1] = {};
        for (int s = 0; s < count; ++s)
            ++perLength[lengths[s]];
        perLength[0] = 0;
        int next[kMaxBits + 2] = {};
        int code = 0, left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            // The patterns still free double with each bit: three codes of length 1 give 2 - 3 =
            // -1.
            left = left * 2 - perLength[len];
            if (left < 0)
                return false; // oversubscribed
            // The first code of each length follows the last shorter one: lengths 1, 2, 2 give the
            // codes 0, 10 and 11.
            code = (code + perLength[len - 1]) << 1;
            next[len] = code;
        }
        table_.fill(0);
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0)
                continue;
            const int c = next[len]++;
            // Huffman codes are packed from their top bit, but Peek puts the first bit read
            // lowest, so the code is mirrored: 110 is looked up as 011.
            int reversed = 0;
            for (int i = 0; i < len; ++i)
                reversed |= ((c >> i) & 1) << (len - 1 - i);
            // The bits above the code belong to what follows, so every value of them gets the same
            // entry: a code of length 3 fills 4096 slots.
            for (int i = reversed; i < (1 << kMaxBits); i += 1 << len)
                table_[std::size_t(i)] = uint16_t(s << 4 | len);
        }
        return true;
    }
    // The next symbol, or -1 for bits that are no code.
    int Decode(Bits& bits) const
    {
        const uint16_t e = table_[bits.Peek(kMaxBits)];
        if ((e & 15) == 0)
            return -1;
        bits.Skip(e & 15);
        return e >> 4;
    }

private:
    std::array<uint16_t, 1 << kMaxBits> table_{};
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Skips the symbols of one Huffman block up to its end-of-block code.
bool SkipSymbols(Bits& bits, const Code& literals, const Code& distances)
{
    for (;;) {
        const int s = literals.Decode(bits);
        // The fixed code also has patterns for 286 and 287, which stand for no length. Past()
        // stops the loop on cut data, where the zero padding could decode as literals without end.
        if (s < 0 || s > 285 || bits.Past())
            return false;
        if (s < 256)
            continue;
        if (s == 256)
            return true;
        // A length's extra bits come before the distance code. Symbol 265 is entry 8, with 1 extra
        // bit.
        bits.Skip(kLengthExtra[s - 257]);
        const int d = distances.Decode(bits);
        if (d < 0 || d > 29)
            return false;
        bits.Skip(kDistanceExtra[d]);
    }
}

bool ReadDynamicCodes(Bits& bits, Code& literals, Code& distances)
{
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlit = int(bits.Take(5)) + 257, ndist = int(bits.Take(5)) + 1, nclen = int(bits.Take(4)) + 4;
    uint8_t clen[19] = {};
    for (int i = 0; i < nclen; ++i)
        clen[kOrder[i]] = uint8_t(bits.Take(3));
    Code lengthCode;
    if (!lengthCode.Build(clen, 19))
        return false;
    uint8_t lengths[286 + 30] = {};
    // Literal and distance lengths form one run, so a repeat may cross from the first set into the
    // second; they are split only when the tables are built.
    for (int i = 0; i < nlit + ndist;) {
        const int s = lengthCode.Decode(bits);
        if (s < 0 || bits.Past())
            return false;
        int repeat = 1, value = s;
        if (s == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(bits.Take(2));
        } else if (s == 17) {
            value = 0;
            repeat = 3 + int(bits.Take(3));
        } else if (s == 18) {
            value = 0;
            repeat = 11 + int(bits.Take(7));
        }
        if (i + repeat > nlit + ndist)
            return false;
        while (repeat-- > 0)
            lengths[i++] = uint8_t(value);
    }
    return literals.Build(lengths, nlit) && distances.Build(lengths + nlit, ndist);
}

} // namespace

bool FindDeflateEnd(const uint8_t* data, std::size_t size, DeflateEnd& end)
{
    Bits bits(data, size);
    // The tables are large; one pair serves every block.
    auto literals = std::make_unique<Code>(), distances = std::make_unique<Code>();
    bool fixedBuilt = false;
    for (;;) {
        // Overwritten at each block, so it is left holding the final one's position.
        end.lastBlockBit = bits.at();
        const bool final = bits.Take(1) != 0;
        const uint32_t type = bits.Take(2);
        if (type == 0) {
            bits.AlignToByte();
            const uint32_t len = bits.Take(16), nlen = bits.Take(16);
            if ((len ^ 0xFFFF) != nlen)
                return false;
            bits.Skip(int(len) * 8);
        } else if (type == 1) {
            if (!fixedBuilt) {
                uint8_t lengths[288 + 30];
                std::memset(lengths, 8, 144);
                std::memset(lengths + 144, 9, 112);
                std::memset(lengths + 256, 7, 24);
                std::memset(lengths + 280, 8, 8);
                std::memset(lengths + 288, 5, 30);
                literals->Build(lengths, 288);
                distances->Build(lengths + 288, 30);
                fixedBuilt = true;
            }
            if (!SkipSymbols(bits, *literals, *distances))
                return false;
        } else if (type == 2) {
            // The dynamic codes overwrite the shared tables, so a later fixed block must build its
            // own again.
            fixedBuilt = false;
            if (!ReadDynamicCodes(bits, *literals, *distances) || !SkipSymbols(bits, *literals, *distances))
                return false;
        } else {
            return false;
        }
        if (bits.Past())
            return false;
        if (final) {
            end.endBit = bits.at();
            return true;
        }
    }
}

bool OpenDeflateEnd(std::vector<uint8_t>& piece)
{
    DeflateEnd end;
    if (!FindDeflateEnd(piece.data(), piece.size(), end))
        return false;
    piece[std::size_t(end.lastBlockBit >> 3)] &= uint8_t(~(1u << (end.lastBlockBit & 7)));
    // An empty stored block: three zero header bits, zeros to the byte's end, LEN 0, NLEN FFFF.
    const std::size_t aligned = std::size_t((end.endBit + 3 + 7) >> 3);
    // Leaves room for the three header bits, rounded up to a byte: an end at bit 13 gives 2 bytes,
    // at bit 14 it gives 3. Bytes beyond that are dropped.
    piece.resize(aligned, 0);
    // The rest of the shared byte becomes the new block's header, so leftover bits there must be
    // cleared.
    if (end.endBit & 7)
        piece[std::size_t(end.endBit >> 3)] &= uint8_t((1u << (end.endBit & 7)) - 1);
    for (std::size_t i = std::size_t((end.endBit + 7) >> 3); i < aligned; ++i)
        piece[i] = 0;
    piece.insert(piece.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

} // namespace quorvel
