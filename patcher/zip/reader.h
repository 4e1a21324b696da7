// ZIP archives read through libzip, for every reader in the engine: an
// archive opened once (one behind a concatenated stub too), its members by
// index, and a member's bytes read whole within the bounds that its entry
// and its stored bytes allow, checked against its CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;

class ZipReader {
public:
    // Nothing when `path` is not a readable ZIP archive; `cause` then says why.
    // `checkConsistency`: libzip's checks of the central directory too.
    static std::unique_ptr<ZipReader> Open(const std::string& path, bool checkConsistency, std::string& cause);
    // The same through a descriptor of its own on a file opened once.
    static std::unique_ptr<ZipReader> Open(const OpenedFile& file, bool checkConsistency, std::string& cause);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    int64_t Count() const;
    std::string Name(int64_t member) const; // its raw bytes
    uint64_t ArchiveSize() const { return archiveSize_; }

    struct Entry {
        uint64_t size = 0, compressedSize = 0;
        uint32_t crc = 0;
        bool deflated = false, stored = false;
        bool complete = false; // sizes, CRC and method all known
    };
    Entry Stat(int64_t member) const;

    // Reads member `member` whole and checks it: `shown` and `what` name it
    // in the messages ("X is damaged: WHAT ..."). Refused before memory is
    // taken: a claim past `limit`, a method other than stored or deflated,
    // more than its stored bytes can hold (deflate grows data at most
    // 1032-fold). Throws PatchError.
    std::vector<uint8_t> ReadWhole(int64_t member, uint64_t limit, const std::string& shown,
                                   const std::string& what) const;
    // The member's compressed bytes, exactly its compressed size of them;
    // false when the archive ends before.
    bool ReadCompressed(int64_t member, std::vector<uint8_t>& out) const;

    // A member read in pieces, for members too large to hold: the same checks
    // before the first byte as ReadWhole, the size and CRC-32 at the end.
    // Several may be open side by side, on several threads.
    class Stream {
    public:
        Stream(const ZipReader& zip, int64_t member, uint64_t limit, std::string shown, std::string what);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        uint64_t size() const { return entry_.size; }
        // Up to `size` bytes, 0 only at the end (the checks passed). Throws PatchError.
        std::size_t Read(uint8_t* data, std::size_t size);

    private:
        void Fail(const std::string& why) const;
        bool Fill();
        const ZipReader& zip_;
        Entry entry_;
        std::string shown_, what_;
        void* file_ = nullptr;    // zip_file_t, its compressed bytes
        void* inflater_ = nullptr; // z_stream
        std::vector<uint8_t> in_;
        uint64_t taken_ = 0, made_ = 0;
        uint32_t crc_ = 0;
        bool ended_ = false;
    };

    // The libzip archive, for the streaming reader and the extra fields (one thread).
    void* handle() const { return zip_; }

private:
    ZipReader(void* zip, uint64_t archiveSize) : zip_(zip), archiveSize_(archiveSize) {}
    void* zip_;
    uint64_t archiveSize_;
    // libzip reads one member at a time; inflating is done outside the lock,
    // so that several threads read members side by side.
    mutable std::mutex lock_;
};

// How a deflated member inflated into `out` (sized to the bytes it claims).
enum class Inflated { Exactly, MoreThanClaimed, ShortOfClaimed, Damaged, WrongCrc };
Inflated InflateChecked(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, uint32_t crc,
                        std::size_t& made);

} // namespace quorvel
