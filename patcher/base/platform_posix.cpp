// The door to the system on Linux.
#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorvel::os {

namespace {

// Shared by the lookups below, which differ only in how they reach the file and whether they
// follow a link.
Info InfoFrom(const struct stat& st)
{
    Info info;
    const mode_t type = st.st_mode & S_IFMT;
    info.kind = type == S_IFREG   ? Kind::File
                : type == S_IFDIR ? Kind::Folder
                : type == S_IFLNK ? Kind::Link
                : type == S_IFIFO ? Kind::Pipe
                : (type == S_IFCHR || type == S_IFBLK) ? Kind::Device
                : type == S_IFSOCK ? Kind::Socket
                                   : Kind::Other;
    // st_size is signed: a negative one would become a huge unsigned size.
    info.size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    // The mask drops the type bits: 0100644 leaves 0644.
    info.mode = uint32_t(st.st_mode & 07777);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.links = st.st_nlink;
    // Widened before the multiplication, which would overflow a 32-bit time. 2 s and 5 ns give
    // 2000000005.
    info.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return info;
}

int OpenFlagsOf(unsigned flags)
{
    // O_NOFOLLOW refuses a link only at the last part of the path; links among the folders above
    // it are still followed.
    return O_RDONLY | O_CLOEXEC | ((flags & kNoFollow) ? O_NOFOLLOW : 0) | ((flags & kNoBlock) ? O_NONBLOCK : 0) |
           ((flags & kFolderOnly) ? O_DIRECTORY : 0);
}

// Takes `dir` over and closes it. A null one passes through with the errno of the open that
// failed, so callers need not check first. A listing that breaks off is dropped whole.
std::optional<std::vector<std::string>> NamesOf(DIR* dir)
{
    if (dir == nullptr)
        return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to start at 0.
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string n = d->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    // Saved first, since closedir may change errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return names;
}

} // namespace

std::optional<Info> InfoOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return InfoFrom(st);
}

std::optional<Info> InfoFollowing(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return InfoFrom(st);
}

std::optional<Info> InfoOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return InfoFrom(st);
}

std::optional<Info> InfoAt(int folder, const std::string& name)
{
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return InfoFrom(st);
}

int OpenForReading(const std::string& path, unsigned flags) { return ::open(path.c_str(), OpenFlagsOf(flags)); }

int OpenAt(int folder, const std::string& name, unsigned flags)
{
    return ::openat(folder, name.c_str(), OpenFlagsOf(flags));
}

int CreateNew(const std::string& path, uint32_t mode)
{
    // O_EXCL makes the check and the creation one step, so of two callers racing for a name only
    // one gets it. The umask still takes its bits out of `mode`.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
}

int OpenForLocking(const std::string& path)
{
    // Without O_TRUNC or O_EXCL a file that exists is opened with its bytes and mode kept; 0600
    // counts only for a new one.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The copy shares its offset with `fd`: reading through one moves the other. Reopen gives a
// descriptor with an offset of its own.
int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
bool Close(int fd) { return ::close(fd) == 0; }

int64_t Read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
int64_t Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
// pread leaves the descriptor's offset alone, so several threads can read one file at different
// places.
int64_t ReadAt(int fd, void* data, std::size_t size, uint64_t at) { return ::pread(fd, data, size, off_t(at)); }
int64_t WriteAt(int fd, const void* data, std::size_t size, uint64_t at)
{
    return ::pwrite(fd, data, size, off_t(at));
}
int64_t Position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
bool SeekTo(int fd, uint64_t at) { return ::lseek(fd, off_t(at), SEEK_SET) == off_t(at); }
int64_t SeekToEnd(int fd) { return ::lseek(fd, 0, SEEK_END); }
// Growing fills the new part with zeros; the offset stays where it was, even past a new, shorter
// end.
bool Resize(int fd, uint64_t size) { return ::ftruncate(fd, off_t(size)) == 0; }
bool Flush(int fd) { return ::fsync(fd) == 0; }

bool FlushFolder(const std::string& folder)
{
    // A folder can be opened only for reading, and that is enough for fsync.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::fsync(fd) == 0;
    ::close(fd);
    return done;
}

bool FlushFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // syncfs takes any open file as a pointer to its file system, so `path` may be a file or a
    // folder.
    const bool done = ::syncfs(fd) == 0;
    ::close(fd);
    return done;
}

bool SetMode(int fd, uint32_t mode) { return ::fchmod(fd, mode_t(mode)) == 0; }
bool SetOwner(int fd, uint32_t owner, uint32_t group) { return ::fchown(fd, owner, group) == 0; }

bool SetOwnerOfName(const std::string& path, uint32_t owner, uint32_t group)
{
    return ::lchown(path.c_str(), owner, group) == 0;
}

int SetModeOfName(const std::string& path, bool folder, uint32_t mode)
{
    // A link at the name fails the open with ELOOP, so its target is never touched, and O_NONBLOCK
    // keeps a named pipe from holding it. Opening for reading means that the process needs read
    // permission on the file, not just ownership.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return errno;
    // errno is taken before the close can change it.
    const int error = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
bool RemoveAt(int folder, const std::string& name, bool isFolder)
{
    // The flag must match what stands there: without AT_REMOVEDIR a folder is refused, with it
    // everything else is.
    return ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0;
}
bool MakeFolder(const std::string& path, uint32_t mode) { return ::mkdir(path.c_str(), mode_t(mode)) == 0; }
bool Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one step; a check made beforehand would leave time for
    // another process to take the name. A file system that does not know the flag fails with
    // EINVAL.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}
bool MakeLink(const std::string& target, const std::string& path)
{
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

std::optional<std::string> ReadLink(const std::string& path)
{
    std::string target(4097, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0)
        return std::nullopt;
    // readlink cuts a long target without an error, so a full buffer is taken as a cut one: 4096
    // bytes pass, 4097 or more give ENAMETOOLONG.
    if (std::size_t(n) >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    target.resize(std::size_t(n));
    return target;
}

bool LinkOpenFile(int fd, const std::string& path)
{
    // The entry under /proc is a link to the open file itself, and AT_SYMLINK_FOLLOW makes linkat
    // name that file, not the entry. A name already taken fails with EEXIST, as linkat never
    // replaces.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::optional<std::vector<std::string>> NamesIn(const std::string& folder) { return NamesOf(::opendir(folder.c_str())); }

std::optional<std::vector<std::string>> NamesIn(int folder)
{
    // fdopendir takes the descriptor over; the caller keeps its own.
    const int dup = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return std::nullopt;
    // Once this succeeds the stream owns `dup`, and NamesOf closes both. The copy shares its
    // offset with `folder`, so without the rewind a second listing would start where the first one
    // ended.
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        ::close(dup);
        return std::nullopt;
    }
    ::rewinddir(dir);
    return NamesOf(dir);
}

bool IsSeparator(char c) { return c == '/'; }

char Separator() { return '/'; }

// "/usr" gives 1; "usr" and the empty path give 0.
std::size_t RootLength(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

bool IsAbsolute(const std::string& path) { return RootLength(path) > 0; }

std::string TemporaryFolder()
{
    // The first variable with a value wins, in this order; an empty one counts as unset.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return "/tmp";
}

std::optional<std::string> RealPath(const std::string& path)
{
    // Given no buffer, realpath allocates the result itself, and it must go back through free.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

void AllowManyOpenFiles()
{
    struct rlimit files {};
    // Only the soft limit moves; up to the hard one that needs no privilege. On failure the old
    // limit simply stays.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

std::optional<Room> RoomOn(const std::string& path)
{
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    Room room;
    // f_bavail leaves out the blocks kept for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes. The cast comes first so that the product is taken in 64
    // bits.
    room.bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    // File systems without an inode count say 0 of both.
    if (fs.f_files > 0)
        room.files = uint64_t(fs.f_favail);
    return room;
}

// Making or removing a name takes both write and search permission on the folder.
bool MayWriteInto(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// 077 covers the group's and the others' bits: 0600 and 0700 pass, 0640 does not.
bool ClosedToOthers(const Info& info) { return (info.mode & 077) == 0; }

std::string QuotedForShell(const std::string& text)
{
    std::string out = "'";
    // Between single quotes the shell takes each character as it is, except the quote itself,
    // which has to end the quoting, stand escaped and begin it again: it's becomes 'it'\''s'. An
    // empty text becomes '', still one word.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::size_t MaxPath() { return PATH_MAX; }
std::optional<std::string> CannotName(const std::string&) { return std::nullopt; }
std::string NameKey(const std::string& name) { return name; }
bool CanMakeLinksIn(const std::string&) { return true; }
// Linux moves and removes names of open files, whatever holds them.
std::optional<std::string> HeldOpenBy(const std::string&) { return std::nullopt; }

// This and the next two use the effective ids, by which the kernel judges file access.
uint32_t UserId() { return ::geteuid(); }
uint32_t GroupId() { return ::getegid(); }
bool IsSuperUser() { return ::geteuid() == 0; }
int ProcessId() { return ::getpid(); }

const uint8_t* MapForReading(int fd, uint64_t size)
{
    // mmap refuses a size of 0, so an empty file gives nullptr as well. The mapping holds the file
    // by itself: `fd` may be closed while it is in use.
    void* map = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(map);
}

void Unmap(const void* data, uint64_t size) { ::munmap(const_cast<void*>(data), std::size_t(size)); }

// For file mappings only: their pages are read from the file again when next touched, while memory
// from MapMemory would come back as zeros. `data` must start on a page boundary.
void ForgetPages(const void* data, uint64_t size)
{
    ::madvise(const_cast<void*>(data), std::size_t(size), MADV_DONTNEED);
}

void* MapMemory(std::size_t size)
{
    // Pages are zeroed and taken up only when first touched. The large pages asked for below are a
    // hint, so a refusal changes speed and not the result.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void UnmapMemory(void* data, std::size_t size) { ::munmap(data, size); }

} // namespace quorvel::os

namespace quorvel::os {

int OpenUnnamed(const std::string& folder, uint32_t mode, bool toLink)
{
    // Linking an unnamed file into place goes through /proc/self/fd.
    if (toLink && ::access("/proc/self/fd", X_OK) != 0) {
        // The same errno as for a file system without unnamed files, so that callers have one case
        // to handle.
        errno = EOPNOTSUPP;
        return -1;
    }
    // O_EXCL where it is never to be linked: then nothing can give it a name.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | (toLink ? 0 : O_EXCL), mode_t(mode));
    // A kernel that does not know O_TMPFILE sees a folder opened for writing and says EISDIR.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL))
        errno = EOPNOTSUPP;
    return fd;
}


// Sealing has to be allowed at creation; Seal would fail on the file otherwise.
int OpenMemoryFile(const std::string& name) { return ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING); }

// F_SEAL_SEAL fixes the set of seals itself. The write seal is refused while a shared writable
// mapping of the file exists, so such a mapping has to go first.
bool Seal(int fd) { return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0; }

LockResult TryLock(int fd)
{
    // The lock belongs to the open file, not to the process: copies from Duplicate share it until
    // the last is closed, while a second open of the same file finds it Busy, even in this
    // process.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::Locked;
    return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Failed;
}

void CatchEndingSignals(void (*handler)(int))
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A run started under nohup has SIGHUP ignored, and a handler would undo that.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        // The zeroed flags leave out SA_RESTART, so a blocking call that the signal breaks into
        // can fail with EINTR once the handler returns.
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void EndBySignal(int signal)
{
    // The signal is blocked while its handler runs: it ends the process, with
    // its usual status, as soon as the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void RemoveInHandler(const char* path) { ::unlink(path); }

bool OpenClosedStandardFiles()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD only asks about the descriptor; EBADF is the answer for a closed one.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is taken: this one, as those below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // They differ when the open failed (-1) or another thread took the number in between.
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

bool LocalTime(time_t when, struct tm& local) { return ::localtime_r(&when, &local) != nullptr; }

const void* FindBytes(const void* hay, std::size_t haySize, const void* needle, std::size_t needleSize)
{
    return ::memmem(hay, haySize, needle, needleSize);
}

bool UtcTime(time_t when, struct tm& utc) { return ::gmtime_r(&when, &utc) != nullptr; }

uint32_t CurrentUmask()
{
    // Read whole with plain calls: a stream here would pull the locale into
    // the self-applying program.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string status;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
            status.append(chunk, std::size_t(got));
        ::close(fd);
        // The newline ties the match to the start of a line. The 7 skips it and the six characters
        // of the label; strtoul then passes the blank and reads octal, so 0022 gives 18, which is
        // 022.
        const std::size_t at = status.find("\nUmask:");
        if (at != std::string::npos)
            return uint32_t(std::strtoul(status.c_str() + at + 7, nullptr, 8));
    }
    // No /proc: set and restore it under a lock (other threads may still see it change).
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    // umask can be read only by setting it. Should another thread make a file in between, 022
    // keeps it from being writable by the group or others.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A count short of `size`, as a signal can cause on large requests, is a failure: part of the
// buffer would not be random.
bool RandomBytes(void* data, std::size_t size) { return ::getrandom(data, size, 0) == ssize_t(size); }

} // namespace quorvel::os
