#include "trust/patchtrust.h"

#include "base/digest.h"
#include "folder/folderapply.h"
#include "base/error.h"
#include "stream/patchstream.h"
#include "trust/signature.h"

#include <ctime>
#include <filesystem>

namespace quorvel {

namespace {

// A name as the comment shows it: one line, no tabs, bounded.
std::string CommentName(const std::string& path)
{
    std::string name = Shown(std::filesystem::path(path).filename().string());
    for (char& c : name)
        if (c == '\t')
            c = ' ';
    return name.size() > 255 ? name.substr(0, 255) : name;
}

} // namespace

std::string TrustedCommentFor(const std::string& patchFile, const std::string& oldName, const std::string& newName)
{
    if (IsFolderPatch(patchFile)) {
        const FolderFacts facts = ReadFolderFacts(patchFile);
        int64_t files = 0, bytes = 0;
        for (const ManifestEntry& e : facts.manifest.entries)
            if (e.kind == EntryKind::File)
                ++files, bytes += e.size;
        return "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\tfile:" +
               CommentName(patchFile) + "\thashed\told:" + CommentName(oldName) + "\tnew:" + CommentName(newName) +
               "\tnew-files:" + std::to_string(files) + "\tnew-size:" + std::to_string(bytes) +
               "\tmanifest-xxh3:" + facts.manifestDigest;
    }
    PatchReader patch(patchFile, false);
    std::string comment = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                          "\tfile:" + CommentName(patchFile) + "\thashed";
    comment += "\told:" + CommentName(oldName) + "\tnew:" + CommentName(newName);
    if (const auto& digests = patch.Digests())
        comment += "\told-size:" + std::to_string(digests->oldSize) + "\told-xxh3:" + HexOf(digests->old) +
                   "\tnew-size:" + std::to_string(digests->newSize) + "\tnew-xxh3:" + HexOf(digests->neu);
    return comment;
}

std::string CheckedSigner(const std::string& patchFile, const std::vector<std::string>& keyFiles)
{
    if (keyFiles.empty())
        return {};
    std::vector<PublicKey> keys;
    for (const std::string& file : keyFiles)
        keys.push_back(LoadPublicKey(file));
    const SignatureFacts facts = CheckSignature(patchFile, keys);
    // Stock minisign's comments say nothing of the files; ours are held to what they say.
    if (const auto manifest = CommentField(facts.trustedComment, "manifest-xxh3")) {
        if (!IsFolderPatch(patchFile) || *manifest != ReadFolderFacts(patchFile).manifestDigest)
            throw PatchError(ErrorKind::Untrusted, Shown(SignatureName(patchFile)) + " was signed for another patch: its trusted comment "
                             "names a folder manifest of XXH3-128 " + *manifest + ", which " + Shown(patchFile) +
                             " does not carry");
        return facts.keyId;
    }
    const auto oldSize = CommentField(facts.trustedComment, "old-size");
    const auto oldDigest = CommentField(facts.trustedComment, "old-xxh3");
    const auto newSize = CommentField(facts.trustedComment, "new-size");
    const auto newDigest = CommentField(facts.trustedComment, "new-xxh3");
    if (!oldSize && !oldDigest && !newSize && !newDigest)
        return facts.keyId;
    PatchReader patch(patchFile, false);
    const auto& digests = patch.Digests();
    const auto said = [](const std::optional<std::string>& field) { return field ? *field : std::string("nothing"); };
    if (!digests || said(oldSize) != std::to_string(digests->oldSize) || said(oldDigest) != HexOf(digests->old) ||
        said(newSize) != std::to_string(digests->newSize) || said(newDigest) != HexOf(digests->neu))
        throw PatchError(ErrorKind::Untrusted, Shown(SignatureName(patchFile)) + " was signed for another patch: its trusted comment names "
                         "an old file of " + said(oldSize) + " bytes (XXH3-128 " + said(oldDigest) +
                         ") and a new file of " + said(newSize) + " bytes (XXH3-128 " + said(newDigest) +
                         "), which is not what " + Shown(patchFile) + " carries");
    return facts.keyId;
}

} // namespace quorvel
