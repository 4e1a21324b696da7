#include "patchapply.h"

#include "fileio.h"
#include "patcher_error.h"
#include "streamchecksum.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string Cause() { return std::strerror(errno); }

// The new file while it is written: a temporary file in the target's folder,
// renamed over the target by Commit and removed on every other way out.
class OutputFile {
public:
    explicit OutputFile(const std::string& target) : target_(target)
    {
        const fs::path path(target);
        fs::path dir = path.parent_path();
        if (dir.empty())
            dir = ".";
        std::string name = ".";
        name += path.filename().string();
        name += ".XXXXXX";
        temp_ = (dir / name).string();
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw PatchError(FormatMessage(kCannotCreateFile, target) + ": " + Cause());
        buffer_.reserve(kBuffer);
    }

    ~OutputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(temp_.c_str());
    }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const uint8_t* data, size_t size)
    {
        if (buffer_.size() + size > kBuffer)
            Drain();
        // Large pieces go straight to the file; small ones are gathered.
        if (size >= kBuffer)
            WriteOrThrow(data, size);
        else
            buffer_.insert(buffer_.end(), data, data + size);
    }

    void Commit(mode_t mode)
    {
        Drain();
        ::fchmod(fd_, mode);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw PatchError("Cannot write " + target_ + ": " + Cause());
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw PatchError("Cannot replace " + target_ + ": " + Cause());
        committed_ = true;
    }

private:
    static constexpr size_t kBuffer = 1 << 20;

    void Drain()
    {
        WriteOrThrow(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    void WriteOrThrow(const uint8_t* data, size_t size)
    {
        if (!WriteAll(fd_, data, size))
            throw PatchError("Cannot write " + target_ + ": " + Cause());
    }

    std::string target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::vector<uint8_t> buffer_;
};

// The old file's permissions, so that a patched program stays runnable.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void CheckOldFile(const PatchStream& patch, const uint8_t* old, int32_t oldSize, const std::string& oldPath)
{
    const int32_t checksum = StreamChecksum(old, size_t(oldSize));
    if (oldSize == patch.oldSize && checksum == patch.oldChecksum)
        return;
    throw PatchError(oldPath + " is not the file this patch was made for: it has " + std::to_string(oldSize) +
                     " bytes and checksum " + std::to_string(checksum) + ", the patch needs " +
                     std::to_string(patch.oldSize) + " bytes and checksum " + std::to_string(patch.oldChecksum));
}

void Rebuild(const PatchStream& patch, const uint8_t* old, const ByteSink& sink)
{
    const uint8_t* stream = patch.bytes.data();
    for (const PatchRecord& rec : patch.records)
        sink((rec.copy ? old : stream) + rec.from, size_t(rec.length));
}

void ApplyPatch(const std::string& oldPath, const std::string& patchPath, const std::string& newPath)
{
    const PatchStream patch = LoadPatch(patchPath);
    const FileBuffer old = LoadFile(oldPath); // read whole before newPath, which may be it, is replaced
    CheckOldFile(patch, old.data.get(), old.size, oldPath);
    OutputFile out(newPath);
    Rebuild(patch, old.data.get(), [&](const uint8_t* data, size_t size) { out.Write(data, size); });
    out.Commit(ModeOf(oldPath));
}

std::optional<std::string> VerifyPatch(const std::string& oldPath, const std::string& newPath,
                                       const std::string& patchPath)
{
    const PatchStream patch = LoadPatch(patchPath);
    const FileBuffer old = LoadFile(oldPath);
    CheckOldFile(patch, old.data.get(), old.size, oldPath);
    const FileBuffer neu = LoadFile(newPath);
    int64_t at = 0, differs = -1;
    Rebuild(patch, old.data.get(), [&](const uint8_t* data, size_t size) {
        if (differs >= 0)
            return;
        const int64_t common = std::min<int64_t>(int64_t(size), neu.size - at);
        const auto hit = std::mismatch(data, data + common, neu.data.get() + at);
        if (hit.first != data + common)
            differs = at + (hit.first - data);
        else if (common < int64_t(size))
            differs = neu.size;
        at += int64_t(size);
    });
    if (differs < 0 && patch.newSize == neu.size)
        return std::nullopt;
    if (differs < 0)
        differs = patch.newSize;
    return newPath + " differs from what the patch rebuilds, first at byte " + std::to_string(differs) + " (" +
           newPath + " has " + std::to_string(neu.size) + " bytes, the patch rebuilds " +
           std::to_string(patch.newSize) + ")";
}

} // namespace quorvel
