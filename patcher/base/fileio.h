// Files as the engine reads and writes them: whole-file loading (standard
// input included), unnamed scratch files, and the replacement of a target
// through a file beside it that takes the target's place only when complete.
#pragma once

#include "base/paths.h"
#include "base/platform.h"
#include "base/scratchnames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Closes a file descriptor on every way out of a scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release();

private:
    int fd_;
};

// A regular file opened once for reading, so that every reader of it (the
// signature check, each reader of the archive) reads the same file, whatever
// is renamed over its name meanwhile. Its readers read at offsets
// (ReadFullAt), so that they share the one open file, never opened again.
class OpenedFile {
public:
    // Throws PatchError "Cannot open file X: cause" (a folder, not a regular file).
    explicit OpenedFile(const std::string& path);
    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }
    uint64_t size() const { return size_; }
    // A second descriptor of the same open file (no new open; the offset is
    // shared, so it is read at offsets); -1 (errno set) when none.
    int Duplicate() const;
    // A private copy of the bytes as they are now, under the same name: in
    // memory sealed against every change, or (past 256 MiB) an unnamed file
    // of the temporary folder that no other user can open. What is checked is
    // what is read later, whatever the file's owner writes into it meanwhile.
    // Throws PatchError.
    static constexpr uint64_t kCopyInMemory = uint64_t(256) << 20;
    OpenedFile SealedCopy(uint64_t inMemory = kCopyInMemory) const;

private:
    OpenedFile(std::string path, ScopedFd fd, uint64_t size) : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}

    std::string path_;
    ScopedFd fd_;
    uint64_t size_ = 0;
};

// Hands `size` bytes of `from`, starting at `at`, to `to` in pieces of up to
// a MiB. False when they cannot all be read: errno set, or 0 when the file
// ends before them.
bool CopyRange(int from, uint64_t at, uint64_t size, const std::function<void(const uint8_t*, std::size_t)>& to);

// Writes all `size` bytes, retrying short writes; false (errno set) when the
// system takes no more.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads until `size` bytes or the end; false (errno set) on a read error.
bool ReadFull(int fd, void* data, std::size_t size, std::size_t& got);
// True for a folder (a link to one too).
bool IsFolderPath(const std::string& path);
// The same from offset `at`, the descriptor's own offset left alone.
bool ReadFullAt(int fd, void* data, std::size_t size, uint64_t at, std::size_t& got);

// A file's bytes, held whole in memory. Allocated with malloc, so that
// standard input can grow in place (realloc moves large blocks by remapping
// their pages, not by copying them).
struct FreeBytes {
    void operator()(uint8_t* p) const;
};
struct FileBuffer {
    std::unique_ptr<uint8_t[], FreeBytes> data;
    int32_t size = 0;
};

inline constexpr int64_t kMaxFileSize = INT32_MAX;
// A lock on the file at `path` (made 0600 when missing, this user's), held
// until the object ends and the file removed then; the holder's process id
// is kept in it. A second one meanwhile is refused: PatchError `busy` with
// " (process N)" when the holder is known (`busy(holder)`); other failures
// begin with `refusal`.
class FileLock {
public:
    FileLock(const std::string& path, const std::function<std::string(const std::string& holder)>& busy,
             const std::string& refusal);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Lets the lock go now; the name goes when the object ends.
    void Close() { fd_ = ScopedFd(); }

private:
    std::string path_;
    ScopedFd fd_;
};

// A run's claim on a file name, so that a second run writing the same name
// meanwhile is refused, not mixed in: a FileLock on ".NAME.lock" beside it.
// `refusal` begins the message.
class NameLock {
public:
    NameLock(const std::string& path, const std::string& refusal);

private:
    static std::string LockPath(const std::string& path);
    FileLock lock_;
};

// Refuses (PatchError) a folder or file that is not this user's own or that
// others may write (the group too, unless it is the user's own group): what
// another user can rewrite there (a plan's jobs, a cache's parts) would run
// or be signed as the user's. `what` names it in the message ("plan folder").
void CheckOwnedByUser(const std::string& path, const os::Info& st, const std::string& what);
void CheckOwnedByUser(const std::string& path, const std::string& what);

// The name that stands for standard input.
inline constexpr const char* kStandardInput = "-";

// Reads a regular file whole, or standard input ("-", or a path that is it)
// to its end. Anything else that is not a regular file (a folder, a named
// pipe, a device) is refused, never read as empty. Throws PatchError.
FileBuffer LoadFile(const std::string& path);

// A read-only mapping of the first `size` bytes of the open file `fd`, let
// go at its end (the descriptor may be closed meanwhile). ok() is false
// (errno set) when the system refuses it; a size of 0 maps nothing.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(int fd, uint64_t size);
    ~FileMapping();
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    bool ok() const { return size_ == 0 || data_ != nullptr; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// A file's bytes for reading, of any size: a regular file mapped (its pages
// come from the page cache as they are read, and memory does not hold the
// file), standard input read whole (at most 2 GiB). Throws PatchError as
// LoadFile does.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool mapped() const { return map_.data() != nullptr; }
    // The file's descriptor, to read it at offsets too; -1 for standard input.
    int fd() const { return fd_.get(); }

private:
    FileBuffer whole_;
    ScopedFd fd_;
    FileMapping map_;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// The size of the regular file at `path`, or -1 when it is none (or standard input).
int64_t RegularFileSize(const std::string& path);

// The XXH3-128 digest of a regular file (never through a link at `path`),
// read in pieces through one buffer; `size` is what was read. Throws PatchError.
std::array<uint8_t, 16> DigestOfFile(const std::string& path, int64_t& size);
// The same of a descriptor open for reading, from where it stands; nothing
// (errno set) when it cannot be read.
std::optional<std::array<uint8_t, 16>> DigestOfOpenFile(int fd, int64_t& size);

// True for "-" and for a path that names what standard input is.
bool IsStandardInputPath(const std::string& path);

// Refuses, with `refusal` and the cause, a name that cannot be a target: an
// empty one, or "-" (which stands for standard input, never for an output).
void CheckTargetName(const std::string& path, const std::string& refusal);

// An unnamed file for reading and writing in `folder`: nothing already there
// is opened, and it vanishes with its descriptor whatever ends the run.
// Returns -1 with errno set when the folder takes no file.
int OpenUnnamedFile(const std::string& folder);

// Where writing `target` really goes: symbolic links are followed, so a link
// keeps pointing at the new file, but only where the kernel by default
// follows it for a plain write (a link in a sticky world-writable folder,
// such as /tmp, only when it belongs to us or to the folder's owner). Throws PatchError
// `refusal` with the cause when the target exists and is not a regular file.
std::string ResolveTarget(const std::string& target, const std::string& refusal);
// True when both paths name one file: the same inode, or the same resolved
// path when one of them does not exist yet.
bool SameFile(const std::string& a, const std::string& b);

// Where an apply writes `newPath`: its name checked and a link standing
// there resolved; refused when that is the patch being applied. `refusal`
// starts the message of a failure.
std::string ApplyTarget(const std::string& newPath, const std::string& patchPath, const std::string& refusal);

// Refuses, before any work, a new file of `bytes` that the folder of
// `target` has no room for, saying how much it takes and how much is free
// (`shownAs` names it). Says nothing where the room cannot be read.
void CheckRoomFor(const std::string& target, const std::string& shownAs, uint64_t bytes);

// After a target was written through a link at `path`: refuses (naming
// where the new file is) when the link was pointed elsewhere meanwhile, so
// that `path` would not show the new file.
void CheckStillPointsAt(const std::string& path, const std::string& target, const std::string& refusal);

// The new content of a target, written into a file beside it that has no
// name until Commit makes it durable and puts it in place of the target, so
// that no way out (a signal, SIGKILL, a power cut) leaves it behind. On file
// systems without unnamed files it has a hidden name, removed on every way
// out that can be caught.
class ReplacingFile {
public:
    // `target` as ResolveTarget returns it; `shownAs` names it in messages.
    ReplacingFile(const std::string& target, const std::string& shownAs);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    int fd() const { return fd_.get(); }
    void Write(const void* data, std::size_t size); // throws "Cannot write X: cause"
    // Gives the file `mode`, or, when it replaces a file, that file's owner,
    // group and permission bits (as far as the process may set them),
    // flushes it to the disk, puts it in place and flushes the folder.
    // Throws PatchError. Without `durable` nothing waits for the disk (for
    // files that are as easily made again).
    void Commit(uint32_t mode, bool durable = true);

private:
    std::string HeldName();

    std::string target_, shown_, temp_;
    ScopedFd fd_;
    std::unique_ptr<ScratchName> held_;
    bool created_ = false, committed_ = false, unnamed_ = false;
    bool replaces_ = false; // a file stands at the target: its owner, group and mode are kept
    uint32_t owner_ = 0, group_ = 0, mode_ = 0;
};

// Creates `path` anew (never over what stands there, never through a link)
// with `mode`, writes it through `produce` and flushes it to the disk. The
// mode comes first, so that a file cut short by a kill never has the right
// bytes with the wrong mode. False when something stands at `path`; any
// other failure throws PatchError ("Cannot write PATH: cause").
// With `flush` false nothing waits for the disk: for many files flushed
// together afterwards (SyncFileSystem).
bool WriteNewFile(const std::string& path, uint32_t mode, const std::function<void(int fd)>& produce,
                  bool flush = true);

// Flushes everything written to the file system that holds `path`: one wait
// for many files, where a flush of each would wait once per file.
void SyncFileSystem(const std::string& path);

// A path inside a tree: the tree's folder, a slash, the path within it.
inline std::string Join(const std::string& root, const std::string& path) { return root + "/" + path; }

// Flushes a folder's entries (a rename or a new name in it) to the disk.
void SyncFolder(const std::string& folder);

// The permission bits a new file gets: `mode`'s read, write and execute bits
// (never setuid, setgid or sticky) less the process's umask, as cp gives them.
// The umask is read, never changed, so other threads' files keep theirs.
uint32_t MaskedMode(uint32_t mode);

} // namespace quorvel
