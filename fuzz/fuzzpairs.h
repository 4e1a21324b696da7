// What the fuzzers that make streams share: a stream written into memory and
// read back, and a new file made by laying bytes over the old one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fuzzpairs {

// Calls write(fd) on an empty in-memory file and returns what it wrote.
template <typename Write>
std::vector<uint8_t> WrittenStream(const Write& write)
{
    static const int fd = ::memfd_create("stream", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    write(fd);
    std::vector<uint8_t> out(size_t(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, out.data(), out.size(), 0) != ssize_t(out.size()))
        std::abort();
    return out;
}

// The old bytes with `over` written over them from `at` on, growing past the end.
inline std::vector<uint8_t> Overlaid(const std::vector<uint8_t>& old, const std::vector<uint8_t>& over, size_t at)
{
    std::vector<uint8_t> out = old;
    for (size_t i = 0; i < over.size(); ++i) {
        if (at + i < out.size())
            out[at + i] = over[i];
        else
            out.push_back(over[i]);
    }
    return out;
}

} // namespace fuzzpairs
