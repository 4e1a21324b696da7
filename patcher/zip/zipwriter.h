// The engine's one ZIP writer: an archive of one or more members written in
// one pass, each member's bytes already compressed by its maker: local
// headers, data, the central directory and its end, with ZIP64 records where
// sizes or offsets need them. A member's entry says only what ZipMember
// holds, so that the same members give the same bytes on any machine (folder
// patches: a fixed date; single-file patches: the entry libzip-made archives
// have always had, for the same bytes as before).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct ZipMember {
    std::string name;
    uint16_t method = 8; // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t size = 0, compressedSize = 0;
    // The rest of the entry, by default that of a folder patch's members.
    uint16_t madeBy = 0x0300 | 45;        // Unix, the version of the format
    uint16_t needed = 0;                  // 0: 20, or 45 with ZIP64
    uint16_t flags = 0;                   // bit 11: the name is UTF-8
    uint16_t time = 0, date = (1 << 5) | 1; // DOS time and date: 1980-01-01
    uint32_t attributes = uint32_t(0100644) << 16;
    std::vector<uint8_t> centralExtra;    // extra fields of the central entry only
};

// A time as a DOS time and date in local time, as unzip shows it (a year
// before 1980 as 1980). `time` and `date` are set.
void DosTimeOf(time_t when, uint16_t& time, uint16_t& date);

class ZipWriter {
public:
    // `write` takes the archive's bytes in order; it throws on failure.
    explicit ZipWriter(std::function<void(const uint8_t*, std::size_t)> write) : write_(std::move(write)) {}
    // Writes the member's local header; its compressed bytes follow through Data.
    void Begin(const ZipMember& member);
    void Data(const uint8_t* data, std::size_t size);
    // The central directory and its end.
    void Finish();

private:
    void Put(const std::vector<uint8_t>& bytes);
    std::function<void(const uint8_t*, std::size_t)> write_;
    std::vector<std::pair<ZipMember, uint64_t>> members_; // with their local header's offset
    uint64_t at_ = 0;
};

} // namespace quorvel
