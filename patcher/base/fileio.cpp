/*
 * Builds loading, copying, hashing, locking and replacement of files on the os layer, turning
 * errno failures into PatchError messages. LoadFile and InputFile look at a path's kind before
 * opening it, then examine the open descriptor again and trust its answer over the name's. An
 * output goes the other way: its name is checked and resolved, ReplacingFile collects the bytes
 * beside it, and Commit moves them into place. ScopedFd, FileMapping and FileBuffer own what they
 * hold, so an exception releases it. Messages take their cause from errno, which must be read
 * before another call can change it.
 */
#include "base/fileio.h"

#include "base/digest.h"
#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <new>
#include <utility>
#include <vector>

namespace quorvel {


ScopedFd::~ScopedFd()
{
    // A negative descriptor means nothing is held. Skipping the close then also leaves errno
    // alone, so callers can wrap a failed open in a ScopedFd and still report its cause.
    if (fd_ >= 0)
        os::Close(fd_);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept
{
    // Without this test, moving an object onto itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (fd_ >= 0)
            os::Close(fd_);
        // release() empties the other object, so exactly one of the two closes the descriptor.
        fd_ = other.release();
    }
    return *this;
}

void FreeBytes::operator()(uint8_t* p) const { std::free(p); }

// Gives up ownership: the caller must close the returned descriptor, and the destructor finds -1
// and does nothing.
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
        const int64_t n = os::Write(fd, p, size);
        // A signal arrived before anything was written, so the same bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno. ENOSPC is put there so that the caller's message
            // has a cause, and returning ends what could otherwise be an endless loop.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        // A short write moves on by what was taken: of 100 bytes with 60 written, the next call
        // offers the last 40.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads with readSome(data, size, done) until `size` bytes or the end,
// taking an interrupted read again.
template <typename ReadSome>
bool ReadUntilFull(const ReadSome& readSome, void* data, std::size_t size, std::size_t& got)
{
    auto* p = static_cast<uint8_t*>(data);
    // Counts from zero on every call and stays valid on failure, when it tells how much arrived
    // before the error. A size of 0 returns true without reading.
    got = 0;
    while (got < size) {
        const int64_t n = readSome(p + got, size - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // The end of the data is no error: the result is true with got below size, so callers that
        // need every byte must compare the two.
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return true;
}

} // namespace

bool ReadFull(int fd, void* data, std::size_t size, std::size_t& got)
{
    // The third argument, the bytes done so far, is ignored here because each read moves the
    // descriptor's own offset.
    return ReadUntilFull([fd](uint8_t* p, std::size_t n, std::size_t) { return os::Read(fd, p, n); }, data, size, got);
}

bool IsFolderPath(const std::string& path)
{
    const auto st = os::InfoFollowing(path);
    return st && st->folder();
}

// Each further read starts at `at` plus what has arrived: for 50 bytes at offset 100, a first read
// of 20 is followed by one of 30 at offset 120.
bool ReadFullAt(int fd, void* data, std::size_t size, uint64_t at, std::size_t& got)
{
    return ReadUntilFull(
        [fd, at](uint8_t* p, std::size_t n, std::size_t done) { return os::ReadAt(fd, p, n, at + done); }, data, size,
        got);
}

namespace {

std::string CannotOpen(const std::string& path, const std::string& cause)
{
    return FormatMessage(kCannotOpenFile, Shown(path)) + ": " + cause;
}

std::string KindOf(os::Kind kind)
{
    switch (kind) {
    case os::Kind::Folder: return "it is a folder";
    case os::Kind::Pipe: return "it is a named pipe, not a file (pipe its data into standard input, named -)";
    case os::Kind::Device: return "it is a device, not a file";
    case os::Kind::Socket: return "it is a socket, not a file";
    default: return "it is not a regular file";
    }
}

std::string TooLarge(const std::string& path)
{
    return "File " + Shown(path) + " is too large: at most " + std::to_string(kMaxFileSize) + " bytes are supported";
}

// A size of 0 still asks for one byte, because malloc(0) may return null and null here has to mean
// that memory ran out.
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
        // Growing must come before the read: with a full block the read would ask for 0 bytes, get
        // 0 and be taken for the end. An input of 3 MiB passes through blocks of 1, 2 and 4 MiB.
        if (size == capacity) {
            // The block may reach 2^31 bytes, one more than kMaxFileSize. Filling even that proves
            // the input too large, while an input of exactly kMaxFileSize bytes still fits with a
            // byte to spare.
            if (capacity > size_t(kMaxFileSize))
                throw PatchError(TooLarge(path));
            // The result goes into a separate pointer because a failed realloc leaves the old
            // block allocated; file.data still owns it and frees it when the exception passes.
            auto* grown = static_cast<uint8_t*>(std::realloc(file.data.get(), capacity * 2));
            if (grown == nullptr)
                throw PatchError(std::string(kOutOfMemoryLoading) + ": " + Shown(path) + " holds more than " +
                                 std::to_string(capacity) + " bytes");
            (void)file.data.release();
            // realloc has already disposed of the old block, so the old pointer is released first;
            // reset alone would free it a second time.
            file.data.reset(grown);
            capacity *= 2;
        }
        const int64_t n = os::Read(fd, file.data.get() + size, capacity - size);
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
    // The cast cannot overflow: the loop ends only with size below capacity, and capacity never
    // passes 2^31.
    file.size = int32_t(size);
    return file;
}

// Compares the identity of the files, not their names, so a path such as /dev/stdin is recognised
// as well.
bool IsStandardInput(const os::Info& st)
{
    const auto in = os::InfoOf(os::kStandardInputFd);
    return in && in->SameFileAs(st);
}

// What the kernel, by default, refuses to follow for a plain open: a link in
// a sticky, world-writable folder that belongs neither to us nor to the
// folder's owner. Held to even where fs.protected_symlinks is switched off.
bool LinkRefused(const std::string& link, const os::Info& st)
{
    // When the folder cannot be examined the link is not refused here; the caller's next step on
    // the path reports what is wrong.
    const auto folder = os::InfoFollowing(FolderOf(link));
    if (!folder)
        return false;
    const bool shared = (folder->mode & os::kSticky) && (folder->mode & os::kOthersWrite);
    return shared && st.owner != os::UserId() && st.owner != folder->owner;
}

// Returns 15 characters, the prefix and six random ones, or an empty string when no random bytes
// were had. Callers test for empty before they join the name to a folder.
std::string RandomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[6];
    if (!os::RandomBytes(random, sizeof random))
        return {};
    std::string name = ".quorvel-";
    // The array's closing zero is not a letter, hence the minus one, which leaves 62 choices. A
    // byte of 200 gives 200 % 62 = 14, the letter o.
    for (const uint8_t r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

} // namespace

bool IsStandardInputPath(const std::string& path)
{
    if (path == kStandardInput)
        return true;
    // An empty path is answered without asking the system, and a path that cannot be examined
    // counts as not being standard input.
    const auto st = path.empty() ? std::nullopt : os::InfoFollowing(path);
    return st && IsStandardInput(*st);
}

void CheckTargetName(const std::string& path, const std::string& refusal)
{
    if (path.empty())
        throw PatchError(ErrorKind::Output, refusal + ": no file name was given");
    // Only the exact name - is refused. ./- names the same entry in the current folder and passes,
    // as the message suggests.
    if (path == kStandardInput)
        throw PatchError(ErrorKind::Output, refusal + ": - stands for standard input, never for a file to write (name it ./- for a "
                                   "file called -)");
}

FileBuffer LoadFile(const std::string& path)
{
    // Standard input is read through the descriptor the process already has, which no ScopedFd
    // takes over, so it stays open afterwards.
    if (path == kStandardInput)
        return ReadToEnd(os::kStandardInputFd, "standard input");
    if (path.empty())
        throw PatchError(ErrorKind::Input, CannotOpen(path, "no file name was given"));
    // Its kind is asked first: opening a named pipe would wait for a writer.
    auto st = os::InfoFollowing(path);
    if (!st)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    const bool regular = st->file();
    // Something that is not a regular file passes only when it is this process's standard input
    // under another name.
    if (!regular && !IsStandardInput(*st))
        throw PatchError(ErrorKind::Input, CannotOpen(path, KindOf(st->kind)));
    // Standard input reached by a path is opened without kNoBlock, so that reads of a pipe or
    // terminal wait for data instead of failing while none has come.
    const ScopedFd guard(os::OpenForReading(path, regular ? unsigned(os::kNoBlock) : 0u));
    if (!guard.ok())
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    const int fd = guard.get();
    // Asked again of the open descriptor: the name may have been given to another file since the
    // first look, and the kind and size used below must be those of the file being read.
    if (!(st = os::InfoOf(fd)))
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    if (!st->file())
        return ReadToEnd(fd, path);
    // Checked before the cast to int32_t below, which a larger size would not survive.
    if (st->size > uint64_t(kMaxFileSize))
        throw PatchError("File " + Shown(path) + " is too large: " + std::to_string(st->size) + " bytes, at most " +
                         std::to_string(kMaxFileSize) + " are supported");

    FileBuffer file;
    file.size = static_cast<int32_t>(st->size);
    file.data = Allocate(file.size, path);
    size_t got = 0;
    if (!ReadFull(fd, file.data.get(), size_t(file.size), got))
        throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path) + ": " + ErrnoText(errno));
    // A file that shrank after its size was taken ends early and is refused, since the rest of the
    // buffer holds no file data. One that grew is read only up to the size taken.
    if (got < size_t(file.size))
        throw PatchError(ErrorKind::Input, std::string(kStreamReadError) + ": " + Shown(path) + " ended after " + std::to_string(got) +
                         " of its " + std::to_string(file.size) + " bytes (it changed while it was read)");
    return file;
}

int OpenUnnamedFile(const std::string& folder)
{
    const int fd = os::OpenUnnamed(folder, 0600);
    // Only EOPNOTSUPP leads to the named fallback; another failure, such as a missing folder, goes
    // back to the caller with its errno.
    if (fd >= 0 || errno != EOPNOTSUPP)
        return fd;
    // A file system without unnamed files: a fresh name, removed at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomName();
        if (name.empty())
            return -1;
        const std::string path = JoinPath(folder, name);
        const int named = os::CreateNew(path, 0600);
        if (named >= 0) {
            // On POSIX systems an open file outlives its name, so the descriptor stays usable and
            // the space is freed when it closes.
            os::RemoveFile(path);
            return named;
        }
        // Only a name already in use is worth another try with a new one; any other error would
        // come back each time.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

std::string ResolveTarget(const std::string& target, const std::string& refusal)
{
    // Holds the name reached so far. For a -> b -> c, with c missing or a regular file, it becomes
    // a, b, then c, and c is returned.
    std::string path = target;
    // Follow links one by one, so that a link to a file not there yet is followed too.
    for (int hops = 0; hops < 40; ++hops) {
        const auto st = os::InfoOf(path);
        if (!st)
            return path; // nothing there yet (or its folder is missing: creating will say so)
        if (st->file())
            return path;
        if (!st->link())
            throw PatchError(ErrorKind::Output, refusal + ": " + KindOf(st->kind));
        // Asked of each link in the chain, not just the first, because a later one may lie in a
        // shared folder.
        if (LinkRefused(path, *st))
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path) + " is a symbolic link that another user made in the shared "
                                                            "folder " + Shown(FolderOf(path)) +
                             ", which the system follows for nobody else");
        const auto link = os::ReadLink(path);
        if (!link)
            throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
        // The link's text is taken relative to the folder that holds the link, not to the current
        // folder.
        path = JoinPath(FolderOf(path), *link);
    }
    throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(ELOOP));
}

ReplacingFile::ReplacingFile(const std::string& target, const std::string& shownAs)
    : target_(target), shown_(shownAs)
{
    const auto st = os::InfoFollowing(target);
    // Owner, group and permission bits are remembered now, while the old file still stands, for
    // Commit to put on the new one. The mask 0777 drops setuid, setgid and sticky.
    if (st && st->file()) {
        replaces_ = true;
        owner_ = st->owner;
        group_ = st->group;
        mode_ = st->mode & 0777;
    }
    // Made in the target's own folder because a rename cannot cross file systems. It stays 0600,
    // readable by its owner alone, until Commit sets the final mode.
    fd_ = ScopedFd(os::OpenUnnamed(FolderOf(target), 0600, true));
    if (fd_.ok()) {
        unnamed_ = true;
        return;
    }
    if (errno != EOPNOTSUPP)
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown_) + ": " + ErrnoText(errno));
    // A short name of its own, so that a target name at the file system's
    // limit still works. The name is held before the file is made, so that
    // no moment is left in which a signal would leave the file behind.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = HeldName();
        fd_ = ScopedFd(os::CreateNew(temp_, 0600));
        if (fd_.ok()) {
            created_ = true;
            return;
        }
        // Saved first, because letting go of the held name could change errno before it is tested
        // and reported.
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
    const std::string path = JoinPath(FolderOf(target_), name);
    // Replaces the name held by an earlier attempt, so at most one is held at a time.
    held_ = std::make_unique<ScratchName>(path);
    return path;
}

ReplacingFile::~ReplacingFile()
{
    // Runs before the members are destroyed, so the name is still held while its file is removed.
    // An unnamed file needs nothing here: it vanishes when fd_ closes.
    if (created_ && !committed_)
        os::RemoveFile(temp_);
}

void ReplacingFile::Write(const void* data, std::size_t size)
{
    if (!WriteAll(fd_.get(), data, size))
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
}

// Goes by a strict order: owner, mode, flush, name, close, rename, folder. The content is flushed
// before the rename so that the target's name does not come to stand for bytes that are not on the
// disk yet. Call it once, after the last Write, since it gives up the descriptor.
void ReplacingFile::Commit(uint32_t mode, bool durable)
{
    const int fd = fd_.get();
    // Owner and group first: changing them may clear permission bits.
    if (replaces_ && (owner_ != os::UserId() || group_ != os::GroupId()) && !os::SetOwner(fd, owner_, group_))
        (void)os::SetOwner(fd, uint32_t(-1), group_); // a group of ours, at least; else the file stays ours
    // The mode argument counts only when the target is new; a replaced file's own bits win. With
    // `durable` false the flush is skipped.
    if (!os::SetMode(fd, replaces_ ? mode_ : mode) || (durable && !os::Flush(fd)))
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
    if (unnamed_) {
        // The file gets a name only now, for the moment before it is renamed.
        for (int attempt = 0;; ++attempt) {
            temp_ = HeldName();
            if (os::LinkOpenFile(fd, temp_))
                break;
            // Just a name already taken is tried again, and the counter stops that after 101
            // names.
            if (errno != EEXIST || attempt == 100)
                throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
        }
        // From here the file has a name, so a failure in the close or the rename below leaves it
        // to the destructor to remove.
        created_ = true;
    }
    // Closed by hand because a close can report a delayed write error, which must stop the rename.
    // release() keeps the destructor from closing the same number again.
    if (!os::Close(fd_.release()))
        throw PatchError(ErrorKind::Output, "Cannot write " + shown_ + ": " + ErrnoText(errno));
    if (!os::Rename(temp_, target_))
        throw PatchError("Cannot replace " + shown_ + ": " + ErrnoText(errno));
    // temp_ no longer names a file after the rename, so the destructor must not remove it.
    committed_ = true;
    // The rename itself lasts only once the folder is on the disk too.
    if (durable)
        SyncFolder(FolderOf(target_));
}

OpenedFile::OpenedFile(const std::string& path) : path_(path)
{
    const std::string refusal = FormatMessage(kCannotOpenFile, Shown(path));
    if (path.empty())
        throw PatchError(ErrorKind::Input, refusal + ": no file name was given");
    // Opened before its kind is known, so kNoBlock keeps a named pipe from waiting for a writer;
    // the pipe is then refused below.
    fd_ = ScopedFd(os::OpenForReading(path, os::kNoBlock));
    // An open that failed and a descriptor that cannot be examined both end as an empty st, with
    // errno from the one that failed.
    const auto st = fd_.ok() ? os::InfoOf(fd_.get()) : std::nullopt;
    if (!st)
        throw PatchError(ErrorKind::Input, refusal + ": " + ErrnoText(errno));
    if (st->folder())
        throw PatchError(ErrorKind::Input, refusal + ": it is a folder");
    if (!st->file())
        throw PatchError(ErrorKind::Input, refusal + ": it is not a regular file");
    size_ = st->size;
}

int OpenedFile::Duplicate() const
{
    return os::Duplicate(fd_.get());
}

FileLock::FileLock(const std::string& path, const std::function<std::string(const std::string& holder)>& busy,
                   const std::string& refusal)
    : path_(path)
{
    // Each round opens the name afresh. A constructor that throws does not run the destructor, so
    // a refused run leaves the holder's lock file where it is.
    for (;;) {
        ScopedFd fd(os::OpenForLocking(path_));
        const auto held = fd.ok() ? os::InfoOf(fd.get()) : std::nullopt;
        if (!held)
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path_) + ": " + ErrnoText(errno));
        if (held->owner != os::UserId())
            throw PatchError(ErrorKind::Output, refusal + ": " + Shown(path_) + " belongs to another user");
        const os::LockResult lock = os::TryLock(fd.get());
        if (lock != os::LockResult::Locked) {
            if (lock == os::LockResult::Failed)
                throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
            // One byte more than is read, so that the text always ends in a zero for strtol.
            // "1234\n" gives 1234; an empty file gives 0, and the message then names no process.
            char text[32] = {};
            std::size_t got = 0;
            const long pid = ReadFull(fd.get(), text, sizeof text - 1, got) ? std::strtol(text, nullptr, 10) : 0;
            throw PatchError(busy(pid > 0 ? " (process " + std::to_string(pid) + ")" : ""));
        }
        // A lock file removed by the holder before us is no lock: take the one the name holds now.
        const auto named = os::InfoFollowing(path_);
        // The holder may remove the file between our open and our lock. We would then hold a file
        // nobody else can find while another run locks a new one, so both must be the same file.
        if (!named || !named->SameFileAs(*held))
            continue;
        const std::string pid = std::to_string(os::ProcessId()) + "\n";
        // Emptied first so that no digits of a longer number remain. Failures are ignored, since
        // the number only serves the message another run shows.
        if (os::Resize(fd.get(), 0))
            (void)os::WriteAt(fd.get(), pid.data(), pid.size(), 0);
        // Moving the descriptor into the member keeps it, and the lock on it, beyond this round of
        // the loop.
        fd_ = std::move(fd);
        return;
    }
}

// The name is removed before fd_ is destroyed. A run that had opened the old file meanwhile sees
// that the name no longer leads to it and starts over.
FileLock::~FileLock() { os::RemoveFile(path_); }

std::string NameLock::LockPath(const std::string& path) { return HiddenBeside(path, ".lock"); }

// The callback may capture by reference because FileLock calls it only inside its constructor and
// does not store it.
NameLock::NameLock(const std::string& path, const std::string& refusal)
    : lock_(LockPath(path),
            [&](const std::string& holder) {
                return refusal + ": another run is writing it" + holder + "; let it end, then try again";
            },
            refusal)
{
}

void CheckOwnedByUser(const std::string& path, const os::Info& st, const std::string& what)
{
    // Stays empty when nothing speaks against the file. Mode 0775 passes if its group is the
    // process's group and is refused otherwise; 0777 is refused whatever the group.
    std::string why;
    if (st.owner != os::UserId())
        why = "it belongs to another user (uid " + std::to_string(st.owner) + ")";
    else if ((st.mode & os::kOthersWrite) || ((st.mode & os::kGroupWrite) && st.group != os::GroupId()))
        why = "others may write into it";
    if (!why.empty())
        throw PatchError(ErrorKind::Input, "Cannot use the " + what + " " + Shown(path) + ": " + why +
                                               ", so what it holds could be another user's; use a " + what +
                                               " of your own that only you may write");
}

void CheckOwnedByUser(const std::string& path, const std::string& what)
{
    // Follows links, so what is judged is the folder or file a link leads to, not the link.
    const auto st = os::InfoFollowing(path);
    if (!st)
        throw PatchError(ErrorKind::Input, "Cannot use the " + what + " " + Shown(path) + ": " + ErrnoText(errno));
    CheckOwnedByUser(path, *st, what);
}

OpenedFile OpenedFile::SealedCopy(uint64_t inMemory) const
{
    const std::string refusal = FormatMessage(kCannotOpenFile, Shown(path_));
    // Small patches in memory, sealed; large ones in an unnamed file of the
    // temporary folder, which no other user can open, so that memory is not
    // taken by a patch of many GiB.
    ScopedFd copy;
    // Set only for a memory file, the one kind of copy that is sealed at the end.
    bool sealable = false;
    const auto inTemporaryFolder = [] {
        return ScopedFd(OpenUnnamedFile(os::TemporaryFolder()));
    };
    // With the default limit a file of exactly 256 MiB stays in memory and one byte more goes to
    // the temporary folder. If that folder takes no file, a memory file is tried for the large one
    // too.
    if (size_ > inMemory)
        copy = inTemporaryFolder();
    if (!copy.ok()) {
        copy = ScopedFd(os::OpenMemoryFile("quorvel-patch"));
        sealable = copy.ok();
    }
    // A system without sealed memory files: the temporary folder's file, whatever the size.
    if (!copy.ok() && errno == ENOSYS)
        copy = inTemporaryFolder();
    if (!copy.ok())
        throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
    // Kept apart from the read result so that a failure to read counts as an input error and a
    // failure to write as an output error.
    bool written = true;
    errno = 0;
    const bool read = CopyRange(fd_.get(), 0, size_, [&](const uint8_t* data, std::size_t n) {
        written = written && WriteAll(copy.get(), data, n);
    });
    if (!read || !written)
        throw PatchError(read ? ErrorKind::Output : ErrorKind::Input,
                         refusal + ": " + (errno != 0 ? ErrnoText(errno) : std::string("it shrank while it was read")));
    // A file that grew meanwhile: its first bytes only, as the size says.
    if (sealable && !os::Seal(copy.get()))
        throw PatchError(ErrorKind::Output, refusal + ": " + ErrnoText(errno));
    // The copy carries the original path, so later messages name the file the user gave.
    return OpenedFile(path_, std::move(copy), size_);
}

bool SameFile(const std::string& a, const std::string& b)
{
    // When both exist the files themselves are compared, so two hard links to one file count as
    // the same.
    const auto sa = os::InfoFollowing(a), sb = os::InfoFollowing(b);
    if (sa && sb)
        return sa->SameFileAs(*sb);
    // Not both there yet: the same name once their folders are resolved.
    return RealPathOrNear(a) == RealPathOrNear(b);
}

std::string ApplyTarget(const std::string& newPath, const std::string& patchPath, const std::string& refusal)
{
    CheckTargetName(newPath, refusal);
    // Resolved before the comparison and returned resolved, so the name compared with the patch is
    // the one that will be written.
    const std::string target = ResolveTarget(newPath, refusal);
    if (SameFile(target, patchPath))
        throw PatchError(ErrorKind::Output, refusal + ": it is the patch being applied");
    return target;
}

void CheckRoomFor(const std::string& target, const std::string& shownAs, uint64_t bytes)
{
    // Asks for a MiB beyond the file itself. A file of 10 MiB needs 11, so a folder with 10.5 MiB
    // free is refused, and the message, rounding down, says 10 MiB free.
    const uint64_t needed = bytes + (1 << 20);
    const auto room = os::RoomOn(FolderOf(target));
    if (room && room->bytes < needed)
        throw PatchError(ErrorKind::Output, "Not enough free space for " + Shown(shownAs) + ": it takes " +
                                                std::to_string(needed >> 20) + " MiB, " + Shown(FolderOf(target)) +
                                                " has " + std::to_string(room->bytes >> 20) + " MiB free");
}

void CheckStillPointsAt(const std::string& path, const std::string& target, const std::string& refusal)
{
    // Equal names mean that no link was followed, so there is nothing to compare. Otherwise the
    // link is resolved a second time, which can itself throw.
    if (target != path && ResolveTarget(path, refusal) != target)
        throw PatchError(ErrorKind::Output, Shown(path) +
                                                " was changed to point elsewhere while the patch was applied; the new "
                                                "file is at " +
                                                Shown(target));
}

void SyncFileSystem(const std::string& path)
{
    if (!os::FlushFileSystem(path))
        throw PatchError(ErrorKind::Output, "Cannot flush " + Shown(path) + " to the disk: " + ErrnoText(errno));
}

bool CopyRange(int from, uint64_t at, uint64_t size, const std::function<void(const uint8_t*, std::size_t)>& to)
{
    // Moves the descriptor's own offset, which other users of the same open file share.
    if (!os::SeekTo(from, at))
        return false;
    // No larger than the range. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB; for a size of 0 the
    // buffer is empty, `to` is not called and the result is true.
    std::vector<uint8_t> buffer(std::size_t(std::min<uint64_t>(size, 1 << 20)));
    while (size > 0) {
        std::size_t got = 0;
        const std::size_t want = std::size_t(std::min<uint64_t>(size, buffer.size()));
        // Cleared before each piece so that a false result with errno still 0 means the file ended
        // too soon.
        errno = 0;
        if (!ReadFull(from, buffer.data(), want, got) || got != want)
            return false;
        to(buffer.data(), got);
        size -= got;
    }
    return true;
}

bool WriteNewFile(const std::string& path, uint32_t mode, const std::function<void(int fd)>& produce, bool flush)
{
    ScopedFd fd(os::CreateNew(path, 0600));
    // Returns before the try block, whose handler removes the path: a file that was already there
    // must not be deleted.
    if (!fd.ok() && errno == EEXIST)
        return false;
    if (!fd.ok())
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(path)) + ": " + ErrnoText(errno));
    try {
        if (!os::SetMode(fd.get(), mode))
            throw PatchError(ErrorKind::Output, "Cannot write " + Shown(path) + ": " + ErrnoText(errno));
        produce(fd.get());
        if (flush && !os::Flush(fd.get()))
            throw PatchError(ErrorKind::Output, "Cannot write " + Shown(path) + ": " + ErrnoText(errno));
    } catch (...) {
        // Reached by exceptions from `produce` as well, so a half-written file does not stay under
        // the final name; the exception then goes on to the caller.
        os::RemoveFile(path);
        throw;
    }
    return true;
}

// A failure is dropped: when Commit calls this the rename is done and the new file is already in
// place.
void SyncFolder(const std::string& folder)
{
    (void)os::FlushFolder(folder);
}

uint32_t MaskedMode(uint32_t mode)
{
    // For example 0666 under a umask of 027 gives 0640, and 04755 under 022 gives 0755.
    return mode & 0777 & ~os::CurrentUmask();
}

std::optional<std::array<uint8_t, 16>> DigestOfOpenFile(int fd, int64_t& size)
{
    DigestStream digest;
    // A buffer no larger than the file (and a byte, to see its end at once):
    // zeroing a MiB for each of many small files costs more than reading them.
    const auto st = os::InfoOf(fd);
    const int64_t known = st ? int64_t(st->size) : int64_t(1) << 20;
    // A file of 100 bytes gets a buffer of 101, so the first read comes up short and ends the
    // loop. One of exactly 1 MiB fills its buffer and needs a second read, which gets 0 bytes. The
    // lower bound of 1 keeps the buffer from being empty, which would never look short.
    std::vector<uint8_t> buffer(std::size_t(std::clamp<int64_t>(known + 1, 1, int64_t(1) << 20)));
    size = 0;
    for (;;) {
        std::size_t got = 0;
        if (!ReadFull(fd, buffer.data(), buffer.size(), got))
            return std::nullopt;
        digest.Update(buffer.data(), got);
        // Counts the bytes that were hashed, so size and digest agree even if the file changed
        // after it was examined.
        size += int64_t(got);
        if (got < buffer.size())
            break;
    }
    return digest.Final();
}

std::array<uint8_t, 16> DigestOfFile(const std::string& path, int64_t& size)
{
    ScopedFd fd(os::OpenForReading(path, os::kNoFollow));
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
        // Points into whole_, or further down into map_, so it is valid only as long as this
        // object; the class cannot be copied for that reason.
        data_ = whole_.data.get();
        size_ = uint64_t(whole_.size);
        return;
    }
    if (path.empty())
        throw PatchError(ErrorKind::Input, CannotOpen(path, "no file name was given"));
    auto st = os::InfoFollowing(path);
    if (!st)
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    if (!st->file())
        throw PatchError(ErrorKind::Input, CannotOpen(path, KindOf(st->kind)));
    fd_ = ScopedFd(os::OpenForReading(path, os::kNoBlock));
    // The size is taken again from the descriptor, so the mapping is measured on the file that was
    // opened.
    if (!fd_.ok() || !(st = os::InfoOf(fd_.get())))
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    size_ = st->size;
    // An empty file is valid input: data() stays null with a size of 0, and no mapping is made.
    if (size_ == 0)
        return;
    map_ = FileMapping(fd_.get(), size_);
    if (!map_.ok())
        throw PatchError(ErrorKind::Input, CannotOpen(path, ErrnoText(errno)));
    data_ = map_.data();
}

FileMapping::FileMapping(int fd, uint64_t size) : size_(size)
{
    // size_ is set even if the mapping fails; a null data_ beside a size above 0 is how ok() tells
    // failure from an empty file.
    if (size > 0)
        data_ = os::MapForReading(fd, size);
}

FileMapping::~FileMapping()
{
    if (data_ != nullptr)
        os::Unmap(data_, size_);
}

// The source is left null with size 0, so its destructor unmaps nothing and its ok() is true.
FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    if (this != &other) {
        // The old mapping goes first, while data_ and size_ still describe it; the next two lines
        // overwrite both.
        if (data_ != nullptr)
            os::Unmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

int64_t RegularFileSize(const std::string& path)
{
    const auto st = path == kStandardInput ? std::nullopt : os::InfoFollowing(path);
    // A regular file redirected into standard input gives -1 too, so callers must not take -1 to
    // mean that the file is missing.
    if (!st || !st->file() || IsStandardInput(*st))
        return -1;
    return int64_t(st->size);
}

} // namespace quorvel
