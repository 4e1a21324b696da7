// Whole-file loading and the patch stream's temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

// Closes a file descriptor on every way out of a scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Writes all `size` bytes, retrying short writes; false (errno set) when the
// system takes no more.
bool WriteAll(int fd, const void* data, std::size_t size);

// A file's bytes, held whole in memory.
struct FileBuffer {
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
};

inline constexpr int64_t kMaxFileSize = INT32_MAX;

// Reads the file whole. Throws PatchError with the system's texts, and a
// clear refusal for files of more than kMaxFileSize bytes.
FileBuffer LoadFile(const std::string& path);

// The temporary file in the current directory, created anew (a link planted
// under its name is refused, not followed). The destructor closes and removes
// it, so no run, good or failed, leaves it behind.
class TempFile {
public:
    static constexpr const char* kName = "Patch.$$$";

    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Create(); // throws "Cannot create file Patch.$$$"
    int fd() const { return fd_; }
    void Close(); // throws "Stream write error" when the system reports a lost write

private:
    int fd_ = -1;
    bool exists_ = false;
};

} // namespace quorvel
