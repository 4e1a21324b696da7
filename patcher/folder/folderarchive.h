// A folder patch as its appliers read it: the archive opened once, its
// manifest read and checked against the members it holds, and each data
// member read whole within the size the manifest gives it.
#pragma once

#include "folder/manifest.h"
#include "zip/reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;

class FolderArchive {
public:
    // Throws PatchError: the archive cannot be opened, holds no manifest, or
    // holds members its manifest does not name (or lacks one it names).
    explicit FolderArchive(const OpenedFile& file);

    const Manifest& manifest() const { return manifest_; }
    // The manifest moved out, for a reader done with the archive.
    Manifest ReleaseManifest() { return std::move(manifest_); }
    const std::string& id() const { return id_; } // the manifest's XXH3-128
    const std::string& shown() const { return shown_; }

    // A data member, read in pieces (a member of any size), inflated and
    // checked against its CRC-32 at its end; callable from the apply's
    // workers side by side.
    std::unique_ptr<ZipReader::Stream> MemberStream(int32_t member, uint64_t limit);
    uint64_t StoredBytes() const; // of the data members
    // Reads every data member once, in pieces, and checks it against its
    // CRC-32 and the size its manifest entry allows, one at a time; a damaged
    // one throws, named with the file it rebuilds.
    void CheckMembers();

private:
    std::string shown_;
    std::unique_ptr<ZipReader> zip_;
    std::string id_;
    Manifest manifest_;
    std::vector<int64_t> index_;
};


// The most a patch member may claim for a file of `size` bytes made from an
// old one: a stream's records and literal bytes, at most twice the file.
uint64_t MemberLimit(const ManifestEntry& e);

// What a folder patch does, for info.
struct FolderFacts {
    Manifest manifest;
    std::string manifestDigest; // XXH3-128 of the manifest as stored, in hex
    uint64_t dataBytes = 0;     // of the members, as stored
};
// With `checkMembers`, every data member is read and checked too (see FolderArchive::CheckMembers).
FolderFacts ReadFolderFacts(const OpenedFile& patchFile, bool checkMembers = false);

} // namespace quorvel
