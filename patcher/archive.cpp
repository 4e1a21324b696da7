#include "archive.h"

#include "deflater.h"
#include "fileio.h"
#include "patcher_error.h"

#include <libdeflate.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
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

// A member whose deflated bytes are already made: libzip copies them as they
// are, since they are in the method the entry asks for.
struct Deflated {
    const Bytes& data;
    DeflateResult result;
    time_t mtime;
    size_t at = 0;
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
        const size_t n = std::min<size_t>(length, d->data.size() - d->at);
        std::memcpy(data, d->data.data() + d->at, n);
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

// The whole archive, built in memory by libzip so that no file of libzip's
// own lies beside the target while it is written.
Bytes BuildZip(const ArchiveMember& member, const Bytes& deflated, const DeflateResult& result)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr)
        throw std::bad_alloc();
    zip_source_keep(buffer);
    struct Release {
        zip_source_t* s;
        ~Release() { zip_source_free(s); }
    } release{buffer};
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        const std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PatchError(cause);
    }
    Deflated state{deflated, result, member.mtime, 0, {}};
    zip_error_init(&state.error);
    auto fail = [&] {
        const std::string cause = zip_strerror(za);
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
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0)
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

    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
        throw PatchError(zip_error_strerror(zip_source_error(buffer)));
    Bytes out(st.size);
    const zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    if (n != zip_int64_t(out.size()))
        throw PatchError("the archive built in memory cannot be read back");
    return out;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Puts the stub in front of the archive, moving the archive's offsets by the
// stub's size, so that the result is a well-formed archive, not one with extra bytes.
Bytes WithStub(const FileBuffer& stub, Bytes zip)
{
    const uint32_t shift = uint32_t(stub.size);
    // We write no archive comment, so the end record is the last 22 bytes.
    if (zip.size() < 22 || Get32(&zip[zip.size() - 22]) != 0x06054b50)
        throw PatchError("the archive written is unreadable");
    uint8_t* end = &zip[zip.size() - 22];
    const uint32_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    const bool zip64 = cdOffset == 0xFFFFFFFF || Get16(end + 10) == 0xFFFF || uint64_t(cdOffset) + cdSize + 22 != zip.size();
    if (zip64 || uint64_t(cdOffset) + cdSize + uint64_t(shift) >= 0xFFFFFFFF)
        throw PatchError("the archive is too large to follow a self-extracting stub");
    for (size_t at = cdOffset; at + 46 <= size_t(cdOffset) + cdSize && Get32(&zip[at]) == 0x02014b50;) {
        Put32(&zip[at + 42], Get32(&zip[at + 42]) + shift); // the entry's local header
        at += 46 + Get16(&zip[at + 28]) + Get16(&zip[at + 30]) + Get16(&zip[at + 32]);
    }
    Put32(end + 16, cdOffset + shift); // the central directory
    zip.insert(zip.begin(), stub.data.get(), stub.data.get() + stub.size);
    return zip;
}

std::string ZipOpenError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return cause;
}

// How many bytes stand before a ZIP archive that was put behind a stub by
// plain concatenation (its offsets not moved): the end record's central
// directory lies that far past where the record says. 0 when none is seen.
uint64_t PrefixLength(const std::string& path)
{
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_size < 22)
        return 0;
    // The end record is in the last 22 bytes plus a comment of at most 64 KiB.
    const uint64_t size = uint64_t(st.st_size), tail = std::min<uint64_t>(size, 22 + 0xFFFF);
    Bytes bytes(tail);
    if (::pread(fd.get(), bytes.data(), tail, off_t(size - tail)) != ssize_t(tail))
        return 0;
    for (size_t at = tail - 22 + 1; at-- > 0;) {
        const uint8_t* end = &bytes[at];
        if (Get32(end) != 0x06054b50 || at + 22 + Get16(end + 20) != tail)
            continue;
        const uint64_t record = size - tail + at, cdEnd = uint64_t(Get32(end + 16)) + Get32(end + 12);
        return record > cdEnd ? record - cdEnd : 0;
    }
    return 0;
}

// Opens an archive for reading, also one behind a concatenated stub, which
// unzip reads too.
zip_t* OpenForReading(const std::string& path, int flags, int& code)
{
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | flags, &code);
    if (za != nullptr || code != ZIP_ER_NOZIP)
        return za;
    const uint64_t prefix = PrefixLength(path);
    if (prefix == 0)
        return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(path.c_str(), prefix, -1, &error);
    if (source != nullptr) {
        za = zip_open_from_source(source, ZIP_RDONLY | flags, &error);
        if (za == nullptr)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return za;
}

} // namespace

void WriteArchive(const ArchiveMember& member, const std::string& target, const std::string& shown,
                  const std::string& refusal, const ArchiveMessage& onmessage, const ArchiveProgress& onprogress)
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
        Bytes archive;
        {
            Bytes deflated;
            DeflateResult result;
            if (::lseek(member.fd, 0, SEEK_SET) != 0)
                throw PatchError(ErrnoText(errno));
            if (const std::string cause = Deflate(member.fd, deflated, result, onprogress, member.level); !cause.empty())
                throw PatchError(cause);
            archive = BuildZip(member, deflated, result);
        }
        if (stub)
            archive = WithStub(stub->second, std::move(archive));
        if (!WriteAll(out.fd(), archive.data(), archive.size()))
            throw PatchError(ErrnoText(errno));
    } catch (const std::bad_alloc&) {
        throw PatchError(refusal + ": " + kOutOfMemory);
    } catch (const PatchError& e) {
        const std::string text = e.what();
        throw PatchError(text.rfind("Cannot ", 0) == 0 ? text : refusal + ": " + text);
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

bool IsZipArchive(const std::string& path)
{
    int code = 0;
    zip_t* za = OpenForReading(path, 0, code);
    if (za == nullptr)
        return false;
    zip_discard(za);
    return true;
}

ArchiveReader::ArchiveReader(const std::string& path, bool inflateWhole) : path_(path)
{
    int code = 0;
    zip_t* za = OpenForReading(path, ZIP_CHECKCONS, code);
    if (za == nullptr)
        throw PatchError(Shown(path) + " is neither a patch stream (it does not begin with \"TPF0\") nor a readable ZIP "
                                       "archive: " +
                         ZipOpenError(code));
    archive_ = za;
    const zip_int64_t members = zip_get_num_entries(za, 0);
    if (members != 1) {
        zip_discard(za);
        throw PatchError(Shown(path) + " holds " + std::to_string(members) +
                         " members; a patch archive holds exactly one");
    }
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        const std::string cause = zip_strerror(za);
        zip_discard(za);
        throw PatchError("Cannot read the member of " + Shown(path) + ": " + cause);
    }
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
    if (!why.empty()) {
        zip_discard(za);
        throw PatchError(Shown(path) + " is refused: its digest field cannot be read (" + why + ")");
    }
    try {
        if (inflateWhole && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
            InflateWhole(st.comp_size, st.crc))
            return;
    } catch (...) {
        zip_discard(za); // the destructor does not run for a constructor that throws
        throw;
    }
    file_ = zip_fopen_index(za, 0, 0);
    if (file_ == nullptr) {
        const std::string cause = zip_strerror(za);
        zip_discard(za);
        throw PatchError("Cannot read the member of " + Shown(path) + ": " + cause);
    }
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
    auto* za = static_cast<zip_t*>(archive_);
    zip_file_t* raw = zip_fopen_index(za, 0, ZIP_FL_COMPRESSED);
    if (raw == nullptr)
        return false;
    std::vector<uint8_t> packed(compressedSize);
    const zip_int64_t got = zip_fread(raw, packed.data(), packed.size());
    zip_fclose(raw);
    if (got != zip_int64_t(packed.size()))
        throw PatchError("Cannot read the member of " + Shown(path_) + ": it ends before its compressed size");
    whole_.resize(size_);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr)
        throw std::bad_alloc();
    size_t in = 0, out = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(d, packed.data(), packed.size(), whole_.data(),
                                                                 whole_.size(), &in, &out);
    libdeflate_free_decompressor(d);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        throw PatchError("The member of " + Shown(path_) + " holds more than the " + std::to_string(size_) +
                         " bytes its entry claims");
    if (r == LIBDEFLATE_SHORT_OUTPUT || (r == LIBDEFLATE_SUCCESS && out != size_))
        throw PatchError("The member of " + Shown(path_) + " ends after " + std::to_string(out) + " of the " +
                         std::to_string(size_) + " bytes its entry claims");
    if (r != LIBDEFLATE_SUCCESS)
        throw PatchError("Cannot read the member of " + Shown(path_) + ": its compressed data is damaged");
    if (libdeflate_crc32(0, whole_.data(), whole_.size()) != crc)
        throw PatchError("Cannot read the member of " + Shown(path_) + ": CRC error");
    return true;
}

ArchiveReader::~ArchiveReader()
{
    if (file_ != nullptr)
        zip_fclose(static_cast<zip_file_t*>(file_));
    zip_discard(static_cast<zip_t*>(archive_));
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
        throw PatchError("Cannot read the member of " + Shown(path_) + ": " + zip_file_strerror(file));
    if (atEnd && n > 0)
        throw PatchError("The member of " + Shown(path_) + " holds more than the " + std::to_string(size_) +
                         " bytes its entry claims");
    if (!atEnd && n == 0)
        throw PatchError("The member of " + Shown(path_) + " ends after " + std::to_string(read_) + " of the " +
                         std::to_string(size_) + " bytes its entry claims");
    read_ += uint64_t(n);
    return size_t(n);
}

} // namespace quorvel
