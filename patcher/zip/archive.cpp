#include "zip/archive.h"
#include "zip/crc32.h"
#include "base/littleendian.h"

#include "base/interruption.h"

#include "zip/deflater.h"
#include "zip/reader.h"
#include "zip/zipwriter.h"
#include "base/fileio.h"
#include "base/error.h"
#include "base/platform.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace quorvel {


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
std::optional<FileBuffer> TrustedStub(const std::string& path)
{
    const ScopedFd fd(os::OpenForReading(path, os::kNoFollow | os::kNoBlock));
    if (!fd.ok())
        return std::nullopt;
    const auto st = os::InfoOf(fd.get());
    const auto folder = os::InfoFollowing(FolderOf(path));
    if (!st || !folder)
        return std::nullopt;
    const auto ours = [](uint32_t owner) { return owner == os::UserId() || owner == 0; };
    const uint32_t othersWrite = os::kGroupWrite | os::kOthersWrite;
    if (!st->file() || !ours(st->owner) || (st->mode & othersWrite) || !ours(folder->owner) ||
        (folder->mode & othersWrite) || st->size > uint64_t(kMaxFileSize))
        return std::nullopt;
    FileBuffer stub;
    stub.size = int32_t(st->size);
    stub.data.reset(static_cast<uint8_t*>(std::malloc(size_t(stub.size) + 1)));
    size_t got = 0;
    if (!stub.data || !ReadFull(fd.get(), stub.data.get(), size_t(stub.size), got) || got != size_t(stub.size))
        return std::nullopt;
    return stub;
}

// The stub is looked for in the current directory, then beside the program.
std::optional<std::pair<std::string, FileBuffer>> FindStub()
{
    std::vector<std::string> places{kStubName};
    if (const auto program = os::ReadLink("/proc/self/exe"))
        places.push_back(JoinPath(FolderOf(*program), kStubName));
    for (const std::string& place : places)
        if (auto stub = TrustedStub(place))
            return std::pair{place, std::move(*stub)};
    return std::nullopt;
}

// True for a name that is UTF-8 beyond ASCII: its entry says so (bit 11), so
// that unzip shows it as written. Other names go as they are.
bool Utf8Beyond(const std::string& name)
{
    bool beyond = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > name.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(name[i + k]) >> 6) != 2)
                return false;
        beyond = beyond || length > 1;
        i += length;
    }
    return beyond;
}

// Writes the archive of `member`, whose packed bytes are in `packedFd`, into
// `outFd` where it stands (after a stub), through the one ZIP writer; its entry is the one
// libzip gave this archive before (Unix, format 6.3, the file's time), so
// that the bytes stay the same. Returns the archive's size.
uint64_t WriteZip(const ArchiveMember& member, int packedFd, const DeflateResult& result, int outFd)
{
    uint64_t written = 0;
    ZipWriter zip([&](const uint8_t* data, std::size_t size) {
        if (!WriteAll(outFd, data, size))
            throw PatchError(ErrorKind::Output, ErrnoText(errno));
        written += size;
    });
    ZipMember m;
    m.name = member.name;
    m.method = member.stored ? 0 : 8;
    m.crc = result.crc;
    m.size = result.size;
    m.compressedSize = result.compressedSize;
    m.madeBy = 0x0300 | 63;
    m.needed = member.stored ? 10 : 20;
    m.flags = Utf8Beyond(member.name) ? 0x0800 : 0;
    DosTimeOf(member.mtime, m.time, m.date);
    m.attributes = static_cast<uint32_t>(member.mode) << 16;
    if (member.digests) {
        const Bytes field = EncodeDigests(*member.digests);
        m.centralExtra = {uint8_t(kDigestFieldId), uint8_t(kDigestFieldId >> 8), uint8_t(field.size()),
                          uint8_t(field.size() >> 8)};
        m.centralExtra.insert(m.centralExtra.end(), field.begin(), field.end());
    }
    zip.Begin(m);
    if (!CopyRange(packedFd, 0, result.compressedSize, [&](const uint8_t* data, std::size_t size) { zip.Data(data, size); }))
        throw PatchError(ErrorKind::Input, ErrnoText(errno != 0 ? errno : EIO));
    zip.Finish();
    return written;
}


} // namespace

void MoveOffsetsPastStub(int fd, uint64_t shift, uint64_t size)
{
    // We write no archive comment, so the end record is the last 22 bytes.
    uint8_t end[22];
    if (size < 22 || os::ReadAt(fd, end, 22, shift + size - 22) != 22 || Get32(end) != 0x06054b50)
        throw PatchError("the archive written is unreadable");
    const uint32_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    const bool zip64 = cdOffset == 0xFFFFFFFF || Get16(end + 10) == 0xFFFF || uint64_t(cdOffset) + cdSize + 22 != size;
    if (zip64 || uint64_t(cdOffset) + cdSize + shift >= 0xFFFFFFFF)
        throw PatchError("the archive is too large to follow a self-extracting stub");
    Bytes cd(cdSize);
    if (os::ReadAt(fd, cd.data(), cdSize, shift + cdOffset) != int64_t(cdSize))
        throw PatchError(ErrnoText(errno));
    for (size_t at = 0; at + 46 <= cd.size() && Get32(&cd[at]) == 0x02014b50;) {
        Put32(&cd[at + 42], Get32(&cd[at + 42]) + uint32_t(shift)); // the entry's local header
        at += 46 + Get16(&cd[at + 28]) + Get16(&cd[at + 30]) + Get16(&cd[at + 32]);
    }
    Put32(end + 16, cdOffset + uint32_t(shift)); // the central directory
    if (os::WriteAt(fd, cd.data(), cd.size(), shift + cdOffset) != int64_t(cd.size()) ||
        os::WriteAt(fd, end, 22, shift + size - 22) != 22)
        throw PatchError(ErrnoText(errno));
}

void WriteArchive(const ArchiveMember& member, const std::string& target, const std::string& shown,
                  const std::string& refusal, const ArchiveMessage& onmessage, const Progress& onprogress)
{
    std::optional<std::pair<std::string, FileBuffer>> stub;
    if (EndsWithExe(target) && !os::InfoOf(target)) {
        stub = FindStub();
        if (onmessage)
            onmessage(stub ? "The self-extracting stub " + Shown(RealPathOrNear(stub->first)) +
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
        InterruptionPoint("packing", 0);
        DeflateResult result;
        if (!os::SeekTo(member.fd, 0))
            throw PatchError(ErrnoText(errno));
        const auto sink = [&](const uint8_t* data, size_t size) { return WriteAll(deflated.get(), data, size); };
        if (member.stored) {
            // Packed already: its bytes go in as they are, with their CRC-32.
            std::vector<uint8_t> piece(1 << 20);
            for (;;) {
                std::size_t got = 0;
                if (!ReadFull(member.fd, piece.data(), piece.size(), got))
                    throw PatchError(ErrnoText(errno));
                result.crc = Crc32(result.crc, piece.data(), got);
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
        const uint64_t size = WriteZip(member, member.stored ? member.fd : deflated.get(), result, out.fd());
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


namespace {

// The name of an archive's only member, "" when it holds another number or is no archive.
template <typename File>
std::string OnlyMember(const File& file)
{
    std::string cause;
    const auto zip = ZipReader::Open(file, false, cause);
    return zip && zip->Count() == 1 ? zip->Name(0) : "";
}

// A ZIP archive's first bytes, whatever follows them.
bool BeginsAsZip(const std::string& path)
{
    const ScopedFd fd(os::OpenForReading(path, os::kNoBlock));
    uint8_t head[4] = {};
    std::size_t got = 0;
    return fd.ok() && ReadFull(fd.get(), head, 4, got) && got == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

} // namespace

namespace {

bool NamesTheStream(const std::string& name)
{
    const std::string stream = kStreamMember;
    return name.size() == stream.size() && std::equal(name.begin(), name.end(), stream.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

bool IsTpf0Archive(const std::string& path) { return NamesTheStream(OnlyMember(path)); }
bool IsTpf0Archive(const OpenedFile& file) { return NamesTheStream(OnlyMember(file)); }

bool IsDiffArchive(const std::string& path) { return OnlyMember(path) == kDiffArchiveMember; }

PatchContent ContentOf(const OpenedFile& file)
{
    std::string cause;
    const auto zip = ZipReader::Open(file, false, cause);
    if (!zip)
        return PatchContent::Tpf0;
    const int64_t count = zip->Count();
    for (int64_t i = 0; i < count; ++i)
        if (zip->Name(i) == kManifestMember)
            return PatchContent::Folder;
    return count == 1 && zip->Name(0) == kDiffArchiveMember ? PatchContent::Diff : PatchContent::Tpf0;
}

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
    if (!zip_ && BeginsAsZip(path))
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is incomplete: it begins as a ZIP archive, but its end "
                                                           "is missing (a download cut short?): download it again");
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
    stored_ = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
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
// A damaged archive's refusal, saying what to do: it cannot be mended here.
std::string ArchiveReader::Damaged(const std::string& cause) const
{
    return Shown(path_) + " is damaged: " + cause + "; get the patch again (download or copy it anew)";
}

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
        throw PatchError(ErrorKind::Damaged, Damaged("its member holds more than the " + std::to_string(size_) +
                                                     " bytes its entry claims"));
    case Inflated::ShortOfClaimed:
        throw PatchError(ErrorKind::Damaged, Damaged("its member ends after " + std::to_string(out) + " of the " +
                                                     std::to_string(size_) + " bytes its entry claims"));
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
        throw PatchError(ErrorKind::Damaged, Damaged("its member holds more than the " + std::to_string(size_) +
                                                     " bytes its entry claims"));
    if (!atEnd && n == 0)
        throw PatchError(ErrorKind::Damaged, Damaged("its member ends after " + std::to_string(read_) + " of the " +
                                                     std::to_string(size_) + " bytes its entry claims"));
    read_ += uint64_t(n);
    return size_t(n);
}

} // namespace quorvel
