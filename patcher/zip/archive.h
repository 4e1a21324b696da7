// ZIP archives over libzip: writing a one-member archive (deflate, level 9,
// the member under its bare name) that replaces its target only once it is
// complete and on the disk, and reading the only member of one back within
// the size it claims.
#pragma once

#include <quorvel/types.h>

#include "zip/deflater.h"
#include "zip/reader.h"
#include "base/digest.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;


inline constexpr const char* kStubName = "ZipSFX.bin";
// The patch stream's name inside a patch archive, which appliers look for.
inline constexpr const char* kStreamMember = "Patch.$$$";

// A regular file's Unix type bits, as ZIP entries carry them beside the mode.
inline constexpr uint32_t kRegularFileType = 0100000;

// What goes into an archive: an open file, read from its start to its end.
struct ArchiveMember {
    int fd = -1;
    std::string name;
    time_t mtime = 0;
    uint32_t mode = 0;                     // Unix type and permission bits, kept in the entry as for any file packed
    std::optional<PatchDigests> digests;   // carried beside the member's bytes
    int level = kArchiveLevel;             // libdeflate's level for the member
    bool stored = false;                   // packed already: stored as it is (method 0)
};

// Writes `member` as the only member of a new archive at `target`, which the
// caller has resolved (ResolveTarget); `shown` names it in messages. A target
// named ".exe" that did not exist gets the self-extracting stub in front when
// one is found; `onmessage` hears when none is. Throws PatchError with the
// cause; a failure leaves what stood at the target.
// `refusal` starts the message of a failure that is not the target's own.
// The archive of `size` bytes at `shift` in `fd` follows a program (a
// self-extracting stub, a self-applying patch's applier): its offsets are
// moved by the program's size, so that the whole is a well-formed archive,
// not one with extra bytes. Only the central directory and the end record
// are read and rewritten. Throws PatchError (a ZIP64 archive among them).
void MoveOffsetsPastStub(int fd, uint64_t shift, uint64_t size);

void WriteArchive(const ArchiveMember& member, const std::string& target, const std::string& shown,
                  const std::string& refusal, const ArchiveMessage& onmessage, const Progress& onprogress);

// SameFile is base/fileio.h's.


// The member of a patch archive of the diff kind (docs/diff-format.md).
inline constexpr const char* kDiffArchiveMember = "Patch.qdf";
// True when `path` is a ZIP archive whose only member is a diff stream.
bool IsDiffArchive(const std::string& path);
// An archive whose only member is the TPF0 stream (its name in any case).
bool IsTpf0Archive(const std::string& path);
bool IsTpf0Archive(const OpenedFile& file);

// A folder patch's member that lists its entries.
inline constexpr const char* kManifestMember = "manifest";

// What a patch file holds, read once from its archive's member names: a
// folder patch (a manifest among its members), one file's patch of the diff
// kind (its only member), or else one of TPF0 (a member or a bare stream,
// which the stream's reader checks). Handed down as a value from there.
enum class PatchContent { Tpf0, Diff, Folder };
PatchContent ContentOf(const OpenedFile& file);

// The only member of a ZIP archive, read in pieces, never past the size that
// its entry claims. Every failure throws PatchError naming the archive.
class ArchiveReader {
public:
    // `inflateWhole`: a member may be inflated at once (see InflateWhole).
    ArchiveReader(const std::string& path, bool inflateWhole = true);
    // The same of a file opened once (see OpenedFile).
    ArchiveReader(const OpenedFile& file, bool inflateWhole = true);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    uint64_t Size() const { return size_; } // as the entry claims it
    bool Stored() const { return stored_; }   // kept as it is, not deflated
    const std::optional<PatchDigests>& Digests() const { return digests_; }
    // Up to `size` bytes of the member; 0 at its end. A member that inflates
    // past its claimed size, or short of it, is refused.
    size_t Read(uint8_t* data, size_t size);

private:
    void Open(bool inflateWhole, const std::string& cause);
    bool InflateWhole(uint64_t compressedSize, uint32_t crc);
    std::string Damaged(const std::string& cause) const;

    std::string path_;
    std::unique_ptr<ZipReader> zip_;
    void* file_ = nullptr;
    uint64_t size_ = 0, read_ = 0;
    bool stored_ = false;
    std::optional<PatchDigests> digests_;
    std::vector<uint8_t> whole_; // the member, when inflated at once
};

} // namespace quorvel
