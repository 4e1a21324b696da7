/*
 * Moves whole files and buffers through POSIX descriptors, resuming after signals and short
 * transfers. Loading reports failure by throwing PatchError, writing by returning false with errno
 * set. The temporary file goes through Create, writes on its descriptor, then Close, and its
 * destructor cleans up whatever stage was reached.
 */
#include "fileio.h"

#include "patcher_error.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

ScopedFd::~ScopedFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

FileBuffer LoadFile(const std::string& path)
{
    const ScopedFd guard(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!guard.ok())
        throw PatchError(FormatMessage(kCannotOpenFile, path));
    const int fd = guard.get();
    struct stat st;
    // Opening a folder read-only succeeds, so folders are turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        throw PatchError(FormatMessage(kCannotOpenFile, path));
    if (st.st_size > kMaxFileSize)
        throw PatchError("File " + path + " is too large: " + std::to_string(st.st_size) +
                         " bytes, at most " + std::to_string(kMaxFileSize) + " are supported");

    FileBuffer file;
    // Lossless after the size check above.
    file.size = static_cast<int32_t>(st.st_size);
    // Not zero-filled: every byte is read over at once.
    file.data.reset(new (std::nothrow) uint8_t[file.size > 0 ? file.size : 1]);
    if (!file.data)
        throw PatchError(kOutOfMemoryLoading);
    int64_t got = 0;
    while (got < file.size) {
        const ssize_t n = ::read(fd, file.data.get() + got, static_cast<size_t>(file.size - got));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 here means the file shrank after fstat; bytes added since then are not read.
        if (n <= 0)
            throw PatchError(kStreamReadError);
        got += n;
    }
    return file;
}

void TempFile::Create()
{
    fd_ = ::open(kName, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw PatchError(FormatMessage(kCannotCreateFile, kName));
    // Set only once open succeeds, so a name that was refused is not unlinked.
    exists_ = true;
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (exists_)
        ::unlink(kName);
}

void TempFile::Close()
{
    const int fd = fd_;
    // Cleared first, so the destructor cannot close the same number again, even when this throws.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw PatchError(kStreamWriteError);
}

} // namespace quorvel
