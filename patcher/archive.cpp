#include "archive.h"

#include "deflater.h"
#include "fileio.h"
#include "patcher_error.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string Failure(const std::string& source, const std::string& target, const std::string& cause)
{
    return "Cannot pack " + source + " into " + target + ": " + cause;
}

bool EndsWithExe(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".exe";
}

bool IsRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The stub is looked for in the current directory, then beside the program.
std::string FindStub()
{
    if (IsRegularFile(kStubName))
        return kStubName;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = program.parent_path() / kStubName;
        if (IsRegularFile(beside))
            return beside.string();
    }
    return {};
}

// Checks up front that the file to pack can be read, to name the cause plainly.
std::string SourceProblem(const std::string& source)
{
    if (source.empty())
        return "no file to pack was given";
    const ScopedFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return std::strerror(errno);
    struct stat st;
    return ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) ? "it is a directory" : "";
}

// A member whose deflated bytes are already written to `fd`: libzip copies
// them as they are, since they are in the method the entry asks for.
struct Deflated {
    int fd;
    DeflateResult result;
    time_t mtime;
    mode_t mode; // kept in the entry, as for any file packed
    zip_error_t error;
};

zip_int64_t DeflatedSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* d = static_cast<Deflated*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (::lseek(d->fd, 0, SEEK_SET) == 0)
            return 0;
        zip_error_set(&d->error, ZIP_ER_SEEK, errno);
        return -1;
    case ZIP_SOURCE_READ:
        for (;;) {
            const ssize_t n = ::read(d->fd, data, length);
            if (n >= 0)
                return n;
            if (errno != EINTR) {
                zip_error_set(&d->error, ZIP_ER_READ, errno);
                return -1;
            }
        }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = d->result.size;
        st->comp_size = d->result.compressedSize;
        st->crc = d->result.crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->mtime = d->mtime;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Writes a one-member archive at `path`. The member is deflated first, on
// every core, into a scratch file beside `path`; libzip then writes the
// archive beside `path` and renames it over `path` only when it is complete.
bool WriteZip(const std::string& source, const std::string& member, const std::string& path,
              const ArchiveProgress& onprogress, std::string& cause)
{
    std::string scratch = path + ".XXXXXX";
    const ScopedFd fd(::mkostemp(scratch.data(), O_CLOEXEC));
    if (!fd.ok()) {
        cause = std::strerror(errno);
        return false;
    }
    struct Unlink {
        const std::string& name;
        ~Unlink() { ::unlink(name.c_str()); }
    } unlink{scratch};
    struct stat st;
    const bool known = ::stat(source.c_str(), &st) == 0;
    Deflated deflated{fd.get(), {}, known ? st.st_mtime : std::time(nullptr), known ? st.st_mode : 0, {}};
    cause = DeflateFile(source, fd.get(), deflated.result, onprogress);
    if (!cause.empty())
        return false;

    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_init(&deflated.error);
    auto fail = [&] {
        cause = zip_strerror(za);
        zip_discard(za);
        zip_error_fini(&deflated.error);
        return false;
    };
    zip_source_t* src = zip_source_function(za, DeflatedSource, &deflated);
    if (src == nullptr)
        return fail();
    const zip_int64_t index = zip_file_add(za, member.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(src);
        return fail();
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
        return fail();
    if (deflated.mode != 0 && zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                               static_cast<zip_uint32_t>(deflated.mode) << 16) != 0)
        return fail();
    if (zip_close(za) != 0)
        return fail();
    zip_error_fini(&deflated.error);
    return true;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReadAt(int fd, void* data, size_t size, off_t at)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyRange(int from, int to, off_t at, off_t size)
{
    std::vector<uint8_t> buffer(1 << 20);
    while (size > 0) {
        const size_t piece = size < off_t(buffer.size()) ? size_t(size) : buffer.size();
        if (!ReadAt(from, buffer.data(), piece, at) || !WriteAll(to, buffer.data(), piece))
            return false;
        at += off_t(piece);
        size -= off_t(piece);
    }
    return true;
}

// Writes stub + zip into `out`, moving the archive's offsets by the stub's
// size so that the result is a well-formed archive, not one with extra bytes.
std::string AppendShifted(const std::string& stub, const std::string& zip, int out)
{
    const ScopedFd s(::open(stub.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!s.ok() || ::fstat(s.get(), &st) != 0 || !CopyRange(s.get(), out, 0, st.st_size))
        return "cannot copy the stub " + stub + ": " + std::strerror(errno);
    const off_t shift = st.st_size;

    const ScopedFd z(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    if (!z.ok())
        return std::strerror(errno);
    // We write no archive comment, so the end record is the last 22 bytes.
    struct stat zs;
    uint8_t end[22];
    if (::fstat(z.get(), &zs) != 0 || zs.st_size < 22 || !ReadAt(z.get(), end, 22, zs.st_size - 22) ||
        Get32(end) != 0x06054b50)
        return "the archive written is unreadable";
    const uint32_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    const bool zip64 = cdOffset == 0xFFFFFFFF || Get16(end + 10) == 0xFFFF ||
                       off_t(cdOffset) + cdSize + 22 != zs.st_size;
    if (zip64 || uint64_t(cdOffset) + cdSize + uint64_t(shift) >= 0xFFFFFFFF)
        return "the archive is too large to follow a self-extracting stub";

    std::vector<uint8_t> tail(cdSize + 22);
    if (!ReadAt(z.get(), tail.data(), cdSize, cdOffset))
        return "the archive written is unreadable";
    std::memcpy(tail.data() + cdSize, end, 22);
    for (size_t at = 0; at + 46 <= cdSize && Get32(&tail[at]) == 0x02014b50;) {
        Put32(&tail[at + 42], Get32(&tail[at + 42]) + uint32_t(shift)); // the entry's local header
        at += 46 + Get16(&tail[at + 28]) + Get16(&tail[at + 30]) + Get16(&tail[at + 32]);
    }
    Put32(&tail[cdSize + 16], cdOffset + uint32_t(shift)); // the central directory
    if (!CopyRange(z.get(), out, 0, cdOffset) || !WriteAll(out, tail.data(), tail.size()))
        return std::strerror(errno);
    return {};
}

// A unique empty file beside `target`, for writing the archive before it takes the target's place.
std::string TempBeside(const std::string& target, int& fd)
{
    std::string name = target + ".XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    return fd < 0 ? std::string() : name;
}

bool WriteSelfExtracting(const std::string& source, const std::string& member, const std::string& target,
                         const std::string& stub, const ArchiveProgress& onprogress, std::string& cause)
{
    int fd;
    const std::string zip = TempBeside(target, fd);
    if (zip.empty()) {
        cause = std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (!WriteZip(source, member, zip, onprogress, cause)) {
        ::unlink(zip.c_str());
        return false;
    }
    const std::string whole = TempBeside(target, fd);
    if (whole.empty()) {
        cause = std::strerror(errno);
        ::unlink(zip.c_str());
        return false;
    }
    cause = AppendShifted(stub, zip, fd);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (cause.empty() && ::fchmod(fd, 0666 & ~mask) != 0)
        cause = std::strerror(errno);
    if (::close(fd) != 0 && cause.empty())
        cause = std::strerror(errno);
    if (cause.empty() && ::rename(whole.c_str(), target.c_str()) != 0)
        cause = std::strerror(errno);
    if (!cause.empty())
        ::unlink(whole.c_str());
    ::unlink(zip.c_str());
    return cause.empty();
}

} // namespace

bool PackFile(const std::string& source, const std::string& member, const std::string& target,
              const ArchiveMessage& onmessage, const ArchiveProgress& onprogress)
{
    auto report = [&](const std::string& text) {
        if (onmessage)
            onmessage(text);
    };
    if (target.empty()) {
        report("Cannot pack " + source + ": no archive file name was given");
        return false;
    }
    if (const std::string problem = SourceProblem(source); !problem.empty()) {
        report(Failure(source, target, problem));
        return false;
    }
    if (SameFile(source, target)) {
        report(Failure(source, target, "the archive would replace the file being packed"));
        return false;
    }
    std::string stub;
    std::error_code ec;
    if (EndsWithExe(target) && !fs::exists(fs::symlink_status(target, ec))) {
        stub = FindStub();
        if (stub.empty())
            report(std::string("No self-extracting stub ") + kStubName + " was found; " + target +
                   " is written as a plain ZIP archive");
    }
    std::string cause;
    const bool ok = stub.empty() ? WriteZip(source, member, target, onprogress, cause)
                                 : WriteSelfExtracting(source, member, target, stub, onprogress, cause);
    if (!ok)
        report(Failure(source, target, cause));
    return ok;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

std::vector<uint8_t> ReadOnlyMember(const std::string& path, int64_t limit)
{
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (za == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PatchError(path + " is neither a patch stream (it does not begin with \"TPF0\") nor a readable ZIP archive: " +
                         cause);
    }
    struct Closer {
        zip_t* za;
        ~Closer() { zip_discard(za); }
    } closer{za};
    const zip_int64_t members = zip_get_num_entries(za, 0);
    if (members != 1)
        throw PatchError(path + " holds " + std::to_string(members) + " members; a patch archive holds exactly one");
    zip_file_t* file = zip_fopen_index(za, 0, 0);
    if (file == nullptr)
        throw PatchError("Cannot read the member of " + path + ": " + zip_strerror(za));
    // Grown by what is really inflated, never by the size the archive claims.
    std::vector<uint8_t> data;
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
        if (n < 0) {
            const std::string cause = zip_file_strerror(file);
            zip_fclose(file);
            throw PatchError("Cannot read the member of " + path + ": " + cause);
        }
        if (n == 0)
            break;
        if (int64_t(data.size()) + n > limit) {
            zip_fclose(file);
            throw PatchError("The member of " + path + " is larger than " + std::to_string(limit) + " bytes");
        }
        data.insert(data.end(), chunk.data(), chunk.data() + n);
    }
    zip_fclose(file);
    return data;
}

} // namespace quorvel
