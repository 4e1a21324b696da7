// Buffered writer of the patch stream's values over an open file descriptor.
// The caller opens the file before the writer is made and closes it after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

class FilerWriter {
public:
    static constexpr std::size_t kBufferSize = 1024;

    explicit FilerWriter(int fd);
    ~FilerWriter(); // flushes; never throws
    FilerWriter(const FilerWriter&) = delete;
    FilerWriter& operator=(const FilerWriter&) = delete;

    void PutSignature();
    void PutInteger(int32_t value);     // shortest of the 1-, 2- and 4-byte forms
    void PutIdent(std::string_view text);
    void PutBytes(const void* data, std::size_t count);
    void Flush();

private:
    void Append(const uint8_t* data, std::size_t count);
    void WriteBuffer();

    int fd_;
    std::size_t count_ = 0;
    uint8_t buffer_[kBufferSize];
};

} // namespace quorvel
