// A ZIP archive of several members written in one pass, each member's
// bytes already compressed by its maker: local headers, data, the central
// directory and its end, with ZIP64 records where sizes or offsets need
// them. The same members in the same order give the same bytes on any
// machine (a fixed date, no extra fields but ZIP64's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct ZipMember {
    std::string name;
    uint16_t method = 8; // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t size = 0, compressedSize = 0;
};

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
