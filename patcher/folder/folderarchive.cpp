/*
 * Turns an opened zip into a checked folder patch: the constructor sorts the members by name,
 * decodes the manifest, then matches the two so that index_ maps each member number to its place
 * in the zip. MemberStream and StoredBytes rely on that table. ReadFolderFacts runs the whole path
 * once and hands the manifest on.
 */
#include "folder/folderarchive.h"

#include "base/digest.h"
#include "base/error.h"
#include "base/fileio.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace quorvel {

namespace {

constexpr uint64_t kMaxManifest = uint64_t(512) << 20;

} // namespace

FolderArchive::FolderArchive(const OpenedFile& file) : shown_(Shown(file.path()))
{
    std::string cause;
    zip_ = ZipReader::Open(file, false, cause);
    if (!zip_)
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, shown_) + ": " + cause);
    const int64_t count = zip_->Count();
    int64_t manifestAt = -1;
    std::map<int32_t, int64_t> members;
    for (int64_t i = 0; i < count; ++i) {
        const std::string n = zip_->Name(i);
        int member = -1, used = 0;
        // A data name is "data/" and six digits, 11 characters, as in data/000012 for member 12.
        // The digit test comes first because %6d alone would also take a sign or leading blanks. A
        // repeated number fails the emplace and, like a second manifest, falls through to the
        // throw.
        if (n == kManifestMember && manifestAt < 0) {
            manifestAt = i;
        } else if (n.size() == 11 && n.compare(0, 5, "data/") == 0 &&
                   std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   std::sscanf(n.c_str(), "data/%6d%n", &member, &used) == 1 && used == 11 &&
                   members.emplace(member, i).second) {
        } else {
            throw PatchError(ErrorKind::Damaged, shown_ + " is damaged: it holds a member no folder patch has, " + Shown(n));
        }
    }
    if (manifestAt < 0)
        throw PatchError(ErrorKind::Damaged, shown_ + " is not a folder patch: it has no manifest");
    std::string manifestText;
    {
        // The scope frees the raw bytes before decoding; the text itself stays, as id_ is its
        // digest.
        const std::vector<uint8_t> text = zip_->ReadWhole(manifestAt, kMaxManifest, shown_, "its manifest");
        manifestText.assign(text.begin(), text.end());
    }
    manifest_ = DecodeManifest(manifestText, shown_);
    // Digits alone cannot give a negative number, so the upper bound is enough here; the next loop
    // finds the gaps.
    for (const auto& [member, at] : members)
        if (member >= manifest_.members)
            throw PatchError(ErrorKind::Damaged, shown_ + " is damaged: it holds member " + std::to_string(member) +
                                                     " its manifest does not name");
    for (int32_t m = 0; m < manifest_.members; ++m) {
        const auto found = members.find(m);
        if (found == members.end())
            throw PatchError(ErrorKind::Damaged, shown_ + " is damaged: member " + MemberName(m) + " is missing");
        index_.push_back(found->second);
    }
    id_ = HexOf(DigestOf(reinterpret_cast<const uint8_t*>(manifestText.data()), manifestText.size()));
}

std::unique_ptr<ZipReader::Stream> FolderArchive::MemberStream(int32_t member, uint64_t limit)
{
    return std::make_unique<ZipReader::Stream>(*zip_, index_.at(std::size_t(member)), limit, shown_,
                                               "member " + MemberName(member));
}

uint64_t MemberLimit(const ManifestEntry& e)
{
    // A whole file inflates to exactly its size. For the rest, small files share one floor: below
    // kMaxFileSize the limit is twice that constant plus 1 MiB.
    if (e.source == Source::Whole)
        return uint64_t(e.size);
    return std::max<uint64_t>(uint64_t(e.size), uint64_t(kMaxFileSize)) * 2 + (1 << 20);
}

void FolderArchive::CheckMembers()
{
    // Entries of equal content can share a member; emplace keeps the first, so it is read once and
    // named by that path.
    std::map<int32_t, const ManifestEntry*> rebuilds;
    for (const ManifestEntry& e : manifest_.entries)
        if (e.kind == EntryKind::File && e.member >= 0)
            rebuilds.emplace(e.member, &e);
    for (const auto& [member, e] : rebuilds) {
        try {
            const auto stream = MemberStream(member, MemberLimit(*e));
            std::vector<uint8_t> piece(1 << 20);
            // The bytes are dropped; reading on to the end is what brings the CRC-32 check.
            while (stream->Read(piece.data(), piece.size()) > 0) {
            }
        } catch (const PatchError& failure) {
            throw PatchError(failure.kind(), std::string(failure.what()) + " (the member that rebuilds " +
                                                 Shown(e->path) + ")");
        }
    }
}

uint64_t FolderArchive::StoredBytes() const
{
    uint64_t total = 0;
    for (const int64_t at : index_)
        total += zip_->Stat(at).compressedSize;
    return total;
}


FolderFacts ReadFolderFacts(const OpenedFile& patchFile, bool checkMembers)
{
    FolderArchive patch(patchFile);
    // Must come before ReleaseManifest, which moves out the entries this walks.
    if (checkMembers)
        patch.CheckMembers();
    const std::string id = patch.id();
    const uint64_t stored = patch.StoredBytes();
    return {patch.ReleaseManifest(), id, stored};
}

} // namespace quorvel
