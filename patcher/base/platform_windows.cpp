// The door to the system on Windows. Paths are UTF-8 inside the engine and
// UTF-16 at the system; long ones get the \\?\ form. Descriptors are the C
// runtime's, each over a handle opened here with every sharing mode, so that
// a file can be renamed or removed while it is open, as on Linux.
#include "base/platform.h"
#include "base/apart.h"
#include "base/windows_system.h"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <restartmanager.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel::os {

using namespace windows;

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int DescriptorOf(HANDLE h, int flags)
{
    if (h == INVALID_HANDLE_VALUE)
        return Failed(-1);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int64_t NanosOf(const LARGE_INTEGER& t) { return (t.QuadPart - 116444736000000000LL) * 100; }

std::optional<Info> InfoOfHandle(HANDLE h)
{
    Info info;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        info.kind = type == FILE_TYPE_PIPE ? Kind::Pipe : Kind::Device;
        info.mode = 0600;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION file;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(h, &file) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return Failed(std::optional<Info>());
    const DWORD a = file.dwFileAttributes;
    info.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Link
                : (a & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::Folder
                                                   : Kind::File;
    info.size = info.kind == Kind::File ? (uint64_t(file.nFileSizeHigh) << 32 | file.nFileSizeLow) : 0;
    // Windows keeps no Unix modes: what a user's own file would have here.
    info.mode = info.kind == Kind::Folder ? 0755 : (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    info.owner = UserId();
    info.group = GroupId();
    info.device = file.dwVolumeSerialNumber;
    info.inode = uint64_t(file.nFileIndexHigh) << 32 | file.nFileIndexLow;
    info.links = file.nNumberOfLinks;
    info.modified = NanosOf(basic.LastWriteTime);
    info.changed = NanosOf(basic.ChangeTime);
    return info;
}

std::string Joined(int folder, const std::string& name)
{
    const auto path = PathOf(HandleOf(folder));
    return path ? *path + "\\" + name : name;
}

} // namespace

std::optional<Info> InfoOf(const std::string& path) { return AskOf(path, FILE_FLAG_OPEN_REPARSE_POINT, InfoOfHandle); }
std::optional<Info> InfoFollowing(const std::string& path) { return AskOf(path, 0, InfoOfHandle); }

std::optional<Info> InfoOf(int fd)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::nullopt;
    }
    return InfoOfHandle(h);
}

std::optional<Info> InfoAt(int folder, const std::string& name) { return InfoOf(Joined(folder, name)); }

int OpenForReading(const std::string& path, unsigned flags)
{
    return DescriptorOf(OpenHandle(path, GENERIC_READ, OPEN_EXISTING, flags), _O_RDONLY);
}

int OpenAt(int folder, const std::string& name, unsigned flags) { return OpenForReading(Joined(folder, name), flags); }

int CreateNew(const std::string& path, uint32_t mode)
{
    (void)mode; // the read-only attribute comes with SetMode, once the file is written
    return DescriptorOf(OpenHandle(path, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE, CREATE_NEW, kNoFollow),
                        _O_RDWR);
}

int OpenForLocking(const std::string& path)
{
    return DescriptorOf(OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, kNoFollow), _O_RDWR);
}

int Duplicate(int fd) { return _dup(fd); }
bool Close(int fd) { return _close(fd) == 0; }

int64_t Read(int fd, void* data, std::size_t size)
{
    return _read(fd, data, unsigned(std::min<std::size_t>(size, INT_MAX / 2)));
}

int64_t Write(int fd, const void* data, std::size_t size)
{
    return _write(fd, data, unsigned(std::min<std::size_t>(size, INT_MAX / 2)));
}

// ReadFile and WriteFile with an offset move the handle's offset: it is
// put back, as pread and pwrite leave it.
template <typename Transfer> int64_t AtOffset(int fd, uint64_t at, bool endIsData, Transfer transfer)
{
    const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
    OVERLAPPED where{};
    where.Offset = DWORD(at);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD done = 0;
    const BOOL ok = transfer(HandleOf(fd), &done, &where);
    const DWORD error = GetLastError();
    _lseeki64(fd, was, SEEK_SET);
    if (!ok && !(endIsData && error == ERROR_HANDLE_EOF)) {
        errno = ErrnoOf(error);
        return -1;
    }
    return done;
}

int64_t ReadAt(int fd, void* data, std::size_t size, uint64_t at)
{
    return AtOffset(fd, at, true, [&](HANDLE h, DWORD* got, OVERLAPPED* where) {
        return ReadFile(h, data, DWORD(std::min<std::size_t>(size, 1u << 30)), got, where);
    });
}

int64_t WriteAt(int fd, const void* data, std::size_t size, uint64_t at)
{
    return AtOffset(fd, at, false, [&](HANDLE h, DWORD* put, OVERLAPPED* where) {
        return WriteFile(h, data, DWORD(std::min<std::size_t>(size, 1u << 30)), put, where);
    });
}

int64_t Position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
bool SeekTo(int fd, uint64_t at) { return _lseeki64(fd, int64_t(at), SEEK_SET) == int64_t(at); }
int64_t SeekToEnd(int fd) { return _lseeki64(fd, 0, SEEK_END); }
bool Resize(int fd, uint64_t size) { return _chsize_s(fd, int64_t(size)) == 0; }
bool Flush(int fd) { return FlushFileBuffers(HandleOf(fd)) ? true : Failed(false); }

// Windows has no flush of a folder's entries: renames are made write-through instead.
bool FlushFolder(const std::string&) { return true; }
// Nor of a file system for an ordinary user: each file is flushed as it is written.
bool FlushFileSystem(const std::string&) { return true; }

namespace {

bool SetReadOnly(HANDLE h, bool readOnly)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return Failed(false);
    const DWORD was = basic.FileAttributes;
    basic.FileAttributes = readOnly ? (was | FILE_ATTRIBUTE_READONLY) : (was & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes == was)
        return true;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? true : Failed(false);
}

} // namespace

// Of a Unix mode only "no one may write" is kept: the read-only attribute.
bool SetMode(int fd, uint32_t mode) { return SetReadOnly(HandleOf(fd), (mode & 0222) == 0); }
bool SetOwner(int, uint32_t, uint32_t) { return true; }
bool SetOwnerOfName(const std::string&, uint32_t, uint32_t) { return true; }

int SetModeOfName(const std::string& path, bool folder, uint32_t mode)
{
    HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                          kNoFollow | (folder ? unsigned(kFolderOnly) : 0u));
    if (h == INVALID_HANDLE_VALUE)
        return errno;
    const int error = folder || SetReadOnly(h, (mode & 0222) == 0) ? 0 : errno;
    CloseHandle(h);
    return error;
}

bool RemoveFile(const std::string& path)
{
    const std::wstring wide = SystemPath(path);
    if (DeleteFileW(wide.c_str()))
        return true;
    // A read-only file is removed as on Linux, where the folder decides.
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(wide.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY)) && DeleteFileW(wide.c_str()))
        return true;
    return Failed(false);
}

bool RemoveFolder(const std::string& path) { return RemoveDirectoryW(SystemPath(path).c_str()) ? true : Failed(false); }

bool RemoveAt(int folder, const std::string& name, bool isFolder)
{
    const std::string path = Joined(folder, name);
    return isFolder ? RemoveFolder(path) : RemoveFile(path);
}

bool MakeFolder(const std::string& path, uint32_t)
{
    return CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? true : Failed(false);
}

bool Rename(const std::string& from, const std::string& to)
{
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? true
               : Failed(false);
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH) ? true : Failed(false);
}

bool MakeLink(const std::string& target, const std::string& path)
{
    std::wstring wide = Wide(target);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return CreateSymbolicLinkW(SystemPath(path).c_str(), wide.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
               ? true
               : Failed(false);
}

// Reading a link's target needs the reparse data; links are not followed
// into trees on Windows, so none is read.
std::optional<std::string> ReadLink(const std::string&)
{
    errno = EOPNOTSUPP;
    return std::nullopt;
}

bool LinkOpenFile(int fd, const std::string& path)
{
    const auto from = PathOf(HandleOf(fd));
    if (!from)
        return false;
    return CreateHardLinkW(SystemPath(path).c_str(), SystemPath(*from).c_str(), nullptr) ? true : Failed(false);
}

std::optional<std::vector<std::string>> NamesIn(const std::string& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((SystemPath(folder) + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return Failed(std::optional<std::vector<std::string>>());
    std::vector<std::string> names;
    do {
        const std::wstring n = found.cFileName;
        if (n != L"." && n != L"..")
            names.push_back(Narrow(n.data(), n.size()));
    } while (FindNextFileW(h, &found));
    const DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) {
        errno = ErrnoOf(error);
        return std::nullopt;
    }
    return names;
}

std::optional<std::vector<std::string>> NamesIn(int folder)
{
    const auto path = PathOf(HandleOf(folder));
    if (!path)
        return std::nullopt;
    return NamesIn(*path);
}

std::optional<std::string> RealPath(const std::string& path) { return AskOf(path, 0, PathOf); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Separator() { return '\\'; }

std::size_t RootLength(const std::string& path)
{
    // \\server\share\ and \\?\C:\ : the root runs to the separator after the
    // second name.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t at = 2, names = 0;
        for (; at < path.size() && names < 2; ++at)
            if (IsSeparator(path[at]))
                ++names;
        return at;
    }
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (drive)
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

bool IsAbsolute(const std::string& path)
{
    // "\\x" and "C:x" depend on the current drive or folder.
    const std::size_t root = RootLength(path);
    return root >= 3 || (root == 2 && path[1] != ':');
}

std::string TemporaryFolder()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH)
        return ".";
    std::string out = Narrow(path, n);
    if (out.size() > RootLength(out) && IsSeparator(out.back()))
        out.pop_back();
    return out;
}

void AllowManyOpenFiles() { _setmaxstdio(8192); }

std::optional<Room> RoomOn(const std::string& path)
{
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(SystemPath(path).c_str(), &free, nullptr, nullptr))
        return Failed(std::optional<Room>());
    Room room;
    room.bytes = free.QuadPart;
    return room;
}

bool MayWriteInto(const std::string& folder)
{
    const DWORD a = GetFileAttributesW(SystemPath(folder).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// No name on Windows holds a double quote: quoting is enough for cmd.
std::string QuotedForShell(const std::string& text) { return "\"" + text + "\""; }

std::size_t MaxPath() { return 32767; }

std::optional<std::string> CannotName(const std::string& part)
{
    if (part.empty())
        return "an empty name";
    if (part.back() == '.' || part.back() == ' ')
        return "it ends with a dot or a space, which Windows drops";
    for (const char c : part)
        if ((unsigned char)c < 32 || std::strchr("<>:\"\\|?*", c) != nullptr)
            return "it holds a character Windows does not allow in names (< > : \" \\ | ? * or a control character)";
    // The device names, with or without an extension, in any letter case.
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = char(std::toupper((unsigned char)c));
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                          "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
                                          "LPT7", "LPT8", "LPT9"};
    for (const char* d : devices)
        if (stem == d)
            return std::string(d) + " is a device's name on Windows";
    return std::nullopt;
}

std::string NameKey(const std::string& name)
{
    std::wstring wide = Wide(name);
    if (!wide.empty())
        CharUpperBuffW(wide.data(), DWORD(wide.size()));
    return Narrow(wide.data(), wide.size());
}

bool CanMakeLinksIn(const std::string& folder)
{
    uint8_t random[6];
    if (!RandomBytes(random, sizeof random))
        return false;
    char name[40];
    std::snprintf(name, sizeof name, "\\.quorvel-link-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5]);
    const std::wstring probe = SystemPath(folder + name);
    if (!CreateSymbolicLinkW(probe.c_str(), L"target", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    // Some systems say yes and make nothing: only a link that is there counts.
    const DWORD a = GetFileAttributesW(probe.c_str());
    const bool made = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    DeleteFileW(probe.c_str());
    return made;
}

namespace {

// The programs the Restart Manager says hold `path`, by name.
std::string Holders(const std::wstring& path)
{
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return "another program";
    std::string names;
    LPCWSTR files[] = {path.c_str()};
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
        std::vector<RM_PROCESS_INFO> found(needed);
        count = needed;
        if (RmGetList(session, &needed, &count, found.data(), &reasons) == ERROR_SUCCESS)
            for (UINT i = 0; i < count; ++i) {
                const std::wstring app = found[i].strAppName;
                names += (names.empty() ? "" : ", ") + Narrow(app.data(), app.size()) + " (process " +
                         std::to_string(found[i].Process.dwProcessId) + ")";
            }
    }
    RmEndSession(session);
    return names.empty() ? "another program" : names;
}

} // namespace

std::optional<std::string> HeldOpenBy(const std::string& path)
{
    // Opened to be moved: refused while another holds it without letting it be.
    const std::wstring wide = SystemPath(path);
    HANDLE h = CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return std::nullopt;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED)
        return std::nullopt;
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (GetLastError() == ERROR_ACCESS_DENIED && (a & FILE_ATTRIBUTE_READONLY)))
        return std::nullopt;
    return Holders(wide);
}

// One user as far as the engine's checks go: the system's own access lists
// keep other users out of what is theirs.
// What the system's access lists allow is not read here: a folder made by
// the process inherits its parent's, which are the user's own in a tree of theirs.
bool ClosedToOthers(const Info&) { return true; }

uint32_t UserId() { return 1000; }
uint32_t GroupId() { return 1000; }
bool IsSuperUser() { return false; }
int ProcessId() { return int(GetCurrentProcessId()); }

const uint8_t* MapForReading(int fd, uint64_t size)
{
    HANDLE mapping = CreateFileMappingW(HandleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return Failed(nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, std::size_t(size));
    const DWORD error = GetLastError();
    CloseHandle(mapping); // the view keeps it
    if (view == nullptr) {
        errno = ErrnoOf(error);
        return nullptr;
    }
    return static_cast<const uint8_t*>(view);
}

void Unmap(const void* data, uint64_t) { UnmapViewOfFile(data); }

// Pages of a mapped file are let go by the system as it needs them.
void ForgetPages(const void*, uint64_t) {}

void* MapMemory(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
void UnmapMemory(void* data, std::size_t) { VirtualFree(data, 0, MEM_RELEASE); }

int OpenUnnamed(const std::string& folder, uint32_t, bool toLink)
{
    // A file removed when its last handle closes; never linked into place.
    if (toLink) {
        errno = EOPNOTSUPP;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[8];
        if (!RandomBytes(random, sizeof random))
            return -1;
        char name[32];
        std::snprintf(name, sizeof name, ".quorvel-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                      random[3], random[4], random[5]);
        HANDLE h = CreateFileW(SystemPath(folder + "\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return DescriptorOf(h, _O_RDWR);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return Failed(-1);
    }
    errno = EEXIST;
    return -1;
}

// No sealed memory files: a private copy goes to an unnamed file instead.
int OpenMemoryFile(const std::string&)
{
    errno = ENOSYS;
    return -1;
}

bool Seal(int)
{
    errno = ENOSYS;
    return false;
}

LockResult TryLock(int fd)
{
    // Far past any byte the file holds: the holder's process id stays readable.
    OVERLAPPED where{};
    where.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return LockResult::Locked;
    const DWORD error = GetLastError();
    errno = ErrnoOf(error);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::Busy : LockResult::Failed;
}

void CatchEndingSignals(void (*handler)(int))
{
    for (const int signal : {SIGINT, SIGTERM, SIGBREAK})
        if (std::signal(signal, handler) == SIG_IGN)
            std::signal(signal, SIG_IGN);
}

void EndBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void RemoveInHandler(const char* path) { DeleteFileW(SystemPath(path).c_str()); }

bool OpenClosedStandardFiles()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) {
            _setmode(fd, _O_BINARY); // patches and files pass through standard input and output as bytes
            continue;
        }
        const int opened = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            const bool moved = _dup2(opened, fd) == 0;
            _close(opened);
            if (!moved)
                return false;
        }
    }
    return true;
}

// No umask: files get what they would under the usual one, 022, so that
// patches made here carry the same bytes as those made on Linux.
bool LocalTime(time_t when, struct tm& local) { return localtime_s(&local, &when) == 0; }

const void* FindBytes(const void* hay, std::size_t haySize, const void* needle, std::size_t needleSize)
{
    const auto* h = static_cast<const uint8_t*>(hay);
    const auto* n = static_cast<const uint8_t*>(needle);
    if (needleSize > haySize)
        return nullptr;
    const auto* hit = std::search(h, h + haySize, std::boyer_moore_horspool_searcher(n, n + needleSize));
    return hit == h + haySize && needleSize > 0 ? nullptr : hit;
}

bool UtcTime(time_t when, struct tm& utc) { return gmtime_s(&utc, &when) == 0; }

uint32_t CurrentUmask() { return 022; }

bool RandomBytes(void* data, std::size_t size)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

} // namespace quorvel::os

namespace quorvel {

// No child process copies this one on Windows: work that cannot stop runs
// here, and RunApart says so.
SharedBuffer::SharedBuffer(std::size_t bytes) : data_(std::malloc(bytes ? bytes : 1)), bytes_(bytes)
{
    if (data_ == nullptr)
        throw std::bad_alloc();
}

SharedBuffer::~SharedBuffer() { std::free(data_); }

bool RunApart(const std::function<int()>&, const std::function<void()>&, int&) { return false; }

} // namespace quorvel
