// The one door to the operating system: every call the engine makes to it
// goes through here, so that no unit above base names the system's own
// calls, and a port implements this unit only.
//
// Files are plain int descriptors on every system. Every function that can
// fail says so by its result (false, -1 or an empty optional) with errno set;
// none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::os {

enum class Kind { File, Folder, Link, Pipe, Device, Socket, Other };

// What the system says of a file: its kind, size, permission bits (07777:
// the setuid, setgid and sticky bits among them), owner, where it lives
// (device and inode: one file under several names is one pair) and when its
// content and its facts last changed (nanoseconds).
struct Info {
    Kind kind = Kind::Other;
    uint64_t size = 0;
    uint32_t mode = 0;
    uint32_t owner = 0, group = 0;
    uint64_t device = 0, inode = 0, links = 0;
    int64_t modified = 0, changed = 0;

    bool file() const { return kind == Kind::File; }
    bool folder() const { return kind == Kind::Folder; }
    bool link() const { return kind == Kind::Link; }
    bool SameFileAs(const Info& other) const { return device == other.device && inode == other.inode; }
};

// Permission bits as the system names them.
inline constexpr uint32_t kSetUser = 04000, kSetGroup = 02000, kSticky = 01000;
inline constexpr uint32_t kGroupWrite = 020, kOthersWrite = 02;

// The facts of the name itself (a link is not followed).
std::optional<Info> InfoOf(const std::string& path);
// The facts of what the name leads to (links followed).
std::optional<Info> InfoFollowing(const std::string& path);
// The facts of an open file.
std::optional<Info> InfoOf(int fd);
// The same, into `info`: false (errno set) when nothing can be said.
inline bool Into(const std::optional<Info>& got, Info& info)
{
    if (got)
        info = *got;
    return got.has_value();
}
inline bool InfoOf(const std::string& path, Info& info) { return Into(InfoOf(path), info); }
inline bool InfoFollowing(const std::string& path, Info& info) { return Into(InfoFollowing(path), info); }
inline bool InfoOf(int fd, Info& info) { return Into(InfoOf(fd), info); }
// The facts of `name` in the open folder `folder`, not followed.
std::optional<Info> InfoAt(int folder, const std::string& name);

// How a file is opened for reading. Every descriptor is closed on exec.
enum OpenFlags : unsigned {
    kNoFollow = 1,   // a link at the name is refused, never followed
    kNoBlock = 2,    // a named pipe or device does not hold the open
    kFolderOnly = 4, // anything but a folder is refused
};
int OpenForReading(const std::string& path, unsigned flags = 0);
// `name` (one part, no slash) inside the open folder `folder`.
int OpenAt(int folder, const std::string& name, unsigned flags = 0);
// A new file for reading and writing with `mode`, never over what stands
// at the name and never through a link (EEXIST when something is there).
int CreateNew(const std::string& path, uint32_t mode);
// Opens (making it 0600 when missing) a file to be written and locked.
int OpenForLocking(const std::string& path);
int Duplicate(int fd);
bool Close(int fd);

// Reads and writes; the results are the system's (-1 with errno, or the
// count, which may be short).
int64_t Read(int fd, void* data, std::size_t size);
int64_t Write(int fd, const void* data, std::size_t size);
int64_t ReadAt(int fd, void* data, std::size_t size, uint64_t at);
int64_t WriteAt(int fd, const void* data, std::size_t size, uint64_t at);
// Where the descriptor's offset stands; SeekTo moves it.
int64_t Position(int fd);
bool SeekTo(int fd, uint64_t at);
// Moves the offset to the file's end; returns where that is (-1 on failure).
int64_t SeekToEnd(int fd);
bool Resize(int fd, uint64_t size);
// Waits until the file's bytes (and its size) are on the disk.
bool Flush(int fd);
// Waits until a folder's entries (a rename or a new name in it) are on the disk.
bool FlushFolder(const std::string& folder);
// Flushes all written to the file system that holds `path`.
bool FlushFileSystem(const std::string& path);

bool SetMode(int fd, uint32_t mode);
bool SetOwner(int fd, uint32_t owner, uint32_t group);
// The owner of the name itself (a link's own, not its target's).
bool SetOwnerOfName(const std::string& path, uint32_t owner, uint32_t group);
// The mode of the name itself, through a descriptor opened without
// following it (a link's target keeps its mode): 0 or errno.
int SetModeOfName(const std::string& path, bool folder, uint32_t mode);

bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path); // only when empty
bool RemoveAt(int folder, const std::string& name, bool isFolder);
bool MakeFolder(const std::string& path, uint32_t mode);
// Renames over whatever file stands at `to`.
bool Rename(const std::string& from, const std::string& to);
// Renames only when nothing stands at `to` (EEXIST else).
bool RenameNoReplace(const std::string& from, const std::string& to);
bool MakeLink(const std::string& target, const std::string& path);
std::optional<std::string> ReadLink(const std::string& path);
// A second name for the open file `fd` (never a name it had meanwhile).
bool LinkOpenFile(int fd, const std::string& path);

// The names in a folder, "." and ".." left out.
std::optional<std::vector<std::string>> NamesIn(const std::string& folder);
std::optional<std::vector<std::string>> NamesIn(int folder);

// The path with every link and "." or ".." resolved; the file must exist.
std::optional<std::string> RealPath(const std::string& path);

// Whether `c` parts the names of a path here ('/', on Windows '\\' too).
bool IsSeparator(char c);
// The separator a joined path gets.
char Separator();
// How many leading bytes of `path` are its root ("/"; "C:\\", "C:",
// "\\\\server\\share\\"), which no folder above it has; 0 for a relative path.
std::size_t RootLength(const std::string& path);
// Whether `path` names the same place from every current folder.
bool IsAbsolute(const std::string& path);
// The folder for temporary files the user asked for, else the system's.
std::string TemporaryFolder();
// Raises the process's limit of open files as far as it may go.
void AllowManyOpenFiles();

// Bytes free to this user on the file system that holds `path`, and how
// many more files it takes (nothing where it keeps no such count).
struct Room {
    uint64_t bytes = 0;
    std::optional<uint64_t> files;
};
std::optional<Room> RoomOn(const std::string& path);
// Whether this process may make and remove names in `folder`.
bool MayWriteInto(const std::string& folder);

// Whether no other user may read or write the file (its owner aside).
bool ClosedToOthers(const Info& info);

// `text` as one word of the system's command shell (sh, cmd), whatever it holds.
std::string QuotedForShell(const std::string& text);

// The longest path the system takes, in bytes of UTF-8.
std::size_t MaxPath();
// Why `part` (one part of a path, no slash) cannot be a name here; nothing
// when it can.
std::optional<std::string> CannotName(const std::string& part);
// The form of a name the system holds equal to every name that differs
// from it in letter case only; the name itself where case counts.
std::string NameKey(const std::string& name);
// Whether symbolic links can be made in `folder` (tried, never assumed).
bool CanMakeLinksIn(const std::string& folder);
// The program that holds the file at `path` open so that it cannot be moved
// aside or removed ("another program" when it cannot be named); nothing
// when none does, or the file is not there.
std::optional<std::string> HeldOpenBy(const std::string& path);

// The user the process acts as, and whether it is the system's superuser.
uint32_t UserId();
uint32_t GroupId();
bool IsSuperUser();
int ProcessId();

// A file's bytes mapped for reading; nullptr (errno set) when it cannot be.
const uint8_t* MapForReading(int fd, uint64_t size);
void Unmap(const void* data, uint64_t size);
// Tells the system that mapped pages already read will not be read soon.
void ForgetPages(const void* data, uint64_t size);
// Zeroed memory straight from the system (large pages where it gives
// them); nullptr when none.
void* MapMemory(std::size_t size);
void UnmapMemory(void* data, std::size_t size);

} // namespace quorvel::os

namespace quorvel::os {

// The descriptor standard input is read from.
inline constexpr int kStandardInputFd = 0;

// A file for reading and writing in `folder` that has no name (it vanishes
// with its descriptor); -1 with errno EOPNOTSUPP where the file system has
// no such files (or, with `toLink`, where LinkOpenFile cannot name it later).
int OpenUnnamed(const std::string& folder, uint32_t mode, bool toLink = false);
// A file in memory that can be sealed; Seal forbids any later change to it.
int OpenMemoryFile(const std::string& name);
bool Seal(int fd);

enum class LockResult { Locked, Busy, Failed };
// An exclusive lock on an open file, not waiting for another holder.
LockResult TryLock(int fd);

// Calls `handler` on the signals that end a run from outside (an interrupt,
// a termination, a hang-up), except those the process was told to ignore.
void CatchEndingSignals(void (*handler)(int));
// Inside such a handler: ends the process as the signal would have.
void EndBySignal(int signal);
// Inside such a handler: removes a file's name (safe there, unlike most calls).
void RemoveInHandler(const char* path);
// Opens the null device on each of the standard descriptors that is closed,
// the wrong way round, so that reading a closed input or writing a closed
// output still fails. False when that cannot be done.
bool OpenClosedStandardFiles();

// The first place `needle` stands in `hay`, or nullptr: the C library's
// own search where it has one.
const void* FindBytes(const void* hay, std::size_t haySize, const void* needle, std::size_t needleSize);

// The local time of `when` (the C library's own is not safe beside threads).
bool LocalTime(time_t when, struct tm& local);
bool UtcTime(time_t when, struct tm& utc);

// The process's umask, read without changing it where the system allows.
uint32_t CurrentUmask();
// Bytes from the system's random source.
bool RandomBytes(void* data, std::size_t size);

} // namespace quorvel::os
