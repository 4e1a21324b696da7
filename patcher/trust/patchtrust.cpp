/*
 * Builds the trusted comment that ties a signature to one patch, and checks a signed patch against
 * that comment. TrustedCommentFor writes tab-separated fields taken from the patch's own digests
 * or folder manifest; CheckSigner verifies the signature first and then compares those fields with
 * what the patch carries. The field names are shared between the two functions, so a change to one
 * side must be made to the other.
 */
#include "trust/patchtrust.h"

#include "base/digest.h"
#include "folder/folderarchive.h"
#include "base/error.h"
#include "base/fileio.h"
#include "stream/patchstream.h"
#include "zip/archive.h"
#include "trust/signature.h"

#include <ctime>

namespace quorvel {

namespace {

// A name as the comment shows it: one line, no tabs, bounded.
std::string CommentName(const std::string& path)
{
    // Tabs separate the comment's fields, so a tab kept in a file name could start a false field
    // such as "old-size:5", which CommentField would find.
    std::string name = Shown(FileNameOf(path));
    for (char& c : name)
        if (c == '\t')
            c = ' ';
    return name.size() > 255 ? name.substr(0, 255) : name;
}

// The digests a single file's patch carries: in its archive's digest field
// (the diff kind always), none in a bare stream.
std::optional<PatchDigests> DigestsOf(const OpenedFile& patch)
{
    // Both readers are made with whole inflation off, since only the digests are wanted.
    // PatchReader also reads the stream's header, so a patch damaged there throws here.
    if (ContentOf(patch) == PatchContent::Diff)
        return ArchiveReader(patch, false).Digests();
    return PatchReader(patch, false).Digests();
}

} // namespace

std::string TrustedCommentFor(const std::string& patchPath, const std::string& oldName, const std::string& newName)
{
    const OpenedFile patchFile(patchPath);
    if (ContentOf(patchFile) == PatchContent::Folder) {
        const FolderFacts facts = ReadFolderFacts(patchFile);
        int64_t files = 0, bytes = 0;
        // Entries of other kinds add to neither the count nor the size.
        for (const ManifestEntry& e : facts.manifest.entries)
            if (e.kind == EntryKind::File)
                ++files, bytes += e.size;
        return "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\tfile:" +
               CommentName(patchPath) + "\thashed\told:" + CommentName(oldName) + "\tnew:" + CommentName(newName) +
               "\tnew-files:" + std::to_string(files) + "\tnew-size:" + std::to_string(bytes) +
               "\tmanifest-xxh3:" + facts.manifestDigest;
    }
    const std::optional<PatchDigests> digests = DigestsOf(patchFile);
    std::string comment = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                          "\tfile:" + CommentName(patchPath) + "\thashed";
    comment += "\told:" + CommentName(oldName) + "\tnew:" + CommentName(newName);
    // Without digests the size and digest fields are left out, and CheckSigner then has nothing to
    // compare beyond the signature itself.
    if (digests)
        comment += "\told-size:" + std::to_string(digests->oldSize) + "\told-xxh3:" + HexOf(digests->old) +
                   "\tnew-size:" + std::to_string(digests->newSize) + "\tnew-xxh3:" + HexOf(digests->neu);
    return comment;
}

std::string CheckSigner(const OpenedFile& patch, const std::vector<std::string>& keyFiles)
{
    if (keyFiles.empty())
        return {};
    const std::string& patchFile = patch.path();
    std::vector<PublicKey> keys;
    // One key file that cannot be loaded refuses the whole check, even if another would have
    // matched.
    for (const std::string& file : keyFiles)
        keys.push_back(LoadPublicKey(file));
    // Comes before any field is read: the comment's words count only after its own signature has
    // been verified.
    const SignatureFacts facts = CheckSignature(patch, keys);
    // Stock minisign's comments say nothing of the files; ours are held to what they say.
    if (const auto manifest = CommentField(facts.trustedComment, "manifest-xxh3")) {
        // The kind is tested first, so the folder facts are read only from a folder patch.
        if (ContentOf(patch) != PatchContent::Folder || *manifest != ReadFolderFacts(patch).manifestDigest)
            throw PatchError(ErrorKind::Untrusted, Shown(SignatureFileOf(patchFile)) + " was signed for another patch: its trusted comment "
                             "names a folder manifest of XXH3-128 " + *manifest + ", which " + Shown(patchFile) +
                             " does not carry");
        return facts.keyId;
    }
    const auto oldSize = CommentField(facts.trustedComment, "old-size");
    const auto oldDigest = CommentField(facts.trustedComment, "old-xxh3");
    const auto newSize = CommentField(facts.trustedComment, "new-size");
    const auto newDigest = CommentField(facts.trustedComment, "new-xxh3");
    // One of the four fields is enough to require them all. With old-size alone, the others read
    // as "nothing", which equals no number or digest, and the patch is refused.
    if (!oldSize && !oldDigest && !newSize && !newDigest)
        return facts.keyId;
    const std::optional<PatchDigests> digests = DigestsOf(patch);
    const auto said = [](const std::optional<std::string>& field) { return field ? *field : std::string("nothing"); };
    // The missing digests are tested first because the comparisons after it dereference them.
    if (!digests || said(oldSize) != std::to_string(digests->oldSize) || said(oldDigest) != HexOf(digests->old) ||
        said(newSize) != std::to_string(digests->newSize) || said(newDigest) != HexOf(digests->neu))
        throw PatchError(ErrorKind::Untrusted, Shown(SignatureFileOf(patchFile)) + " was signed for another patch: its trusted comment names "
                         "an old file of " + said(oldSize) + " bytes (XXH3-128 " + said(oldDigest) +
                         ") and a new file of " + said(newSize) + " bytes (XXH3-128 " + said(newDigest) +
                         "), which is not what " + Shown(patchFile) + " carries");
    return facts.keyId;
}

} // namespace quorvel
