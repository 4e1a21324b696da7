/*
 * Writes and reads a patch stream that rebuilds a new file, block by block, from old bytes plus
 * differences and from literal bytes. On the writing side a DiffBlockBuilder gathers runs into
 * three raw sections, and PackDiffBlock compresses them behind a header of sizes. On the reading
 * side DiffReader checks the stream header when constructed; after that Next unpacks one block and
 * Walk replays its records, or Skip passes over the block and only counts. The two sides share
 * number coding, zero-run coding and size bounds, so a change to one needs the matching change in
 * the other. Walk relies on checks made by Next and must follow it with the same block.
 */
#include "stream/diffstream.h"
#include "base/littleendian.h"

#include "base/error.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'D', 'F', '1'};
constexpr uint8_t kVersion = 1;
// A block's three sections, in their order, as messages name them.
constexpr const char* kSectionNames[] = {"records", "differences", "literal bytes"};


// LEB128: seven bits a byte, lowest first, the high bit set on all but the last. 300 is written as
// 0xAC 0x02: its low seven bits are 0x2C, marked with 0x80, and 300 >> 7 is 2. Zero still takes
// one byte.
void PutNumber(std::vector<uint8_t>& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// A LEB128 number of at most 10 bytes below 2^63; false when there is none.
bool GetNumber(const uint8_t*& p, const uint8_t* end, uint64_t& v)
{
    v = 0;
    // Shifts 0 to 56 take in nine bytes at most, which is 63 bits, so the result always fits an
    // int64_t. If the ninth byte still has its high bit set, the loop runs out and the number is
    // refused. On failure `p` has already moved.
    for (int shift = 0; shift < 63; shift += 7) {
        if (p == end)
            return false;
        const uint8_t b = *p++;
        v |= uint64_t(b & 0x7f) << shift;
        if ((b & 0x80) == 0)
            return v < (uint64_t(1) << 63);
    }
    return false;
}

// LZMA2 without a container: the block header holds the sizes, and the
// dictionary is the section's own size, so both sides know it.
lzma_options_lzma XzOptions(std::size_t raw, int level)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, uint32_t(level) | LZMA_PRESET_EXTREME);
    // Packing and unpacking must arrive at the same dictionary size, as no container records it.
    // Both call this with the raw section size, raised to liblzma's minimum for small sections.
    options.dict_size = uint32_t(std::max<std::size_t>(LZMA_DICT_SIZE_MIN, raw));
    return options;
}

// LZMA2 takes seconds for a block: it is fed 256 KiB at a time, with a look at
// `stop` between (the bytes are those of one call: the encoder's output does
// not depend on how its input is cut). A stopped block is empty.
std::vector<uint8_t> PackedByXz(const std::vector<uint8_t>& raw, int level, const std::atomic<bool>* stop,
                                std::atomic<uint64_t>* packed)
{
    lzma_options_lzma options = XzOptions(raw.size(), level);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The same formula as DiffPackedBound uses for xz, so a section that fits this buffer also
    // passes the reader's limit. Change both together.
    std::vector<uint8_t> out(raw.size() + raw.size() / 16 + 4096);
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&z, filters);
    z.next_out = out.data();
    z.avail_out = out.size();
    std::size_t given = 0;
    while (r == LZMA_OK) {
        if (z.avail_in == 0 && given < raw.size()) {
            // Looked at only when the encoder has used up its piece, so a stop waits for at most
            // one piece of input. The encoder's memory is released by hand on this path, since
            // lzma_stream has no destructor.
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                lzma_end(&z);
                return {};
            }
            const std::size_t n = std::min<std::size_t>(std::size_t(256) << 10, raw.size() - given);
            // Counts input as it is handed to the encoder, before it is compressed, so the total
            // can run slightly ahead of the work done.
            if (packed != nullptr)
                packed->fetch_add(n, std::memory_order_relaxed);
            z.next_in = raw.data() + given;
            z.avail_in = n;
            given += n;
        }
        if (z.avail_out == 0) {
            r = LZMA_BUF_ERROR; // as the one-call encoder says of a full buffer
            break;
        }
        // LZMA_FINISH is given once the last piece is consumed, and from then on the condition
        // stays true. That matters because liblzma does not allow a return to LZMA_RUN after
        // finishing has begun.
        r = lzma_code(&z, given == raw.size() && z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    }
    const std::size_t n = out.size() - z.avail_out;
    lzma_end(&z);
    // Reached too when lzma_raw_encoder itself failed, as the loop is then never entered. Anything
    // but LZMA_STREAM_END means the output is incomplete.
    if (r == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (r != LZMA_STREAM_END)
        throw PatchError(ErrorKind::Damaged, "Cannot pack a block of the patch: LZMA2 error " + std::to_string(int(r)));
    out.resize(n);
    return out;
}

std::vector<uint8_t> Packed(const std::vector<uint8_t>& raw, DiffCodec codec, int level, const std::atomic<bool>* stop,
                            std::atomic<uint64_t>* packed)
{
    // An empty section is stored as no bytes at all, not as an empty frame. Unpack and Skip both
    // insist on this pairing of zero raw with zero packed bytes.
    if (raw.empty())
        return {};
    if (codec == DiffCodec::Xz)
        return PackedByXz(raw, level, stop, packed);
    std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    if (c == nullptr)
        throw std::bad_alloc();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    // The frame has to carry its content size: Unpack compares it with the raw size in the block
    // header and refuses a frame that does not state it.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setPledgedSrcSize(c, raw.size());
    const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), raw.data(), raw.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n))
        throw PatchError(ErrorKind::Damaged, std::string("Cannot pack a block of the patch: ") + ZSTD_getErrorName(n));
    out.resize(n);
    // Unlike the xz path, zstd packs the section in one call, so progress moves by the whole
    // section at the end and `stop` is not looked at.
    if (packed != nullptr)
        packed->fetch_add(raw.size(), std::memory_order_relaxed);
    return out;
}

} // namespace

uint64_t DiffHeader::BlockBytes(uint64_t i) const
{
    // `i` must be below Blocks(), or the subtraction wraps. Only the last block can be short: 10
    // MiB of new bytes in blocks of 8 MiB give 8 MiB for block 0 and 2 MiB for block 1.
    const uint64_t start = i * blockSize;
    return std::min<uint64_t>(blockSize, newSize - start);
}

bool LooksLikeDiffStream(const uint8_t* data, std::size_t size)
{
    // Looks at the magic alone; version, codec and sizes are left to the DiffReader constructor.
    return size >= 4 && std::memcmp(data, kMagic, 4) == 0;
}

std::vector<uint8_t> EncodeDiffHeader(const DiffHeader& header, DiffCodec codec)
{
    // The fields land at fixed offsets that the DiffReader constructor reads back: magic 0,
    // version 4, codec 5, two reserved bytes, old size 8, new size 16, block size 24 and a
    // reserved word at 28, 32 bytes in all.
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    out.push_back(kVersion);
    out.push_back(uint8_t(codec));
    out.push_back(0);
    out.push_back(0);
    Put64(out, header.oldSize);
    Put64(out, header.newSize);
    Put32(out, header.blockSize);
    Put32(out, 0);
    return out;
}

void DiffBlockBuilder::Zeros()
{
    if (zeros_ == 0)
        return;
    // The length is stored less one, since a run holds at least one zero: five zeros become 00 04.
    // A lone zero becomes 00 00, twice its size, which is why BlockHeader allows two stored bytes
    // for each difference.
    block_.difference.push_back(0);
    PutNumber(block_.difference, zeros_ - 1);
    zeros_ = 0;
}

void DiffBlockBuilder::Add(const uint8_t* old, uint64_t oldAt, const uint8_t* neu, uint64_t add, uint64_t copy)
{
    if (add + copy == 0)
        return;
    // The seek is relative to the end of the previous run of old bytes, so a run that continues
    // there costs a single 0 byte. A record with literal bytes only has no old position: it writes
    // seek 0 and leaves `at_` alone.
    const int64_t seek = add > 0 ? int64_t(oldAt) - int64_t(at_) : 0;
    // The sign goes into the lowest bit so that small moves either way stay short: +3 is stored as
    // 6 and -3 as 5. Walk undoes it: 5 >> 1 is 2, and -2 - 1 is -3.
    PutNumber(block_.control, seek >= 0 ? uint64_t(seek) << 1 : (uint64_t(-(seek + 1)) << 1) | 1);
    PutNumber(block_.control, add);
    PutNumber(block_.control, copy);
    ++block_.records;
    if (add > 0)
        at_ = oldAt + add;
    // Differences are nearly all zeros: each run of them is stored as one zero and its length.
    for (uint64_t i = 0; i < add; ++i) {
        // Taken modulo 256, as Walk adds it back: new 4 against old 250 gives 10, and 250 + 10
        // wraps to 4.
        const uint8_t d = uint8_t(neu[i] - old[oldAt + i]);
        if (d == 0) {
            // The run is left open at the end of a call, so zeros that continue into the next
            // record form one run. Walk likewise carries its count of zeros from record to record.
            ++zeros_;
            continue;
        }
        Zeros();
        block_.difference.push_back(d);
    }
    block_.literal.insert(block_.literal.end(), neu + add, neu + add + copy);
}

DiffBlock DiffBlockBuilder::Finish()
{
    // Must come before the move, or a block ending in unchanged bytes would lose its last run.
    Zeros();
    DiffBlock out = std::move(block_);
    block_ = {};
    // Each block's seeks start from old offset 0, as Walk starts there too, so a block can be
    // rebuilt without the ones before it.
    at_ = 0;
    return out;
}

std::vector<uint8_t> PackDiffBlock(const DiffBlock& block, DiffCodec codec, int level, const std::atomic<bool>* stop,
                                   std::atomic<uint64_t>* packedBytes)
{
    const std::vector<uint8_t>* sections[] = {&block.control, &block.difference, &block.literal};
    std::vector<uint8_t> packed[3];
    for (int i = 0; i < 3; ++i)
        packed[i] = Packed(*sections[i], codec, level, stop, packedBytes);
    std::vector<uint8_t> out;
    out.reserve(kDiffBlockHeaderSize + packed[0].size() + packed[1].size() + packed[2].size());
    // All three pairs of sizes come first, packed then raw, 24 bytes together. A reader thus knows
    // every size before it meets the first section.
    for (int i = 0; i < 3; ++i) {
        Put32(out, uint32_t(packed[i].size()));
        Put32(out, uint32_t(sections[i]->size()));
    }
    for (const auto& p : packed)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

DiffReader::DiffReader(Read read, uint64_t streamSize, std::string shown)
    : read_(std::move(read)), streamSize_(streamSize), shown_(std::move(shown))
{
    uint8_t h[kDiffHeaderSize];
    if (streamSize_ < kDiffHeaderSize)
        Damaged("it is shorter than the " + std::to_string(kDiffHeaderSize) + "-byte header of a diff stream");
    ReadExactly(h, sizeof h, "its header");
    if (std::memcmp(h, kMagic, 4) != 0)
        Damaged("it does not begin with \"QDF1\"");
    if (h[4] != kVersion)
        Damaged("it is of version " + std::to_string(h[4]) + ", this program reads version 1");
    if (h[5] != uint8_t(DiffCodec::Zstd) && h[5] != uint8_t(DiffCodec::Xz))
        Damaged("its sections are packed by codec " + std::to_string(h[5]) +
                ", this program knows zstd (1) and xz (2)");
    codec_ = DiffCodec(h[5]);
    if (h[6] != 0 || h[7] != 0 || Get32(h + 28) != 0)
        Damaged("its header's reserved fields are not zero");
    header_.oldSize = Get64(h + 8);
    header_.newSize = Get64(h + 16);
    header_.blockSize = Get32(h + 24);
    // The lower limit also keeps Blocks() from dividing by zero, and the upper one bounds the
    // memory a block can ask for.
    if (header_.blockSize < kMinDiffBlock || header_.blockSize > kMaxDiffBlock)
        Damaged("its block size " + std::to_string(header_.blockSize) + " is out of range");
    // Below 2^62, offsets and seeks can be converted to int64_t and added without overflow, which
    // Walk's signed arithmetic depends on.
    if (header_.oldSize >= (uint64_t(1) << 62) || header_.newSize >= (uint64_t(1) << 62))
        Damaged("it claims files larger than any file system holds");
    // Created after all the checks: a constructor that throws runs no destructor, so a context
    // made earlier would leak when a header is refused. For xz it stays null, which ZSTD_freeDCtx
    // accepts.
    if (codec_ == DiffCodec::Zstd && (dctx_ = ZSTD_createDCtx()) == nullptr)
        throw std::bad_alloc();
}

DiffReader::~DiffReader() { ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx_)); }

void DiffReader::Damaged(const std::string& cause) const { throw PatchError(ErrorKind::Damaged, shown_ + " is damaged: " + cause); }

void DiffReader::ReadExactly(uint8_t* data, std::size_t size, const char* what)
{
    // `at_` never passes `streamSize_`, so this cannot wrap. It moves only once all the bytes have
    // arrived; `read_` may deliver them in several shorter pieces.
    if (streamSize_ - at_ < size)
        Damaged(std::string(what) + " runs past the end of the stream");
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = read_(data + got, size - got);
        if (n == 0)
            Damaged(std::string(what) + " is cut short");
        got += n;
    }
    at_ += size;
}

// Packed bytes are taken as they arrive, a MiB at a time: memory follows
// what the stream really holds, never what a header claims.
void DiffReader::ReadPacked(uint32_t packed, const char* what)
{
    constexpr std::size_t kPiece = 1 << 20;
    packed_.clear();
    while (packed_.size() < packed) {
        const std::size_t at = packed_.size(), n = std::min<std::size_t>(kPiece, packed - at);
        packed_.resize(at + n);
        ReadExactly(packed_.data() + at, n, what);
    }
}

void DiffReader::Unpack(uint32_t packed, uint32_t raw, std::vector<uint8_t>& out, const char* what)
{
    out.clear();
    if (raw == 0) {
        if (packed != 0)
            Damaged(std::string("the ") + what + " of block " + std::to_string(block_) + " is empty but packed");
        return;
    }
    if (packed == 0 || packed > streamSize_ - at_)
        Damaged(std::string("the ") + what + " of block " + std::to_string(block_) + " claims " +
                std::to_string(packed) + " packed bytes, past the end of the stream");
    ReadPacked(packed, what);
    if (codec_ == DiffCodec::Xz) {
        // The level need not match the writer's: LZMA2 carries its coding parameters in its
        // chunks, and the decoder takes only the dictionary size from these options.
        lzma_options_lzma options = XzOptions(raw, 6);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        out.resize(raw);
        std::size_t in = 0, made = 0;
        const lzma_ret r =
            lzma_raw_buffer_decode(filters, nullptr, packed_.data(), &in, packed_.size(), out.data(), &made, out.size());
        if (r == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        // Both counts must come out exact, so neither bytes left over after the packed data nor a
        // short result gets through.
        if (r != LZMA_OK || in != packed || made != raw)
            Damaged(std::string("the ") + what + " of block " + std::to_string(block_) +
                    " does not unpack to the size its header claims");
        return;
    }
    const unsigned long long content = ZSTD_getFrameContentSize(packed_.data(), packed_.size());
    // An unknown or unreadable content size comes back as a huge value that no 32-bit `raw`
    // equals, so it is refused here as well. The frame must also fill the section exactly, which
    // rules out a second frame or trailing bytes.
    if (content != raw || ZSTD_findFrameCompressedSize(packed_.data(), packed_.size()) != packed)
        Damaged(std::string("the ") + what + " of block " + std::to_string(block_) +
                " is not one zstd frame of the size its header claims");
    out.resize(raw);
    const std::size_t n = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(dctx_), out.data(), out.size(), packed_.data(),
                                              packed_.size());
    if (ZSTD_isError(n) || n != raw)
        Damaged(std::string("the ") + what + " of block " + std::to_string(block_) + " does not unpack (" +
                (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short") + ")");
}

uint64_t DiffPackedBound(DiffCodec codec, uint32_t raw)
{
    // Zero for an empty section makes BlockHeader refuse packed bytes claimed for nothing.
    if (raw == 0)
        return 0;
    // The header's macro, not the library's function: an applier then links no compressor.
    if (codec == DiffCodec::Zstd)
        return ZSTD_COMPRESSBOUND(raw);
    return uint64_t(raw) + raw / 16 + 4096; // LZMA2 stores what it cannot shrink, in chunks of a few bytes' header
}

DiffReader::Sizes DiffReader::BlockHeader()
{
    uint8_t h[kDiffBlockHeaderSize];
    ReadExactly(h, sizeof h, "a block header");
    Sizes s;
    s.bytes = header_.BlockBytes(block_);
    for (int i = 0; i < 3; ++i) {
        s.packed[i] = Get32(h + 8 * i);
        s.raw[i] = Get32(h + 8 * i + 4);
    }
    const uint32_t controlRaw = s.raw[0], differenceRaw = s.raw[1], literalRaw = s.raw[2];
    // The first test guards the subtraction in the second. For a block of 4096 bytes with 1000
    // literal ones, 3096 differences remain, so up to 6192 stored bytes are accepted.
    if (literalRaw > s.bytes || differenceRaw > 2 * (s.bytes - literalRaw))
        Damaged("block " + std::to_string(block_) + " claims " + std::to_string(differenceRaw) + " bytes of "
                "differences and " + std::to_string(literalRaw) + " literal bytes, more than its " +
                std::to_string(s.bytes) + " bytes can need");
    // A block of 4096 bytes may have 12352 bytes of records. With blocks of at most 16 MiB, no
    // section can claim more than 48 MiB and 64 bytes once unpacked.
    if (controlRaw > 3 * s.bytes + 64)
        Damaged("block " + std::to_string(block_) + " claims " + std::to_string(controlRaw) +
                " bytes of records, more than its " + std::to_string(s.bytes) + " bytes can need");
    // Old bytes need their differences: without any, the literal bytes must be all of the block.
    if (differenceRaw == 0 && literalRaw != s.bytes)
        Damaged("block " + std::to_string(block_) + " holds 0 differences and " + std::to_string(literalRaw) +
                " literal bytes, where it rebuilds " + std::to_string(s.bytes));
    for (int i = 0; i < 3; ++i)
        if (s.packed[i] > DiffPackedBound(codec_, s.raw[i]))
            Damaged("the " + std::string(kSectionNames[i]) + " of block " + std::to_string(block_) + " claim " +
                    std::to_string(s.packed[i]) + " packed bytes for " + std::to_string(s.raw[i]) +
                    ", more than packing ever gives");
    return s;
}

bool DiffReader::AtEnd()
{
    if (block_ != header_.Blocks())
        return false;
    // An empty new file has no blocks, so its stream must end right after the header.
    if (at_ != streamSize_)
        Damaged("it holds " + std::to_string(streamSize_ - at_) + " bytes after its last block");
    return true;
}

bool DiffReader::Next(DiffBlock& block)
{
    if (AtEnd())
        return false;
    const Sizes s = BlockHeader();
    std::vector<uint8_t>* const sections[] = {&block.control, &block.difference, &block.literal};
    for (int i = 0; i < 3; ++i)
        Unpack(s.packed[i], s.raw[i], *sections[i], kSectionNames[i]);
    // Stored sizes alone do not show how much a block rebuilds, as runs are shortened. The
    // expanded count plus the literal bytes must equal the block's size exactly.
    block.differences = ExpandedSize(block.difference, s.bytes - s.raw[2]);
    if (block.differences + s.raw[2] != s.bytes)
        Damaged("block " + std::to_string(block_) + " holds " + std::to_string(block.differences) +
                " differences and " + std::to_string(s.raw[2]) + " literal bytes, where it rebuilds " +
                std::to_string(s.bytes));
    // Stepped last, so that the messages above name the block at hand. Walk, which runs
    // afterwards, names `block_ - 1`.
    ++block_;
    return true;
}

bool DiffReader::Skip()
{
    if (AtEnd())
        return false;
    const Sizes s = BlockHeader();
    for (int i = 0; i < 3; ++i) {
        // Next leaves these checks to Unpack; here nothing is unpacked, so they are made directly.
        if ((s.raw[i] == 0) != (s.packed[i] == 0) || s.packed[i] > streamSize_ - at_)
            Damaged(std::string("the ") + kSectionNames[i] + " of block " + std::to_string(block_) + " claim " +
                    std::to_string(s.packed[i]) + " packed bytes, past the end of the stream or for nothing");
        uint8_t scratch[1 << 14];
        // `read_` can only go forward, so the sections are read and thrown away, 16 KiB at a time.
        for (uint64_t left = s.packed[i]; left > 0;) {
            const std::size_t n = std::size_t(std::min<uint64_t>(sizeof scratch, left));
            ReadExactly(scratch, n, kSectionNames[i]);
            left -= n;
        }
    }
    // Taken from the header alone, and the same sums Walk would reach, because Next demands that
    // differences and literal bytes fill the block. `totals_.records` stays as it was.
    totals_.literalBytes += int64_t(s.raw[2]);
    totals_.addedBytes += int64_t(s.bytes - s.raw[2]);
    ++block_;
    return true;
}

// How many differences the stored ones stand for, runs of zeros at their
// length; never past `most`.
uint64_t DiffReader::ExpandedSize(const std::vector<uint8_t>& difference, uint64_t most) const
{
    uint64_t expanded = 0;
    const uint8_t* p = difference.data();
    const uint8_t* const end = p + difference.size();
    while (p != end) {
        const uint8_t d = *p++;
        uint64_t run = 1;
        if (d == 0) {
            uint64_t more = 0;
            // Bounding `more` first keeps the addition below from wrapping. With `most` at zero,
            // any run is refused.
            if (!GetNumber(p, end, more) || more >= most)
                Damaged("the differences of block " + std::to_string(block_) + " hold a run of zeros that is cut "
                        "short or too long");
            run += more;
        }
        if (run > most - expanded)
            Damaged("the differences of block " + std::to_string(block_) + " are more than its bytes can need");
        // The bytes 05 00 03 07 expand to 6: one difference, a run of 3 + 1 zeros, and one more
        // difference.
        expanded += run;
    }
    return expanded;
}

void DiffReader::Walk(const DiffBlock& block, const OldBytes& old, const NewBytes& out)
{
    const std::string where = "block " + std::to_string(block_ - 1);
    const uint8_t* p = block.control.data();
    const uint8_t* const end = p + block.control.size();
    // The stored differences, expanded as the records take them: `zeros`
    // left of the run of zeros at hand (checked whole by Next).
    const uint8_t* diff = block.difference.data();
    const uint8_t* const diffEnd = diff + block.difference.size();
    uint64_t zeros = 0;
    const uint8_t* lit = block.literal.data();
    uint64_t diffLeft = block.differences, litLeft = block.literal.size();
    uint64_t at = 0;
    constexpr std::size_t kPiece = 1 << 16;
    uint8_t sum[kPiece];
    while (p != end) {
        uint64_t seekCode = 0, add = 0, copy = 0;
        if (!GetNumber(p, end, seekCode) || !GetNumber(p, end, add) || !GetNumber(p, end, copy))
            Damaged("a record of " + where + " is cut short or out of range");
        const int64_t seek = (seekCode & 1) ? -int64_t(seekCode >> 1) - 1 : int64_t(seekCode >> 1);
        // Keeps `at` within 0 and oldSize. From 100, a seek of -100 reaches 0 and passes, as 99 is
        // below 100; -101 gives 100 and is refused.
        if ((seek < 0 && uint64_t(-(seek + 1)) >= at) || (seek > 0 && uint64_t(seek) > header_.oldSize - at))
            Damaged("a record of " + where + " moves outside the old file");
        at = uint64_t(int64_t(at) + seek);
        // Comparing with what is left, not adding to `at`, avoids overflow. A record that yields
        // no bytes is refused; the builder writes none.
        if (add + copy == 0 || add > header_.oldSize - at || add > diffLeft || copy > litLeft)
            Damaged("a record of " + where + " reaches past the old file or its sections");
        // The hot loop: old bytes plus their difference, a piece at a time;
        // a piece within a run of zeros is the old bytes as they are.
        for (uint64_t done = 0; done < add;) {
            const std::size_t n = std::size_t(std::min<uint64_t>(kPiece, add - done));
            const uint8_t* o = old(at, n);
            if (zeros >= n) {
                zeros -= n;
                // Passes the pointer from `old` straight on, without a copy. It holds only until
                // the next call of `old`, so `out` must be done with the bytes when it returns.
                out(o, n);
            } else {
                for (std::size_t j = 0; j < n;) {
                    if (zeros > 0) {
                        const std::size_t k = std::size_t(std::min<uint64_t>(zeros, n - j));
                        std::memcpy(sum + j, o + j, k);
                        zeros -= k;
                        j += k;
                    } else if (diff != diffEnd && *diff == 0) {
                        ++diff;
                        uint64_t more = 0;
                        GetNumber(diff, diffEnd, more); // read whole by Next
                        zeros = more + 1;
                    } else {
                        // A stretch of nonzero differences, up to the next stored zero, the end of
                        // the piece or the end of the section. Finding its length first leaves the
                        // addition loop free of tests. As a zero at `diff` was handled above, `k`
                        // is 0 only when the section has run out.
                        const std::size_t most = std::min<std::size_t>(n - j, std::size_t(diffEnd - diff));
                        const void* zero = std::memchr(diff, 0, most);
                        const std::size_t k = zero != nullptr ? std::size_t(static_cast<const uint8_t*>(zero) - diff) : most;
                        if (k == 0)
                            Damaged("a record of " + where + " reaches past its differences");
                        for (std::size_t i = 0; i < k; ++i)
                            sum[j + i] = uint8_t(o[j + i] + diff[i]);
                        diff += k;
                        j += k;
                    }
                }
                out(sum, n);
            }
            at += n;
            done += n;
        }
        diffLeft -= add;
        if (copy > 0)
            out(lit, std::size_t(copy));
        lit += copy;
        litLeft -= copy;
        ++totals_.records;
        totals_.addedBytes += int64_t(add);
        totals_.literalBytes += int64_t(copy);
    }
    // Next made the sections add up to the block's size, so using them up means `out` received
    // exactly that many bytes. A refusal, here or at an earlier record, can come after part of the
    // block has already gone to `out`.
    if (diffLeft != 0 || litLeft != 0)
        Damaged(where + "'s records leave " + std::to_string(diffLeft + litLeft) + " bytes of its sections unused");
}

} // namespace quorvel
