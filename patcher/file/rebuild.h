// One file's rebuild from its patch, of either kind: the patch read, the old
// file checked against it, the new bytes made and held to what the patch
// promises. The applies and the verifies of both kinds run over it.
#pragma once

#include "zip/archive.h"

#include <quorvel/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

class OpenedFile;

class FileRebuild {
public:
    using Sink = std::function<void(const uint8_t*, std::size_t)>;
    virtual ~FileRebuild() = default;
    // The new file's size as the patch promises it, when it does.
    virtual std::optional<uint64_t> Promised() const = 0;
    // Refuses an old file that is not the one the patch was made for (and
    // says so when it already is the new file).
    virtual void CheckOld() = 0;
    // The new bytes into `sink` in pieces of up to 256 KiB; throws when they
    // are not what the patch promises. Returns how many were made.
    virtual uint64_t Rebuild(const Sink& sink, const Progress& onprogress) = 0;
    // Lets go of the old file (Windows replaces no file that is mapped, and the old one may be the target).
    virtual void LetGoOfOld() {}
};

// The patch of each kind opened on `patchFile`, over the old file at `oldPath`.
std::unique_ptr<FileRebuild> OpenTpf0Rebuild(const std::string& oldPath, const OpenedFile& patchFile);
std::unique_ptr<FileRebuild> OpenDiffRebuild(const std::string& oldPath, const OpenedFile& patchFile);

// A folder patch's member of either kind (its first bytes say which), read
// through `read` (`memberSize` bytes as its entry claims; its size and CRC
// are checked by `read` at its end), rebuilt over the old bytes into `add`.
// A member made for other sizes than the manifest names is refused as
// damaged, `name` naming it.
using MemberRead = std::function<std::size_t(uint8_t* data, std::size_t size)>;
void RebuildMember(const MemberRead& read, uint64_t memberSize, const uint8_t* old, uint64_t oldSize,
                   uint64_t newSize, const std::string& name, const FileRebuild::Sink& add);

} // namespace quorvel
