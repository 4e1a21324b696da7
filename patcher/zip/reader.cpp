/*
 * Opens ZIP archives read-only through libzip, takes members out still packed, and does the
 * inflating and checking itself. An open is tried from the first byte and, when libzip sees no
 * archive there, again past a prefix worked out from the end record. ReadWhole inflates a member
 * in one go with libdeflate, while a Stream does so piece by piece with zlib; both pass the entry
 * through CheckedEntry first and compare size and CRC-32 with its claims. Looking up an entry and
 * opening, reading or closing a member hold the reader's lock, and a Stream must not outlive its
 * reader.
 */
#include "zip/reader.h"
#include "zip/crc32.h"
#include "base/littleendian.h"

#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace quorvel {

namespace {


std::string ZipOpenError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which may free the text.
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return cause;
}

// How many bytes stand before a ZIP archive that was put behind a stub by
// plain concatenation (its offsets not moved): the end record's central
// directory lies that far past where the record says. 0 when none is seen.
uint64_t PrefixLength(int fd)
{
    const auto info = fd >= 0 ? os::InfoOf(fd) : std::nullopt;
    if (!info || info->size < 22)
        return 0;
    // The end record is in the last 22 bytes plus a comment of at most 64 KiB.
    const uint64_t size = info->size, tail = std::min<uint64_t>(size, 22 + 0xFFFF);
    std::vector<uint8_t> bytes(tail);
    if (os::ReadAt(fd, bytes.data(), tail, size - tail) != int64_t(tail))
        return 0;
    // Searches backwards from the last place where a whole record fits. A signature counts only if
    // its comment length reaches exactly to the end of the file, so the same four bytes inside a
    // comment or member are passed over.
    for (size_t at = tail - 22 + 1; at-- > 0;) {
        const uint8_t* end = &bytes[at];
        if (Get32(end) != 0x06054b50 || at + 22 + Get16(end + 20) != tail)
            continue;
        // The directory should end where the end record begins. With a record at 1360 that gives
        // offset 300 and size 60, the directory claims to end at 360, so 1000 bytes stand in
        // front.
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
    // Only "not a ZIP archive" earns a second try; another error goes back to the caller as it is.
    if (za != nullptr || code != ZIP_ER_NOZIP)
        return za;
    const uint64_t prefix = PrefixLength(ScopedFd(os::OpenForReading(path)).get());
    if (prefix == 0)
        return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(path.c_str(), prefix, -1, &error);
    if (source != nullptr) {
        za = zip_open_from_source(source, ZIP_RDONLY | flags, &error);
        // libzip takes over the source only when the open succeeds; after a failure it is still
        // ours to free.
        if (za == nullptr)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return za;
}

// libzip's view of the file opened once, from `start` to its end: read at
// offsets of a descriptor of its own on that open file, never opened again.
struct FileAtOffsets {
    // The source owns this state: libzip's FREE command deletes it. `at` counts from `start`, not
    // from the beginning of the file.
    ScopedFd fd;
    uint64_t start = 0, length = 0, at = 0;
    zip_error_t error;
};

// Answers libzip's commands for one source. Failures are left in the state's error, which libzip
// fetches with ZIP_SOURCE_ERROR.
zip_int64_t ReadFileAtOffsets(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& f = *static_cast<FileAtOffsets*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        f.at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Cut to what is left, and to 0 when the position is at or past the end, so the
        // subtraction cannot wrap. With length 1000 and position 990, a request for 64 becomes 10;
        // a result of 0 tells libzip that the source has ended.
        const std::size_t wanted = std::size_t(std::min<uint64_t>(length, f.length - std::min(f.at, f.length)));
        std::size_t got = 0;
        if (!ReadFullAt(f.fd.get(), data, wanted, f.start + f.at, got)) {
            zip_error_set(&f.error, ZIP_ER_READ, errno);
            return -1;
        }
        f.at += got;
        return zip_int64_t(got);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = f.length;
        st->comp_size = f.length;
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&f.error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&f.error);
        delete &f;
        return 0;
    case ZIP_SOURCE_SEEK: {
        // libzip works out the target from the current position and the length, and refuses one
        // outside the source with the error set.
        const zip_int64_t to = zip_source_seek_compute_offset(f.at, f.length, data, length, &f.error);
        if (to < 0)
            return -1;
        f.at = uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(f.at);
    case ZIP_SOURCE_SUPPORTS:
        // Seek and tell must be among these, since libzip finds the directory from the end of the
        // source. The list ends at -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&f.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_t* OpenAtOffset(const OpenedFile& file, uint64_t start, int flags, int& code)
{
    // A start past the end of the file gives an empty view rather than a wrapped length.
    auto* state = new FileAtOffsets{ScopedFd(file.Duplicate()), start, file.size() - std::min(start, file.size()), 0, {}};
    zip_error_init(&state->error);
    if (!state->fd.ok()) {
        zip_error_fini(&state->error);
        delete state;
        code = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(ReadFileAtOffsets, state, &error);
    zip_t* za = nullptr;
    if (source == nullptr) {
        // Without a source no FREE command will come, so the state is released by hand here.
        zip_error_fini(&state->error);
        delete state;
    } else if ((za = zip_open_from_source(source, ZIP_RDONLY | flags, &error)) == nullptr) {
        zip_source_free(source); // frees the state too
    }
    // Read out before zip_error_fini clears it; the caller decides by this code whether to look
    // for a prefix.
    code = za == nullptr ? zip_error_code_zip(&error) : 0;
    zip_error_fini(&error);
    return za;
}

// The same on a file opened once.
zip_t* OpenForReading(const OpenedFile& file, int flags, int& code)
{
    zip_t* za = OpenAtOffset(file, 0, flags, code);
    if (za != nullptr || code != ZIP_ER_NOZIP)
        return za;
    const uint64_t prefix = PrefixLength(file.fd());
    // With no prefix found, `code` still says ZIP_ER_NOZIP from the first try.
    return prefix == 0 ? nullptr : OpenAtOffset(file, prefix, flags, code);
}

} // namespace

std::unique_ptr<ZipReader> ZipReader::Open(const OpenedFile& file, bool checkConsistency, std::string& cause)
{
    int code = 0;
    zip_t* za = OpenForReading(file, checkConsistency ? ZIP_CHECKCONS : 0, code);
    if (za == nullptr) {
        cause = ZipOpenError(code);
        return nullptr;
    }
    // The size is that of the whole file, any stub included, so it is an upper bound for a
    // member's packed size and not the archive's exact length.
    return std::unique_ptr<ZipReader>(new ZipReader(za, file.size()));
}

std::unique_ptr<ZipReader> ZipReader::Open(const std::string& path, bool checkConsistency, std::string& cause)
{
    int code = 0;
    zip_t* za = OpenForReading(path, checkConsistency ? ZIP_CHECKCONS : 0, code);
    if (za == nullptr) {
        cause = ZipOpenError(code);
        return nullptr;
    }
    const auto info = os::InfoFollowing(path);
    const uint64_t size = info ? info->size : 0;
    return std::unique_ptr<ZipReader>(new ZipReader(za, size));
}

// Discarding closes the archive without writing anything back.
ZipReader::~ZipReader() { zip_discard(static_cast<zip_t*>(zip_)); }

int64_t ZipReader::Count() const { return zip_get_num_entries(static_cast<zip_t*>(zip_), 0); }

std::string ZipReader::Name(int64_t member) const
{
    // The raw flag gives the name's bytes as the archive holds them, with no conversion of
    // character set. A member without a name, or an index out of range, yields an empty string.
    const char* name = zip_get_name(static_cast<zip_t*>(zip_), zip_uint64_t(member), ZIP_FL_ENC_RAW);
    return name != nullptr ? name : "";
}

ZipReader::Entry ZipReader::Stat(int64_t member) const
{
    zip_stat_t st;
    Entry e;
    // A libzip handle is not made for use by several threads at once, so they take turns here.
    std::lock_guard<std::mutex> hold(lock_);
    if (zip_stat_index(static_cast<zip_t*>(zip_), zip_uint64_t(member), 0, &st) != 0)
        return e;
    e.size = st.size;
    e.compressedSize = st.comp_size;
    e.crc = st.crc;
    e.deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
    e.stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
    // All four fields must be known before the entry can be relied on; CheckedEntry refuses it
    // otherwise.
    e.complete = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) &&
                 (st.valid & ZIP_STAT_COMP_METHOD);
    return e;
}

// The caller sizes `out` to the packed length, which must be filled exactly. The bytes come
// without inflating, and libzip checks no CRC-32 on this path, so that is left to the caller.
bool ZipReader::ReadCompressed(int64_t member, std::vector<uint8_t>& out) const
{
    auto* za = static_cast<zip_t*>(zip_);
    std::lock_guard<std::mutex> hold(lock_);
    zip_file_t* file = zip_fopen_index(za, zip_uint64_t(member), ZIP_FL_COMPRESSED);
    if (file == nullptr)
        return false;
    std::size_t got = 0;
    zip_int64_t n = 0;
    // One zip_fread may return less than asked for. An end or an error stops the loop and shows up
    // as a short count.
    while (got < out.size() && (n = zip_fread(file, out.data() + got, out.size() - got)) > 0)
        got += std::size_t(n);
    zip_fclose(file);
    return got == out.size();
}

namespace {

// The checks of a member's entry before any of its bytes are read.
ZipReader::Entry CheckedEntry(const ZipReader& zip, int64_t member, uint64_t limit, const std::string& shown,
                              const std::string& what)
{
    const ZipReader::Entry e = zip.Stat(member);
    if (!e.complete)
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " cannot be read");
    if (e.size > limit)
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " claims " + std::to_string(e.size) +
                                                 " bytes, more than the " + std::to_string(limit) + " it may hold");
    // Bounding the packed size by the file's keeps a false claim from driving the allocation in
    // ReadWhole, and keeps the multiplication below small.
    if (e.compressedSize > zip.ArchiveSize() || (!e.deflated && !e.stored))
        throw PatchError(ErrorKind::Damaged,
                         shown + " is damaged: " + what + " is neither deflated nor stored within the archive");
    // Deflate grows data at most 1032-fold: a claim past that is a lie, refused before memory is taken.
    const uint64_t most = e.stored ? e.compressedSize : e.compressedSize * 1032 + 1024;
    // For 100 packed bytes, a deflated member may claim up to 104224 (100 * 1032 + 1024), a stored
    // one up to 100.
    if (e.size > most)
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " claims " + std::to_string(e.size) +
                                                 " bytes, more than its " + std::to_string(e.compressedSize) +
                                                 " stored bytes can hold");
    return e;
}

} // namespace

std::vector<uint8_t> ZipReader::ReadWhole(int64_t member, uint64_t limit, const std::string& shown,
                                          const std::string& what) const
{
    const Entry e = CheckedEntry(*this, member, limit, shown, what);
    std::vector<uint8_t> raw(std::size_t(e.compressedSize));
    if (!ReadCompressed(member, raw))
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " is cut short");
    if (e.stored) {
        // CheckedEntry lets a stored member claim fewer bytes than it has, so equality is tested
        // here.
        if (raw.size() != e.size || Crc32(0, raw.data(), raw.size()) != e.crc)
            throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " does not match its CRC-32");
        return raw;
    }
    std::vector<uint8_t> out(std::size_t(e.size));
    std::size_t made = 0;
    if (InflateChecked(raw, out, e.crc, made) != Inflated::Exactly)
        throw PatchError(ErrorKind::Damaged, shown + " is damaged: " + what + " does not inflate to the " +
                                                 std::to_string(e.size) + " bytes and CRC-32 its entry claims");
    return out;
}

// CheckedEntry reads both strings before they are moved from. Members are initialised in the order
// of their declaration, so entry_ has to be declared ahead of shown_ and what_.
ZipReader::Stream::Stream(const ZipReader& zip, int64_t member, uint64_t limit, std::string shown, std::string what)
    : zip_(zip), entry_(CheckedEntry(zip, member, limit, shown, what)), shown_(std::move(shown)), what_(std::move(what))
{
    {
        std::lock_guard<std::mutex> hold(zip.lock_);
        file_ = zip_fopen_index(static_cast<zip_t*>(zip.zip_), zip_uint64_t(member), ZIP_FL_COMPRESSED);
    }
    if (file_ == nullptr)
        Fail("cannot be read");
    if (entry_.deflated) {
        auto* z = new z_stream{};
        // Negative window bits select raw deflate, as ZIP members hold it, with no zlib header or
        // trailer.
        if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
            delete z;
            throw std::bad_alloc();
        }
        inflater_ = z;
    }
}

ZipReader::Stream::~Stream()
{
    if (inflater_ != nullptr) {
        inflateEnd(static_cast<z_stream*>(inflater_));
        delete static_cast<z_stream*>(inflater_);
    }
    if (file_ != nullptr) {
        // Closing goes through the shared handle too, which is why the reader must still exist.
        std::lock_guard<std::mutex> hold(zip_.lock_);
        zip_fclose(static_cast<zip_file_t*>(file_));
    }
}

void ZipReader::Stream::Fail(const std::string& why) const
{
    throw PatchError(ErrorKind::Damaged, shown_ + " is damaged: " + what_ + " " + why);
}

// The next piece of stored bytes, within the member's compressed size.
bool ZipReader::Stream::Fill()
{
    constexpr uint64_t kPiece = 1 << 20;
    // Never more than the entry has left: a member of 2.5 MiB comes as 1, 1 and 0.5 MiB, then
    // false. As taken_ cannot pass the packed size, the subtraction does not wrap.
    const uint64_t want = std::min(kPiece, entry_.compressedSize - taken_);
    if (want == 0)
        return false;
    in_.resize(std::size_t(want));
    std::size_t got = 0;
    {
        // Held only while reading, so that streams of one archive can inflate side by side.
        std::lock_guard<std::mutex> hold(zip_.lock_);
        zip_int64_t n = 0;
        while (got < in_.size() &&
               (n = zip_fread(static_cast<zip_file_t*>(file_), in_.data() + got, in_.size() - got)) > 0)
            got += std::size_t(n);
    }
    if (got != in_.size())
        Fail("is cut short");
    taken_ += got;
    return true;
}

// Returns as soon as it has some bytes, often fewer than `size`. The total size and the CRC-32 are
// judged only by the call that finds the end, so a caller must read until 0 before relying on the
// data.
std::size_t ZipReader::Stream::Read(uint8_t* data, std::size_t size)
{
    if (ended_ || size == 0)
        return 0;
    std::size_t out = 0;
    if (inflater_ == nullptr) {
        // Stored: the bytes as they are, taken piece by piece.
        if (taken_ == made_ && !Fill()) {
            out = 0;
        } else {
            // What is taken but not yet handed out is the tail of in_. With 1000 bytes in it and
            // 300 handed out, 700 remain and the copy starts at 300.
            const std::size_t have = std::size_t(taken_ - made_);
            out = std::min(size, have);
            std::memcpy(data, in_.data() + (in_.size() - have), out);
        }
    } else {
        auto* z = static_cast<z_stream*>(inflater_);
        z->next_out = data;
        // zlib counts in uInt, so one call is capped at 1 GiB.
        z->avail_out = uInt(std::min<std::size_t>(size, 1u << 30));
        // Runs until inflate yields at least one byte, the stream ends or the input is used up; a
        // piece of input may yield none.
        while (z->avail_out == uInt(std::min<std::size_t>(size, 1u << 30))) {
            if (z->avail_in == 0) {
                if (!Fill())
                    break;
                z->next_in = in_.data();
                z->avail_in = uInt(in_.size());
            }
            const int r = inflate(z, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                break;
            // Z_BUF_ERROR only means that no progress was possible yet; the next turn fetches more
            // input.
            if (r != Z_OK && r != Z_BUF_ERROR)
                Fail("is not a readable deflate stream");
        }
        out = std::min<std::size_t>(size, 1u << 30) - z->avail_out;
    }
    made_ += out;
    // Tested on every call, so an overlong member is stopped early instead of at its end.
    if (made_ > entry_.size)
        Fail("holds more than the " + std::to_string(entry_.size) + " bytes its entry claims");
    crc_ = Crc32(crc_, data, out);
    if (out > 0)
        return out;
    ended_ = true;
    if (made_ != entry_.size)
        Fail("ends after " + std::to_string(made_) + " of the " + std::to_string(entry_.size) +
             " bytes its entry claims");
    if (crc_ != entry_.crc)
        Fail("does not match its CRC-32");
    return 0;
}

// `out` must already have the claimed size: it is both the room given to libdeflate and the length
// expected.
Inflated InflateChecked(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, uint32_t crc, std::size_t& made)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr)
        throw std::bad_alloc();
    std::size_t in = 0;
    made = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress_ex(d, packed.data(), packed.size(), out.data(), out.size(), &in, &made);
    libdeflate_free_decompressor(d);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return Inflated::MoreThanClaimed;
    // Since `made` is passed in, libdeflate reports a short result as success with a smaller
    // count, hence the comparison.
    if (r == LIBDEFLATE_SHORT_OUTPUT || (r == LIBDEFLATE_SUCCESS && made != out.size()))
        return Inflated::ShortOfClaimed;
    if (r != LIBDEFLATE_SUCCESS)
        return Inflated::Damaged;
    // Reached only when the length is exact, so the checksum covers inflated bytes alone.
    if (Crc32(0, out.data(), out.size()) != crc)
        return Inflated::WrongCrc;
    return Inflated::Exactly;
}

} // namespace quorvel
