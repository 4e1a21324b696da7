// The diff patch stream (docs/diff-format.md): the new file cut into blocks,
// each described by records that add a difference to a run of old bytes or
// take literal bytes, its three sections packed by zstd. Writing packs one
// block at a time; reading hands out one block at a time, every size it
// claims checked before memory is taken for it.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// The member of a patch archive of this kind.
inline constexpr const char* kDiffMember = "Patch.qdf";
inline constexpr std::size_t kDiffHeaderSize = 32;
inline constexpr std::size_t kDiffBlockHeaderSize = 24;
inline constexpr uint32_t kMinDiffBlock = 4096;
inline constexpr uint32_t kMaxDiffBlock = 16u << 20;

// How the sections are packed: zstd (quick) or xz's LZMA2 (smallest).
enum class DiffCodec : uint8_t { Zstd = 1, Xz = 2 };

struct DiffHeader {
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    uint32_t blockSize = 8u << 20;

    uint64_t Blocks() const { return (newSize + blockSize - 1) / blockSize; }
    // The new bytes block `i` rebuilds.
    uint64_t BlockBytes(uint64_t i) const;
};

// True when the bytes begin as a stream of this kind does.
bool LooksLikeDiffStream(const uint8_t* data, std::size_t size);

std::vector<uint8_t> EncodeDiffHeader(const DiffHeader& header, DiffCodec codec);

struct DiffRecord {
    int64_t seek = 0;
    uint64_t add = 0, copy = 0;
};

// One block's raw sections as they are stored (the differences with their
// runs of zeros shortened), and, once read, how many differences they
// expand to (the walk expands them as it goes, never the whole block).
struct DiffBlock {
    std::vector<uint8_t> control, difference, literal;
    int64_t records = 0;
    uint64_t differences = 0;
};

// Builds a block from runs of the new file: each an approximate copy of old
// bytes at an absolute place (its differences taken here) and literal bytes.
class DiffBlockBuilder {
public:
    void Add(const uint8_t* old, uint64_t oldAt, const uint8_t* neu, uint64_t add, uint64_t copy);
    // The block, its last run of zeros written out; the builder starts anew.
    DiffBlock Finish();

private:
    void Zeros();
    DiffBlock block_;
    uint64_t at_ = 0, zeros_ = 0;
};

// A block as it is stored: its header and its three packed sections.
// `level` is the codec's (zstd 1..22, xz 0..9).
// With `stop` set meanwhile, what it returns is of no use (the run is ending);
// `packed`, when given, grows by the sections' bytes as they are packed.
std::vector<uint8_t> PackDiffBlock(const DiffBlock& block, DiffCodec codec, int level,
                                   const std::atomic<bool>* stop = nullptr, std::atomic<uint64_t>* packed = nullptr);

// What a walk of the records found.
struct DiffTotals {
    int64_t records = 0, addedBytes = 0, literalBytes = 0;
};

// Old bytes as the walk asks for them: `size` bytes from `at` (always within
// the old file), valid until the next call.
using OldBytes = std::function<const uint8_t*(uint64_t at, std::size_t size)>;
using NewBytes = std::function<void(const uint8_t* data, std::size_t size)>;

// The most packed bytes a section of `raw` bytes may take: what zstd's bound
// or LZMA2's stored chunks give.
uint64_t DiffPackedBound(DiffCodec codec, uint32_t raw);

// Reads a stream through `read` (up to `size` bytes into `data`, 0 at the
// end). Every refusal throws PatchError "SHOWN is damaged: cause".
class DiffReader {
public:
    using Read = std::function<std::size_t(uint8_t* data, std::size_t size)>;
    // `streamSize`: the bytes the stream holds, as its container says.
    DiffReader(Read read, uint64_t streamSize, std::string shown);

    const DiffHeader& Header() const { return header_; }
    // The next block's sections, its differences checked and counted; false
    // after the last block (and then nothing may follow it).
    bool Next(DiffBlock& block);
    // Reads over the next block, checking its header's bounds only: its
    // literal and old bytes are counted, not its records. False after the last.
    bool Skip();
    // Rebuilds the block just read through `old` into `out`.
    void Walk(const DiffBlock& block, const OldBytes& old, const NewBytes& out);
    const DiffTotals& Totals() const { return totals_; }
    uint64_t Position() const { return at_; } // stream bytes read so far

private:
    struct Sizes {
        uint64_t bytes = 0; // the block rebuilds
        uint32_t packed[3] = {}, raw[3] = {};
    };
    [[noreturn]] void Damaged(const std::string& cause) const;
    bool AtEnd();
    Sizes BlockHeader();
    void ReadPacked(uint32_t packed, const char* what);
    void ReadExactly(uint8_t* data, std::size_t size, const char* what);
    void Unpack(uint32_t packed, uint32_t raw, std::vector<uint8_t>& out, const char* what);
    uint64_t ExpandedSize(const std::vector<uint8_t>& difference, uint64_t most) const;

    Read read_;
    uint64_t streamSize_, at_ = 0, block_ = 0;
    std::string shown_;
    DiffHeader header_;
    DiffCodec codec_ = DiffCodec::Zstd;
    DiffTotals totals_;
    std::vector<uint8_t> packed_;
    void* dctx_ = nullptr;

public:
    ~DiffReader();
    DiffReader(const DiffReader&) = delete;
    DiffReader& operator=(const DiffReader&) = delete;
};

} // namespace quorvel
