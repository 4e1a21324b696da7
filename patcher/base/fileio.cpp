#include "base/fileio.h"

#include "base/digest.h"
#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <filesystem>
#include <optional>
#include <fstream>
#include <mutex>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

ScopedFd::~ScopedFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

void FreeBytes::operator()(uint8_t* p) const { std::free(p); }

int ScopedFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadFull(int fd, void* data, std::size_t size, std::size_t& got)
{
    auto* p = static_cast<uint8_t*>(data);
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return true;
}

namespace {

std::string CannotOpen(const std::string& path, const std::string& cause)
{
    return FormatMessage(kCannotOpenFile, Shown(path)) + ": " + cause;
}

std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a file (pipe its data into standard input, named -)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

std::string TooLarge(const std::string& path)
{
    return "File " + Shown(path) + " is too large: at most " + std::to_string(kMaxFileSize) + " bytes are supported";
}

std::unique_ptr<uint8_t[], FreeBytes> Allocate(int64_t size, const std::string& path)
{
    // Not zero-filled: every byte is read over at once.
    std::unique_ptr<uint8_t[], FreeBytes> data(static_cast<uint8_t*>(std::malloc(size > 0 ? size_t(size) : 1)));
    if (!data)
        throw PatchError(std::string(kOutOfMemoryLoading) + ": " + Shown(path) + " needs " + std::to_string(size) +
                         " bytes");
    return data;
}

// A pipe or terminal, read to its end into a block that doubles as it
// fills: realloc remaps a large block's pages rather than copying them, and
// pages never written take no memory, so it holds about what was read.
FileBuffer ReadToEnd(int fd, const std::string& path)
{
    size_t capacity = 1 << 20, size = 0;
    FileBuffer file;
    file.data = Allocate(int64_t(capacity), path);
    for (;;) {
        if (size == capacity) {
            if (capacity > size_t(kMaxFileSize))
                throw PatchError(TooLarge(path));
            auto* grown = static_cast<uint8_t*>(std::realloc(file.data.get(), capacity * 2));
            if (grown == nullptr)
                throw PatchError(std::string(kOutOfMemoryLoading) + ": " + Shown(path) + " holds more than " +
                                 std::to_string(capacity) + " bytes");
            (void)file.data.release();
            file.data.reset(grown);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, file.data.get() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path) + ": " + ErrnoText(errno));
        if (n == 0)
            break;
        size += size_t(n);
    }
    if (size > size_t(kMaxFileSize))
        throw PatchError(TooLarge(path));
    file.size = int32_t(size);
    return file;
}

bool IsStandardInput(const struct stat& st)
{
    struct stat in;
    return ::fstat(STDIN_FILENO, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino;
}

// What the kernel, by default, refuses to follow for a plain open: a link in
// a sticky, world-writable folder that belongs neither to us nor to the
// folder's owner. Held to even where fs.protected_symlinks is switched off.
bool LinkRefused(const std::string& link, const struct stat& st)
{
    struct stat folder;
    if (::stat(FolderOf(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid;
}

std::string RandomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[6];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
        return {};
    std::string name = ".quorvel-";
    for (const uint8_t r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

} // namespace

bool IsStandardInputPath(const std::string& path)
{
    if (path == kStandardInput)
        return true;
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && IsStandardInput(st);
}

void CheckTargetName(const std::string& path, const std::string& refusal)
{
    if (path.empty())
        throw PatchError(ErrorKind::Output, refusal + ": no file name was given");
    if (path == kStandardInput)
        throw PatchError(ErrorKind::Output, refusal + ": - stands for standard input, never for a file to write (name it ./- for a "
                                   "file called -)");
}

FileBuffer LoadFile(const std::string& path)
{
    if (path == kStandardInput)
        return ReadToEnd(STDIN_FILENO, "standard input");
    if (path.empty())
        throw PatchError(ErrorKind::Input, CannotOpen(path, "no file name was given"));
    // Its kind is asked first: opening a named pipe would wait for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !IsStandardInput(st))
        throw PatchError(ErrorKind::Input, CannotOpen(path, KindOf(st.st_mode)));
    const ScopedFd guard(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0)));
    if (!guard.ok())
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    const int fd = guard.get();
    if (::fstat(fd, &st) != 0)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    if (!S_ISREG(st.st_mode))
        return ReadToEnd(fd, path);
    if (st.st_size > kMaxFileSize)
        throw PatchError("File " + Shown(path) + " is too large: " + std::to_string(st.st_size) + " bytes, at most " +
                         std::to_string(kMaxFileSize) + " are supported");

    FileBuffer file;
    file.size = static_cast<int32_t>(st.st_size);
    file.data = Allocate(file.size, path);
    size_t got = 0;
    if (!ReadFull(fd, file.data.get(), size_t(file.size), got))
        throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path) + ": " + ErrnoText(errno));
    if (got < size_t(file.size))
        throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path) + " ended after " + std::to_string(got) +
                         " of its " + std::to_string(file.size) + " bytes (it changed while it was read)");
    return file;
}

int OpenUnnamedFile(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a fresh name, removed at once.
    std::string name = (fs::path(folder) / ".quorvel-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

std::string FolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

std::string ResolveTarget(const std::string& target, const std::string& refusal)
{
    std::string path = target;
    // Follow links one by one, so that a link to a file not there yet is followed too.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return path; // nothing there yet (or its folder is missing: creating will say so)
        if (S_ISREG(st.st_mode))
            return path;
        if (!S_ISLNK(st.st_mode))
            throw PatchError(ErrorKind::Output, refusal + ": " + KindOf(st.st_mode));
        if (LinkRefused(path, st))
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path) + " is a symbolic link that another user made in the shared "
                                                            "folder " + Shown(FolderOf(path)) +
                             ", which the system follows for nobody else");
        std::error_code ec;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec)
            throw PatchError(ErrorKind::Output, refusal + ": " + ec.message());
        path = link.is_absolute() ? link.string() : (fs::path(FolderOf(path)) / link).string();
    }
    throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(ELOOP));
}

ReplacingFile::ReplacingFile(const std::string& target, const std::string& shownAs)
    : target_(target), shown_(shownAs)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        replaces_ = true;
        owner_ = st.st_uid;
        group_ = st.st_gid;
        mode_ = st.st_mode & 0777;
    }
    // Linking an unnamed file into place goes through /proc/self/fd.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ScopedFd(::open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_.ok()) {
            unnamed_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown_) + ": " + ErrnoText(errno));
    }
    // A short name of its own, so that a target name at the file system's
    // limit still works. The name is held before the file is made, so that
    // no moment is left in which a signal would leave the file behind.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = HeldName();
        fd_ = ScopedFd(::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.ok()) {
            created_ = true;
            return;
        }
        const int error = errno;
        held_.reset();
        if (error != EEXIST)
            throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown_) + ": " + ErrnoText(error));
    }
    throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown_) + ": " + ErrnoText(EEXIST));
}

// A fresh hidden name beside the target, held for the signal handlers.
std::string ReplacingFile::HeldName()
{
    const std::string name = RandomName();
    if (name.empty())
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown_) + ": " + ErrnoText(errno));
    const std::string path = (fs::path(FolderOf(target_)) / name).string();
    held_ = std::make_unique<ScratchName>(path);
    return path;
}

ReplacingFile::~ReplacingFile()
{
    if (created_ && !committed_)
        ::unlink(temp_.c_str());
}

void ReplacingFile::Write(const void* data, std::size_t size)
{
    if (!WriteAll(fd_.get(), data, size))
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
}

void ReplacingFile::Commit(mode_t mode, bool durable)
{
    const int fd = fd_.get();
    // Owner and group first: changing them may clear permission bits.
    if (replaces_ && (owner_ != ::geteuid() || group_ != ::getegid()) && ::fchown(fd, owner_, group_) != 0)
        (void)::fchown(fd, uid_t(-1), group_); // a group of ours, at least; else the file stays ours
    if (::fchmod(fd, replaces_ ? mode_ : mode) != 0 || (durable && ::fsync(fd) != 0))
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
    if (unnamed_) {
        // The file gets a name only now, for the moment before it is renamed.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; ++attempt) {
            temp_ = HeldName();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST || attempt == 100)
                throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
        }
        created_ = true;
    }
    if (::close(fd_.release()) != 0)
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw PatchError("Cannot replace " + shown_ + ": " + ErrnoText(errno));
    committed_ = true;
    // The rename itself lasts only once the folder is on the disk too.
    if (durable)
        SyncFolder(FolderOf(target_));
}

namespace {

// The process's umask without changing it: from /proc, or else by setting
// and restoring it under a lock (other threads may still see it change).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

OpenedFile::OpenedFile(const std::string& path) : path_(path)
{
    const std::string refusal = FormatMessage(kCannotOpenFile, Shown(path));
    struct stat st {};
    if (path.empty())
        throw PatchError(ErrorKind::Input, refusal + ": no file name was given");
    fd_ = ScopedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_.ok() || ::fstat(fd_.get(), &st) != 0)
        throw PatchError(ErrorKind::Input, refusal + ": " + ErrnoText(errno));
    if (S_ISDIR(st.st_mode))
        throw PatchError(ErrorKind::Input, refusal + ": it is a folder");
    if (!S_ISREG(st.st_mode))
        throw PatchError(ErrorKind::Input, refusal + ": it is not a regular file");
    size_ = uint64_t(st.st_size);
}

int OpenedFile::Reopen() const
{
    // Through /proc: the same inode, not whatever the name now points to.
    return ::open(("/proc/self/fd/" + std::to_string(fd_.get())).c_str(), O_RDONLY | O_CLOEXEC);
}

FileLock::FileLock(const std::string& path, const std::function<std::string(const std::string& holder)>& busy,
                   const std::string& refusal)
    : path_(path)
{
    for (;;) {
        ScopedFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat held {}, named {};
        if (!fd.ok() || ::fstat(fd.get(), &held) != 0)
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path_) + ": " + ErrnoText(errno));
        if (held.st_uid != ::geteuid())
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path_) + " belongs to another user");
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
            char text[32] = {};
            std::size_t got = 0;
            const long pid = ReadFull(fd.get(), text, sizeof text - 1, got) ? std::strtol(text, nullptr, 10) : 0;
            throw PatchError(busy(pid > 0 ? " (process " + std::to_string(pid) + ")" : ""));
        }
        // A lock file removed by the holder before us is no lock: take the one the name holds now.
        if (::stat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) == 0)
            (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
        fd_ = std::move(fd);
        return;
    }
}

FileLock::~FileLock() { ::unlink(path_.c_str()); }

std::string NameLock::LockPath(const std::string& path)
{
    const std::filesystem::path name(path);
    std::string hidden(1, '.');
    hidden.append(name.filename().string()).append(".lock"); // appended: g++ 12 warns falsely on "." + ...
    return (name.parent_path() / hidden).string();
}

NameLock::NameLock(const std::string& path, const std::string& refusal)
    : lock_(LockPath(path),
            [&](const std::string& holder) {
                return refusal + ": another run is writing it" + holder + "; let it end, then try again";
            },
            refusal)
{
}

void CheckOwnedByUser(const std::string& path, const struct stat& st, const std::string& what)
{
    std::string why;
    if (st.st_uid != ::geteuid())
        why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()))
        why = "others may write into it";
    if (!why.empty())
        throw PatchError(ErrorKind::Input, "Cannot use the " + what + " " + Shown(path) + ": " + why +
                                               ", so what it holds could be another user's; use a " + what +
                                               " of your own that only you may write");
}

void CheckOwnedByUser(const std::string& path, const std::string& what)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw PatchError(ErrorKind::Input, "Cannot use the " + what + " " + Shown(path) + ": " + ErrnoText(errno));
    CheckOwnedByUser(path, st, what);
}

OpenedFile OpenedFile::SealedCopy(uint64_t inMemory) const
{
    const std::string refusal = FormatMessage(kCannotOpenFile, Shown(path_));
    // Small patches in memory, sealed; large ones in an unnamed file of the
    // temporary folder, which no other user can open, so that memory is not
    // taken by a patch of many GiB.
    ScopedFd copy;
    bool sealable = false;
    if (size_ > inMemory) {
        std::error_code ec;
        const fs::path temporary = fs::temp_directory_path(ec);
        copy = ScopedFd(OpenUnnamedFile(ec ? std::string("/tmp") : temporary.string()));
    }
    if (!copy.ok()) {
        copy = ScopedFd(::memfd_create("quorvel-patch", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        sealable = true;
    }
    if (!copy.ok())
        throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
    bool written = true;
    errno = 0;
    const bool read = CopyRange(fd_.get(), 0, size_, [&](const uint8_t* data, std::size_t n) {
        written = written && WriteAll(copy.get(), data, n);
    });
    if (!read || !written)
        throw PatchError(read ? ErrorKind::Output : ErrorKind::Input,
                         refusal + ": " + (errno != 0 ? ErrnoText(errno) : std::string("it shrank while it was read")));
    // A file that grew meanwhile: its first bytes only, as the size says.
    if (sealable && ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
    return OpenedFile(path_, std::move(copy), size_);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

std::string ApplyTarget(const std::string& newPath, const std::string& patchPath, const std::string& refusal)
{
    CheckTargetName(newPath, refusal);
    const std::string target = ResolveTarget(newPath, refusal);
    if (SameFile(target, patchPath))
        throw PatchError(ErrorKind::Output, refusal + ": it is the patch being applied");
    return target;
}

void CheckStillPointsAt(const std::string& path, const std::string& target, const std::string& refusal)
{
    if (target != path && ResolveTarget(path, refusal) != target)
        throw PatchError(ErrorKind::Output, Shown(path) +
                                                " was changed to point elsewhere while the patch was applied; the new "
                                                "file is at " +
                                                Shown(target));
}

void SyncFileSystem(const std::string& path)
{
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok() || ::syncfs(fd.get()) != 0)
        throw PatchError(ErrorKind::Output, "Cannot flush " + Shown(path) + " to the disk: " + ErrnoText(errno));
}

bool CopyRange(int from, off_t at, uint64_t size, const std::function<void(const uint8_t*, std::size_t)>& to)
{
    if (::lseek(from, at, SEEK_SET) != at)
        return false;
    std::vector<uint8_t> buffer(std::size_t(std::min<uint64_t>(size, 1 << 20)));
    while (size > 0) {
        std::size_t got = 0;
        const std::size_t want = std::size_t(std::min<uint64_t>(size, buffer.size()));
        errno = 0;
        if (!ReadFull(from, buffer.data(), want, got) || got != want)
            return false;
        to(buffer.data(), got);
        size -= got;
    }
    return true;
}

bool WriteNewFile(const std::string& path, mode_t mode, const std::function<void(int fd)>& produce, bool flush)
{
    ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.ok() && errno == EEXIST)
        return false;
    if (!fd.ok())
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(path)) + ": " + ErrnoText(errno));
    try {
        if (::fchmod(fd.get(), mode) != 0)
            throw PatchError(ErrorKind::Output, "Cannot write " + Shown(path) + ": " + ErrnoText(errno));
        produce(fd.get());
        if (flush && ::fsync(fd.get()) != 0)
            throw PatchError(ErrorKind::Output, "Cannot write " + Shown(path) + ": " + ErrnoText(errno));
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
        ::fsync(fd.get());
}

mode_t MaskedMode(mode_t mode)
{
    return mode & 0777 & ~CurrentUmask();
}

std::optional<std::array<uint8_t, 16>> DigestOfOpenFile(int fd, int64_t& size)
{
    DigestStream digest;
    // A buffer no larger than the file (and a byte, to see its end at once):
    // zeroing a MiB for each of many small files costs more than reading them.
    struct stat st {};
    const int64_t known = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : int64_t(1) << 20;
    std::vector<uint8_t> buffer(std::size_t(std::clamp<int64_t>(known + 1, 1, int64_t(1) << 20)));
    size = 0;
    for (;;) {
        std::size_t got = 0;
        if (!ReadFull(fd, buffer.data(), buffer.size(), got))
            return std::nullopt;
        digest.Update(buffer.data(), got);
        size += int64_t(got);
        if (got < buffer.size())
            break;
    }
    return digest.Final();
}

std::array<uint8_t, 16> DigestOfFile(const std::string& path, int64_t& size)
{
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.ok())
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(path)) + ": " + ErrnoText(errno));
    const auto digest = DigestOfOpenFile(fd.get(), size);
    if (!digest)
        throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path) + ": " + ErrnoText(errno));
    return *digest;
}

InputFile::InputFile(const std::string& path)
{
    if (path == kStandardInput || IsStandardInputPath(path)) {
        whole_ = LoadFile(kStandardInput);
        data_ = whole_.data.get();
        size_ = uint64_t(whole_.size);
        return;
    }
    if (path.empty())
        throw PatchError(ErrorKind::Input, CannotOpen(path, "no file name was given"));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    if (!S_ISREG(st.st_mode))
        throw PatchError(ErrorKind::Input, CannotOpen(path, KindOf(st.st_mode)));
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    size_ = uint64_t(st.st_size);
    if (size_ == 0)
        return;
    void* map = ::mmap(nullptr, std::size_t(size_), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    mapped_ = true;
    data_ = static_cast<const uint8_t*>(map);
}

InputFile::~InputFile()
{
    if (mapped_)
        ::munmap(const_cast<uint8_t*>(data_), std::size_t(size_));
}

int64_t RegularFileSize(const std::string& path)
{
    struct stat st;
    if (path == kStandardInput || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsStandardInput(st))
        return -1;
    return int64_t(st.st_size);
}

} // namespace quorvel
