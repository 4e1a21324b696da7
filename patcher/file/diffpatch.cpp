#include "file/diffpatch.h"

#include "file/rebuild.h"
#include "file/rebuilt.h"

#include "zip/archive.h"
#include "base/fileio.h"
#include "base/jobpool.h"
#include "base/error.h"
#include "base/platform.h"
#include "search/approxmatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace quorvel {

namespace {

// The sections' packing: zstd for the default (quick both ways), xz's
// LZMA2 for --best (12 % smaller than zstd's level 19 on real programs).
constexpr int kDiffFastLevel = 6, kDiffBestLevel = 9;
// The search's unit of work: a block. A search that starts afresh part-way
// costs far more than a record or two (on an 18 MB program, 1 MiB pieces
// made the patch a third larger), so each block is searched in one go.
constexpr uint64_t kDiffChunk = 8 << 20;
// The hash index samples every 8th old position: 1 byte of table per old byte.
constexpr unsigned kHashStep = 8;

// How fast each stage goes, in bytes a second, as they went on this
// project's machines: the index on one core, the search and the packing on
// each core. Only the progress's shares of the stages come from it.
struct Pace {
    double index, search, pack;
};
constexpr Pace kFastPace{100e6, 80e6, 50e6}, kBestPace{12e6, 8e6, 1.7e6};

// The shares of the index and of the search (the packing has the rest).
struct ShareOfWork {
    double index, search;
};
ShareOfWork SharesOf(const Pace& pace, uint64_t oldSize, uint64_t newSize)
{
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    const double index = double(oldSize) / pace.index, search = double(newSize) / (pace.search * cores),
                 pack = double(newSize) / (pace.pack * cores);
    const double all = std::max(index + search + pack, 1e-9);
    return {index / all, search / all};
}

// The sort's share done after `taken` seconds of one expected to take
// `expected`: with the time until 90 %, then ever slower, never all of it.
double SortShareAfter(double taken, double expected)
{
    const double at = taken / std::max(expected, 0.1);
    return at < 0.9 ? at : 1 - 0.1 * std::exp(-(at - 0.9) / 0.5);
}

// A large old file read where the records point, through a cache of 4 KiB
// windows read at offsets (16 MiB, one place for each window): records that
// jump about a large file leave only what the cache holds resident, where a
// mapping would hold every page around each read.
class OldWindows {
public:
    OldWindows(int fd, uint64_t size, std::string shown)
        : fd_(fd), size_(size), shown_(std::move(shown)), cache_(new uint8_t[kSlots * kWindow]), tags_(kSlots, UINT64_MAX)
    {
    }
    // `size` bytes from `at` (at most kMostAsked), valid until the next call.
    const uint8_t* At(uint64_t at, std::size_t size)
    {
        const uint64_t first = at / kWindow, last = (at + size - 1) / kWindow;
        if (first == last)
            return Window(first) + (at - first * kWindow);
        std::size_t done = 0;
        for (uint64_t w = first; w <= last; ++w) {
            const uint64_t from = std::max(at, w * kWindow), to = std::min(at + size, (w + 1) * kWindow);
            std::memcpy(joined_ + done, Window(w) + (from - w * kWindow), std::size_t(to - from));
            done += std::size_t(to - from);
        }
        return joined_;
    }
    static constexpr std::size_t kMostAsked = 64 << 10;

private:
    const uint8_t* Window(uint64_t w)
    {
        uint8_t* const at = cache_.get() + (w % kSlots) * kWindow;
        if (tags_[w % kSlots] == w)
            return at;
        const std::size_t n = std::size_t(std::min<uint64_t>(kWindow, size_ - w * kWindow));
        std::size_t got = 0;
        if (!ReadFullAt(fd_, at, n, w * kWindow, got) || got != n)
            throw PatchError(ErrorKind::Input, "Cannot read " + shown_ + ": " + ErrnoText(errno));
        tags_[w % kSlots] = w;
        return at;
    }
    static constexpr std::size_t kWindow = 4 << 10, kSlots = 4096;
    int fd_;
    uint64_t size_;
    std::string shown_;
    std::unique_ptr<uint8_t[]> cache_; // left unwritten until read: memory holds what was read
    std::vector<uint64_t> tags_;
    uint8_t joined_[kMostAsked];
};

// The old file, checked and then read where the records point: mapped (a
// large one through OldWindows once checked), its pages let go now and then
// so that memory holds what a block or two touch, not the file; standard
// input is read whole (it cannot be read twice).
class OldSource {
public:
    explicit OldSource(const std::string& path)
        : shown_(path == kStandardInput ? "standard input" : Shown(path)), file_(path), data_(file_.data()),
          size_(file_.size())
    {
    }

    // Refuses an old file that is not the one the patch was made for.
    void Check(const PatchDigests& digests)
    {
        // A file of neither size is refused before it is read.
        if (size_ != uint64_t(digests.oldSize) && size_ != uint64_t(digests.newSize))
            throw PatchError(ErrorKind::WrongOld, shown_ + " is not the file this patch was made for: it has " +
                                                      std::to_string(size_) + " bytes, the patch needs " +
                                                      std::to_string(digests.oldSize));
        // Read in order, each piece's pages let go once digested.
        DigestStream digest;
        constexpr uint64_t kPiece = 1 << 20;
        for (uint64_t at = 0; at < size_; at += kPiece) {
            const std::size_t n = std::size_t(std::min(kPiece, size_ - at));
            digest.Update(data_ + at, n);
            if (file_.mapped())
                os::ForgetPages(data_ + at, n);
        }
        if (size_ == uint64_t(digests.newSize) && digest.Final() == digests.neu &&
            (size_ != uint64_t(digests.oldSize) || digests.old != digests.neu))
            throw PatchError(ErrorKind::UpToDate, shown_ + " already is the new file this patch makes (" +
                                                      std::to_string(size_) + " bytes, XXH3-128 " +
                                                      HexOf(digest.Final()) + "): nothing was written");
        if (size_ != uint64_t(digests.oldSize) || digest.Final() != digests.old)
            throw PatchError(ErrorKind::WrongOld, shown_ + " is not the file this patch was made for: it has " + std::to_string(size_) +
                             " bytes and XXH3-128 " + HexOf(digest.Final()) + ", the patch needs " +
                             std::to_string(digests.oldSize) + " bytes and " + HexOf(digests.old));
    }

    const uint8_t* At(uint64_t at, std::size_t size)
    {
        if (windows_)
            return windows_->At(at, size);
        Touched(size);
        return data_ + at;
    }

    // Past 32 MiB, the records' reads go through windows, the mapping's pages let go.
    void ReadThroughWindows()
    {
        if (!file_.mapped() || size_ <= kWindowsAbove)
            return;
        windows_ = std::make_unique<OldWindows>(file_.fd(), size_, shown_);
        os::ForgetPages(data_, size_);
    }

private:
    // The pages stay in the page cache; only this process's hold on them goes.
    void Touched(uint64_t bytes)
    {
        touched_ += bytes;
        if (!file_.mapped() || touched_ < kRelease)
            return;
        os::ForgetPages(data_, size_);
        touched_ = 0;
    }
    static constexpr uint64_t kRelease = 2 << 20, kWindowsAbove = 32 << 20;
    std::string shown_;
    InputFile file_;
    const uint8_t* data_;
    uint64_t size_, touched_ = 0;
    std::unique_ptr<OldWindows> windows_;
};

// The archive's member as a stream, with its digests (a diff patch always has them).
struct OpenedDiff {
    explicit OpenedDiff(const OpenedFile& file)
        : archive(file, false),
          reader([this](uint8_t* data, std::size_t size) { return archive.Read(data, size); }, archive.Size(),
                 Shown(file.path()))
    {
        const std::string& patchPath = file.path();
        // Stored, as the format says: so that what the stream claims is bounded by the archive's real bytes.
        if (!archive.Stored() || archive.Size() > file.size())
            throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: its member " + kDiffArchiveMember +
                                                     " is not stored as it is, as the diff kind's member always is");
        if (!archive.Digests())
            throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: a patch of the diff kind carries the digests of both "
                                                "files, this one none");
        const PatchDigests& d = *archive.Digests();
        if (uint64_t(d.oldSize) != reader.Header().oldSize || uint64_t(d.newSize) != reader.Header().newSize)
            throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: its stream is made for " +
                             std::to_string(reader.Header().oldSize) + " old and " +
                             std::to_string(reader.Header().newSize) + " new bytes, its digests name " +
                             std::to_string(d.oldSize) + " and " + std::to_string(d.newSize));
    }
    const PatchDigests& digests() const { return *archive.Digests(); }
    ArchiveReader archive;
    DiffReader reader;
};

void CheckRebuilt(const RebuiltFile& pieces, const PatchDigests& digests, const std::string& patchPath)
{
    if (pieces.made() != uint64_t(digests.newSize) || pieces.Final() != digests.neu)
        throw PatchError(ErrorKind::Damaged, Shown(patchPath) + " is damaged: the file it rebuilds (" + std::to_string(pieces.made()) +
                         " bytes, XXH3-128 " + HexOf(pieces.Final()) + ") is not the new file it was made from (" +
                         std::to_string(digests.newSize) + " bytes, XXH3-128 " + HexOf(digests.neu) + ")");
}

} // namespace

namespace {

std::vector<std::size_t> AllOf(std::size_t n)
{
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    return order;
}

// The old file's index, the first share of the make's progress. The hash
// index says how far it is; the sort cannot, so its share moves with the
// time it has taken against what such a sort takes.
std::unique_ptr<OldIndex> IndexOf(const uint8_t* old, uint64_t oldSize, const DiffMakeOptions& options,
                                  const Pace& pace, const std::function<void(double)>& tell)
{
    if (!options.best)
        return HashIndexOf(old, oldSize, oldSize > (uint64_t(2) << 30) ? 2 * kHashStep : kHashStep, tell);
    const auto started = std::chrono::steady_clock::now();
    const double sortSeconds = double(oldSize) / pace.index;
    return SuffixIndexOf(old, oldSize, [&] {
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        tell(SortShareAfter(taken.count(), sortSeconds));
    });
}

// The blocks the make writes, each cut in chunks of kDiffChunk that are
// searched apart. Fixed sizes: the same bytes on every machine, whatever its cores.
struct BlockChunks {
    uint64_t first = 0, blocks = 0;
    std::vector<std::pair<uint64_t, uint64_t>> chunks; // [start, end) in the new file
    std::vector<std::size_t> firstChunk;               // of each block, and the end
};

BlockChunks ChunksOf(const DiffHeader& header, const DiffMakeOptions& options)
{
    BlockChunks c;
    c.first = std::min(options.firstBlock, header.Blocks());
    c.blocks = std::max(c.first, std::min(options.endBlock, header.Blocks())) - c.first;
    const uint64_t perBlock = (uint64_t(header.blockSize) + kDiffChunk - 1) / kDiffChunk;
    c.firstChunk.resize(c.blocks + 1);
    for (uint64_t b = 0; b < c.blocks; ++b) {
        c.firstChunk[b] = c.chunks.size();
        const uint64_t start = (c.first + b) * header.blockSize, end = start + header.BlockBytes(c.first + b);
        for (uint64_t i = 0; i < perBlock && start + i * kDiffChunk < end; ++i)
            c.chunks.push_back({start + i * kDiffChunk, std::min(end, start + (i + 1) * kDiffChunk)});
    }
    c.firstChunk[c.blocks] = c.chunks.size();
    return c;
}

// Each block built from its chunks' runs (which it frees) and packed, side by side.
std::vector<std::vector<uint8_t>> PackBlocks(const DiffHeader& header, const BlockChunks& c, const uint8_t* old,
                                             const uint8_t* neu, std::vector<std::vector<DiffRun>>& runs,
                                             DiffCodec codec, int level, DiffMakeStats& stats,
                                             std::atomic<bool>& stopping, const std::function<void(double)>& tell)
{
    std::vector<std::vector<uint8_t>> packed(c.blocks);
    std::vector<DiffMakeStats> each(c.blocks);
    std::vector<int64_t> cost(c.blocks);
    for (uint64_t b = 0; b < c.blocks; ++b)
        cost[b] = int64_t(header.BlockBytes(c.first + b)) * 4;
    const uint64_t toPack = std::max<uint64_t>(1, c.chunks.empty() ? 0 : c.chunks.back().second - c.chunks.front().first);
    std::atomic<uint64_t> packedBytes{0};
    RunJobs(
        AllOf(c.blocks), cost, int64_t(1) << 30,
        [&](std::size_t b) {
            if (stopping)
                return;
            DiffBlockBuilder builder;
            for (std::size_t i = c.firstChunk[b]; i < c.firstChunk[b + 1]; ++i)
                for (const DiffRun& r : runs[i])
                    builder.Add(old, r.oldAt, neu + r.newAt, r.add, r.copy);
            const DiffBlock block = builder.Finish();
            each[b] = {block.records, 0, int64_t(block.literal.size()), 0};
            for (std::size_t i = c.firstChunk[b]; i < c.firstChunk[b + 1]; ++i) {
                for (const DiffRun& r : runs[i])
                    each[b].addedBytes += int64_t(r.add);
                std::vector<DiffRun>().swap(runs[i]);
            }
            packed[b] = PackDiffBlock(block, codec, level, &stopping, &packedBytes);
        },
        [&] { tell(std::min(1.0, double(packedBytes) / double(toPack))); }, &stopping);
    for (const DiffMakeStats& e : each) {
        stats.records += e.records;
        stats.addedBytes += e.addedBytes;
        stats.literalBytes += e.literalBytes;
    }
    return packed;
}

} // namespace

DiffMakeStats WriteDiffStream(int fd, const uint8_t* old, uint64_t oldSize, const uint8_t* neu, uint64_t newSize,
                              const DiffMakeOptions& options, const Progress& onprogress)
{
    const DiffHeader header{oldSize, newSize, options.blockSize};
    const DiffCodec codec = options.best ? DiffCodec::Xz : DiffCodec::Zstd;
    const int level = options.best ? kDiffBestLevel : kDiffFastLevel;
    const Pace& pace = options.best ? kBestPace : kFastPace;
    const ShareOfWork shares = SharesOf(pace, oldSize, newSize);
    const auto tell = [&](double share) {
        if (onprogress)
            onprogress(std::min(1.0, share));
    };
    tell(0.0);
    const std::unique_ptr<OldIndex> index =
        IndexOf(old, oldSize, options, pace, [&](double f) { tell(shares.index * f); });

    // The chunks are searched on every core, then the blocks built from their runs and packed.
    const BlockChunks c = ChunksOf(header, options);
    std::vector<std::vector<DiffRun>> runs(c.chunks.size());
    std::atomic<uint64_t> scanned{0};
    const uint64_t toScan = std::max<uint64_t>(1, c.chunks.empty() ? 0 : c.chunks.back().second - c.chunks.front().first);
    std::atomic<bool> stopping{false};
    RunJobs(
        AllOf(c.chunks.size()), std::vector<int64_t>(c.chunks.size(), 1), INT64_MAX,
        [&](std::size_t i) {
            if (stopping)
                return;
            ScanRange(old, oldSize, neu, c.chunks[i].first, c.chunks[i].second, 0, *index, runs[i], &stopping, &scanned);
        },
        [&] { tell(shares.index + shares.search * double(scanned) / double(toScan)); }, &stopping);
    DiffMakeStats stats;
    const std::vector<std::vector<uint8_t>> packed =
        PackBlocks(header, c, old, neu, runs, codec, level, stats, stopping,
                   [&](double f) { tell(shares.index + shares.search + (1 - shares.index - shares.search) * f); });

    if (c.first == 0) {
        const std::vector<uint8_t> head = EncodeDiffHeader(header, codec);
        if (!WriteAll(fd, head.data(), head.size()))
            throw PatchError(ErrorKind::Output, std::string(kStreamWriteError) + ": " + ErrnoText(errno));
        stats.streamSize = head.size();
    }
    for (const std::vector<uint8_t>& block : packed) {
        if (!WriteAll(fd, block.data(), block.size()))
            throw PatchError(ErrorKind::Output, std::string(kStreamWriteError) + ": " + ErrnoText(errno));
        stats.streamSize += block.size();
    }
    tell(1.0);
    return stats;
}

DiffTotals RebuildDiff(DiffReader& reader, const OldBytes& old, const NewBytes& out, const Progress& onprogress)
{
    DiffBlock block;
    const uint64_t blocks = reader.Header().Blocks();
    for (uint64_t b = 0; reader.Next(block); ++b) {
        reader.Walk(block, old, out);
        if (onprogress)
            onprogress(double(b + 1) / double(blocks));
    }
    if (onprogress)
        onprogress(1.0);
    return reader.Totals();
}

namespace {

// The diff kind: the old file mapped and read where the records point.
class DiffRebuild : public FileRebuild {
public:
    DiffRebuild(const std::string& oldPath, const OpenedFile& patchFile)
        : oldPath_(oldPath), patchPath_(patchFile.path()), patch_(patchFile)
    {
    }
    std::optional<uint64_t> Promised() const override { return uint64_t(patch_.digests().newSize); }
    void CheckOld() override
    {
        old_ = std::make_unique<OldSource>(oldPath_);
        old_->Check(patch_.digests());
        old_->ReadThroughWindows();
    }
    uint64_t Rebuild(const Sink& sink, const Progress& onprogress) override
    {
        RebuiltFile pieces(uint64_t(patch_.digests().newSize), Shown(patchPath_), "the new file it was made from",
                           true, sink);
        RebuildDiff(
            patch_.reader, [&](uint64_t at, std::size_t size) { return old_->At(at, size); },
            [&](const uint8_t* data, std::size_t size) { pieces.Add(data, size); }, onprogress);
        pieces.Drain();
        CheckRebuilt(pieces, patch_.digests(), patchPath_);
        return pieces.made();
    }
    void LetGoOfOld() override { old_.reset(); }

private:
    std::string oldPath_, patchPath_;
    OpenedDiff patch_;
    std::unique_ptr<OldSource> old_;
};

} // namespace

std::unique_ptr<FileRebuild> OpenDiffRebuild(const std::string& oldPath, const OpenedFile& patchFile)
{
    return std::make_unique<DiffRebuild>(oldPath, patchFile);
}

DiffFacts ReadDiffFacts(const OpenedFile& patchFile)
{
    OpenedDiff patch(patchFile);
    // The block table only: the work stays that of the stream's real bytes,
    // whatever its blocks claim; records are counted by an apply, not here.
    while (patch.reader.Skip()) {
    }
    DiffFacts facts;
    facts.header = patch.reader.Header();
    facts.totals = patch.reader.Totals();
    facts.totals.records = -1;
    facts.streamSize = patch.archive.Size();
    facts.digests = patch.digests();
    return facts;
}

} // namespace quorvel
