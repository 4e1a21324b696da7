#include "zip/archive.h"

#include "zip/deflater.h"
#include "zip/reader.h"
#include "base/fileio.h"
#include "base/error.h"

#include <libdeflate.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

bool EndsWithExe(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".exe";
}

// A stub is taken only from a place no other user controls: a regular file
// (not a link) of ours or root's, that no one else may write, in a folder
// that no one else may write. Anything else is passed over as if absent.
std::optional<FileBuffer> TrustedStub(const fs::path& path)
{
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, folder;
    const std::string parent = FolderOf(path.string());
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || ::stat(parent.c_str(), &folder) != 0)
        return std::nullopt;
    const auto ours = [](uid_t owner) { return owner == ::geteuid() || owner == 0; };
    const mode_t othersWrite = S_IWGRP | S_IWOTH;
    if (!S_ISREG(st.st_mode) || !ours(st.st_uid) || (st.st_mode & othersWrite) || !ours(folder.st_uid) ||
        (folder.st_mode & othersWrite) || st.st_size > kMaxFileSize)
        return std::nullopt;
    FileBuffer stub;
    stub.size = int32_t(st.st_size);
    stub.data.reset(static_cast<uint8_t*>(std::malloc(size_t(stub.size) + 1)));
    size_t got = 0;
    if (!stub.data || !ReadFull(fd.get(), stub.data.get(), size_t(stub.size), got) || got != size_t(stub.size))
        return std::nullopt;
    return stub;
}

// The stub is looked for in the current directory, then beside the program.
std::optional<std::pair<std::string, FileBuffer>> FindStub()
{
    std::vector<fs::path> places{kStubName};
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        places.push_back(program.parent_path() / kStubName);
    for (const fs::path& place : places)
        if (auto stub = TrustedStub(place))
            return std::pair{place.string(), std::move(*stub)};
    return std::nullopt;
}

// A member whose deflated bytes are already made, in a scratch file: libzip
// copies them as they are, since they are in the method the entry asks for.
struct Deflated {
    int fd;
    DeflateResult result;
    time_t mtime;
    zip_int32_t method = ZIP_CM_DEFLATE;
    uint64_t at = 0;
    zip_error_t error;
};

zip_int64_t DeflatedSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* d = static_cast<Deflated*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        d->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = size_t(std::min<uint64_t>(length, d->result.compressedSize - d->at));
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(d->fd, static_cast<uint8_t*>(data) + got, n - got, off_t(d->at + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                zip_error_set(&d->error, ZIP_ER_READ, r < 0 ? errno : EIO);
                return -1;
            }
            got += size_t(r);
        }
        d->at += n;
        return zip_int64_t(n);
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
        st->comp_method = d->method;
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

// Where libzip writes the archive: straight into the file that will take the
// target's place, from `base` on (after a stub), so that no copy of the
// archive is held in memory and no file of libzip's own lies beside the target.
struct Output {
    int fd;
    uint64_t base;
    uint64_t at = 0, end = 0;
    int writeError = 0; // errno of a failed write
    zip_error_t error;
};

zip_int64_t OutputSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* o = static_cast<Output*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_READ: // the archive starts empty
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_SEEK:
        return zip_source_seek_compute_offset(0, 0, data, length, &o->error) < 0 ? -1 : 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = 0;
        st->valid = ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
        o->at = o->end = 0;
        return 0;
    case ZIP_SOURCE_WRITE: {
        const auto* p = static_cast<const uint8_t*>(data);
        for (zip_uint64_t done = 0; done < length;) {
            const ssize_t n = ::pwrite(o->fd, p + done, size_t(length - done), off_t(o->base + o->at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                o->writeError = n < 0 ? errno : ENOSPC;
                zip_error_set(&o->error, ZIP_ER_WRITE, o->writeError);
                return -1;
            }
            done += zip_uint64_t(n);
        }
        o->at += length;
        o->end = std::max(o->end, o->at);
        return zip_int64_t(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(o->at, o->end, data, length, &o->error);
        if (to < 0)
            return -1;
        o->at = uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(o->at);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&o->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_REMOVE, -1);
    default:
        zip_error_set(&o->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Writes the archive of `member`, whose deflated bytes are in `deflatedFd`,
// into `outFd` from `base` on. Returns the archive's size.
uint64_t WriteZip(const ArchiveMember& member, int deflatedFd, const DeflateResult& result, int outFd, uint64_t base)
{
    Output output{outFd, base, 0, 0, 0, {}};
    zip_error_init(&output.error);
    struct Finish {
        Output& o;
        ~Finish() { zip_error_fini(&o.error); }
    } finish{output};
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_function_create(OutputSource, &output, &error);
    if (target == nullptr)
        throw std::bad_alloc();
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        zip_source_free(target);
        const std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PatchError(cause);
    }
    Deflated state{deflatedFd, result, member.mtime, member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0, {}};
    zip_error_init(&state.error);
    auto fail = [&] {
        const std::string cause = output.writeError != 0 ? ErrnoText(output.writeError) : zip_strerror(za);
        zip_discard(za);
        zip_error_fini(&state.error);
        throw PatchError(cause);
    };
    zip_source_t* src = zip_source_function(za, DeflatedSource, &state);
    if (src == nullptr)
        fail();
    const zip_int64_t index = zip_file_add(za, member.name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(src);
        fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, member.stored ? 0 : 9) != 0)
        fail();
    if (member.mode != 0 &&
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(member.mode) << 16) != 0)
        fail();
    if (member.digests) {
        const Bytes field = EncodeDigests(*member.digests);
        if (zip_file_extra_field_set(za, i, kDigestFieldId, ZIP_EXTRA_FIELD_NEW, field.data(),
                                     static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL) != 0)
            fail();
    }
    if (zip_close(za) != 0)
        fail();
    zip_error_fini(&state.error);
    return output.end;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The archive of `size` bytes at `shift` in `fd` follows a stub: its offsets
// are moved by the stub's size, so that the whole is a well-formed archive,
// not one with extra bytes. Only the central directory and the end record
// are read and rewritten.
void MoveOffsetsPastStub(int fd, uint64_t shift, uint64_t size)
{
    // We write no archive comment, so the end record is the last 22 bytes.
    uint8_t end[22];
    if (size < 22 || ::pread(fd, end, 22, off_t(shift + size - 22)) != 22 || Get32(end) != 0x06054b50)
        throw PatchError("the archive written is unreadable");
    const uint32_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    const bool zip64 = cdOffset == 0xFFFFFFFF || Get16(end + 10) == 0xFFFF || uint64_t(cdOffset) + cdSize + 22 != size;
    if (zip64 || uint64_t(cdOffset) + cdSize + shift >= 0xFFFFFFFF)
        throw PatchError("the archive is too large to follow a self-extracting stub");
    Bytes cd(cdSize);
    if (::pread(fd, cd.data(), cdSize, off_t(shift + cdOffset)) != ssize_t(cdSize))
        throw PatchError(ErrnoText(errno));
    for (size_t at = 0; at + 46 <= cd.size() && Get32(&cd[at]) == 0x02014b50;) {
        Put32(&cd[at + 42], Get32(&cd[at + 42]) + uint32_t(shift)); // the entry's local header
        at += 46 + Get16(&cd[at + 28]) + Get16(&cd[at + 30]) + Get16(&cd[at + 32]);
    }
    Put32(end + 16, cdOffset + uint32_t(shift)); // the central directory
    if (::pwrite(fd, cd.data(), cd.size(), off_t(shift + cdOffset)) != ssize_t(cd.size()) ||
        ::pwrite(fd, end, 22, off_t(shift + size - 22)) != 22)
        throw PatchError(ErrnoText(errno));
}

} // namespace

void WriteArchive(const ArchiveMember& member, const std::string& target, const std::string& shown,
                  const std::string& refusal, const ArchiveMessage& onmessage, const Progress& onprogress)
{
    std::optional<std::pair<std::string, FileBuffer>> stub;
    struct stat st;
    if (EndsWithExe(target) && ::lstat(target.c_str(), &st) != 0) {
        stub = FindStub();
        if (onmessage)
            onmessage(stub ? "The self-extracting stub " + Shown(fs::absolute(stub->first).lexically_normal().string()) +
                                 " is put in front of " + shown
                           : std::string("No self-extracting stub ") + kStubName + " was found; " + shown +
                                 " is written as a plain ZIP archive");
    }
    // Made before the work, so that a folder that takes no file is said at once.
    ReplacingFile out(target, shown);
    try {
        // The member is deflated into an unnamed file beside the target, and
        // the archive written from there: memory holds neither whole.
        const ScopedFd deflated(OpenUnnamedFile(FolderOf(target)));
        if (!deflated.ok())
            throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, shown) + ": " + ErrnoText(errno));
        DeflateResult result;
        if (::lseek(member.fd, 0, SEEK_SET) != 0)
            throw PatchError(ErrnoText(errno));
        const auto sink = [&](const uint8_t* data, size_t size) { return WriteAll(deflated.get(), data, size); };
        if (member.stored) {
            // Packed already: its bytes go in as they are, with their CRC-32.
            std::vector<uint8_t> piece(1 << 20);
            for (;;) {
                std::size_t got = 0;
                if (!ReadFull(member.fd, piece.data(), piece.size(), got))
                    throw PatchError(ErrnoText(errno));
                result.crc = libdeflate_crc32(result.crc, piece.data(), got);
                result.size += got;
                if (got < piece.size())
                    break;
            }
            result.compressedSize = result.size;
            if (onprogress)
                onprogress(1.0);
        } else {
            result = Deflate(member.fd, sink, onprogress, member.level);
        }
        const uint64_t shift = stub ? uint64_t(stub->second.size) : 0;
        if (stub && !WriteAll(out.fd(), stub->second.data.get(), size_t(stub->second.size)))
            throw PatchError(ErrnoText(errno));
        const uint64_t size = WriteZip(member, member.stored ? member.fd : deflated.get(), result, out.fd(), shift);
        if (stub)
            MoveOffsetsPastStub(out.fd(), shift, size);
    } catch (const std::bad_alloc&) {
        throw PatchError(ErrorKind::Output, refusal + ": " + kOutOfMemory);
    } catch (const PatchError& e) {
        const std::string text = e.what();
        throw PatchError(ErrorKind::Output, text.rfind("Cannot ", 0) == 0 ? text : refusal + ": " + text);
    }
    out.Commit(MaskedMode(0666));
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

namespace {

// The name of an archive's only member, "" when it holds another number or is no archive.
template <typename File>
std::string OnlyMember(const File& file)
{
    std::string cause;
    const auto zip = ZipReader::Open(file, false, cause);
    return zip && zip->Count() == 1 ? zip->Name(0) : "";
}

} // namespace

bool IsPatchArchive(const std::string& path)
{
    return ::strcasecmp(OnlyMember(path).c_str(), kStreamMember) == 0;
}

bool IsDiffArchive(const std::string& path) { return OnlyMember(path) == kDiffArchiveMember; }
bool IsDiffArchive(const OpenedFile& file) { return OnlyMember(file) == kDiffArchiveMember; }

ArchiveReader::ArchiveReader(const std::string& path, bool inflateWhole) : path_(path)
{
    std::string cause;
    zip_ = ZipReader::Open(path, true, cause);
    Open(inflateWhole, cause);
}

ArchiveReader::ArchiveReader(const OpenedFile& file, bool inflateWhole) : path_(file.path())
{
    std::string cause;
    zip_ = ZipReader::Open(file, true, cause);
    Open(inflateWhole, cause);
}

void ArchiveReader::Open(bool inflateWhole, const std::string& cause)
{
    const std::string& path = path_;
    if (!zip_)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is neither a patch stream (it does not begin with \"TPF0\") nor a readable ZIP "
                                       "archive: " +
                         cause);
    auto* za = static_cast<zip_t*>(zip_->handle());
    const int64_t members = zip_->Count();
    if (members != 1)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " holds " + std::to_string(members) +
                         " members; a patch archive holds exactly one");
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path) + ": " + zip_strerror(za));
    size_ = st.size;
    // A digest field that is there must be the one we write, whole and
    // readable: one that is not is never taken as "no digests".
    const zip_int16_t central = zip_file_extra_fields_count_by_id(za, 0, kDigestFieldId, ZIP_FL_CENTRAL);
    const zip_int16_t local = zip_file_extra_fields_count_by_id(za, 0, kDigestFieldId, ZIP_FL_LOCAL);
    std::string why;
    if (local > 0)
        why = "it stands in the member's local header, where no patch archive carries it";
    else if (central > 1)
        why = "the member carries " + std::to_string(central) + " of them";
    else if (central == 1) {
        zip_uint16_t length = 0;
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, 0, kDigestFieldId, 0, &length, ZIP_FL_CENTRAL);
        if (field == nullptr)
            why = zip_strerror(za);
        else
            digests_ = DecodeDigests(field, length, why);
    } else if (central < 0 || local < 0)
        why = zip_strerror(za);
    if (!why.empty())
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is refused: its digest field cannot be read (" + why + ")");
    if (inflateWhole && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
        InflateWhole(st.comp_size, st.crc))
        return;
    file_ = zip_fopen_index(za, 0, 0);
    if (file_ == nullptr)
        throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path) + ": " + zip_strerror(za));
}

// Patches whose member is at most a few times its compressed size (literal
// bytes, mostly) are inflated in one call by libdeflate, several times faster
// than piece by piece; a member claiming more is read in pieces, so that
// memory stays a small multiple of the archive's size either way.
bool ArchiveReader::InflateWhole(uint64_t compressedSize, uint32_t crc)
{
    constexpr uint64_t kRatio = 8;
    if (size_ > compressedSize * kRatio + (1 << 20) || size_ > uint64_t(kMaxFileSize) + (64 << 20))
        return false;
    std::vector<uint8_t> packed(compressedSize);
    if (!zip_->ReadCompressed(0, packed))
        throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path_) + ": it ends before its compressed size");
    whole_.resize(size_);
    std::size_t out = 0;
    switch (InflateChecked(packed, whole_, crc, out)) {
    case Inflated::Exactly:
        return true;
    case Inflated::MoreThanClaimed:
        throw PatchError(ErrorKind::Damaged, "The member of " + Shown(path_) + " holds more than the " +
                                                 std::to_string(size_) + " bytes its entry claims");
    case Inflated::ShortOfClaimed:
        throw PatchError(ErrorKind::Damaged, "The member of " + Shown(path_) + " ends after " + std::to_string(out) +
                                                 " of the " + std::to_string(size_) + " bytes its entry claims");
    case Inflated::Damaged:
        throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path_) + ": its compressed data is damaged");
    case Inflated::WrongCrc:
        break;
    }
    throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path_) + ": CRC error");
}

ArchiveReader::~ArchiveReader()
{
    if (file_ != nullptr)
        zip_fclose(static_cast<zip_file_t*>(file_));
}

size_t ArchiveReader::Read(uint8_t* data, size_t size)
{
    if (file_ == nullptr) {
        const size_t n = size_t(std::min<uint64_t>(size, size_ - read_));
        if (n > 0)
            std::memcpy(data, whole_.data() + read_, n);
        read_ += n;
        return n;
    }
    auto* file = static_cast<zip_file_t*>(file_);
    // One byte past the claim is asked for at the end: a member that holds
    // more than it claims is refused there, without inflating the rest.
    const uint64_t left = size_ - read_;
    uint8_t probe;
    const bool atEnd = left == 0;
    const zip_int64_t n = atEnd ? zip_fread(file, &probe, 1) : zip_fread(file, data, std::min<uint64_t>(size, left));
    if (n < 0)
        throw PatchError(ErrorKind::Damaged, "Cannot read the member of " + Shown(path_) + ": " + zip_file_strerror(file));
    if (atEnd && n > 0)
        throw PatchError(ErrorKind::Damaged, "The member of " + Shown(path_) + " holds more than the " + std::to_string(size_) +
                         " bytes its entry claims");
    if (!atEnd && n == 0)
        throw PatchError(ErrorKind::Damaged, "The member of " + Shown(path_) + " ends after " + std::to_string(read_) + " of the " +
                         std::to_string(size_) + " bytes its entry claims");
    read_ += uint64_t(n);
    return size_t(n);
}

} // namespace quorvel
