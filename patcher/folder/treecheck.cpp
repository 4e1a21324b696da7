// A folder held against what a folder patch gives: checked without the old
// folder (after an in-place apply), or verified against the old folder.
#include "folder/folderapply.h"

#include "folder/folderarchive.h"
#include "folder/oldtree.h"
#include "file/rebuilt.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <quorvel/types.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace quorvel {

namespace {

// Which of the folder's files are one file under two names, against the
// hard links the patch gives; `gives` is how the message says the patch.
std::optional<std::string> HardLinkDifference(const Manifest& m, const std::string& folder, const std::string& gives)
{
    std::map<std::pair<dev_t, ino_t>, const std::string*> firstName;
    for (const ManifestEntry& e : m.entries) {
        if (e.kind != EntryKind::File)
            continue;
        os::Info st;
        if (!os::InfoOf(Join(folder, e.path), st))
            continue; // said by the entry's own check
        const std::string& first = *firstName.emplace(std::pair{st.device, st.inode}, &e.path).first->second;
        const std::string& expected = e.linkedTo.empty() ? e.path : e.linkedTo;
        if (first == expected)
            continue;
        if (!e.linkedTo.empty())
            return Shown(Join(folder, e.path)) + " is not a hard link of " + Shown(e.linkedTo) + ", as " + gives;
        return Shown(Join(folder, e.path)) + " is a hard link of " + Shown(first) + ", and " + gives +
               " a file of its own";
    }
    return std::nullopt;
}

// Walks `root` into the folders the patch names; `other` hears each entry it
// does not name (with whether it is a pipe, a socket or a device) and ends
// the walk by returning false.
void ForEachUnnamed(const std::string& root, const std::set<std::string>& named,
                    const std::function<bool(const std::string& path, bool special)>& other)
{
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        const std::string rel = stack.back();
        stack.pop_back();
        const auto names = os::NamesIn(rel.empty() ? root : Join(root, rel));
        if (!names)
            continue;
        for (const std::string& name : *names) {
            const std::string path = rel.empty() ? name : rel + "/" + name;
            os::Info st;
            const bool there = os::InfoOf(Join(root, path), st);
            const bool special = there && !st.folder() && !st.file() && !st.link();
            const bool ours = named.count(path) != 0;
            if (!ours && !other(path, special))
                return;
            if (ours && there && st.folder())
                stack.push_back(path);
        }
    }
}

} // namespace

std::optional<std::string> CheckFolderAgainst(const OpenedFile& patchFile, const std::string& folder,
                                              const Progress& onprogress, std::size_t* ownEntries)
{
    FolderArchive patch(patchFile);
    return CheckTreeAgainst(patch.manifest(), folder, onprogress, ownEntries);
}

std::optional<std::string> CheckTreeAgainst(const Manifest& m, const std::string& folder, const Progress& onprogress,
                                            std::size_t* ownEntries)
{
    if (!IsFolderPath(folder))
        return Shown(folder) + " is not a folder";
    std::set<std::string> named;
    std::size_t done = 0;
    for (const ManifestEntry& e : m.entries) {
        named.insert(e.path);
        const std::string at = Join(folder, e.path);
        CheckInside(folder, e.path);
        os::Info st;
        if (!os::InfoOf(at, st))
            return Shown(at) + " is missing: the patch gives it";
        if (e.kind == EntryKind::Folder && !st.folder())
            return Shown(at) + " is not a folder: the patch gives a folder";
        if (e.kind == EntryKind::Link) {
            if (!st.link() || os::ReadLink(at) != e.target)
                return Shown(at) + " is not the link the patch gives (to " + Shown(e.target) + ")";
            continue;
        }
        if (e.kind == EntryKind::File) {
            if (!st.file())
                return Shown(at) + " is not a regular file: the patch gives one";
            int64_t size = 0;
            const Digest digest = DigestOfFile(at, size);
            if (size != e.size || digest != e.digest)
                return Shown(at) + " is not the file the patch gives: it has " + std::to_string(size) +
                       " bytes and XXH3-128 " + HexOf(digest) + ", the patch gives " + std::to_string(e.size) +
                       " bytes and " + HexOf(e.digest);
        }
        if ((st.mode & 07777) != e.mode) {
            char text[64];
            std::snprintf(text, sizeof text, " has permissions %03o, the patch gives %03o", unsigned(st.mode & 07777),
                          e.mode);
            return Shown(at) + text;
        }
        if (onprogress)
            onprogress(double(++done) / double(m.entries.size()));
    }
    if (auto links = HardLinkDifference(m, folder, "the patch gives"))
        return links;
    if (ownEntries != nullptr) {
        // The user's own entries, counted: those the patch names are checked above.
        std::size_t own = 0;
        ForEachUnnamed(folder, named, [&](const std::string&, bool) {
            ++own;
            return true;
        });
        *ownEntries = own;
    }
    return std::nullopt;
}

std::optional<std::string> VerifyFolderPatch(const std::string& oldDir, const std::string& newDir,
                                             const OpenedFile& patchFile, const Progress& onprogress)
{
    FolderArchive patch(patchFile);
    const Manifest& m = patch.manifest();
    const std::string oldRoot = AbsoluteOrSelf(oldDir);
    if (!IsFolderPath(oldRoot))
        throw PatchError(ErrorKind::WrongOld, Shown(oldDir) + " is not a folder: the patch needs the folder it was made from");
    if (!IsFolderPath(newDir))
        return Shown(newDir) + " is not a folder";
    // Old files first, as apply checks them: a refusal, not a difference.
    CheckOldFiles(m, oldRoot);
    std::set<std::string> named;
    std::size_t done = 0;
    for (const ManifestEntry& e : m.entries) {
        named.insert(e.path);
        const std::string at = Join(newDir, e.path);
        os::Info st;
        if (!os::InfoOf(at, st))
            return Shown(at) + " is missing: applying the patch gives it";
        if (e.kind == EntryKind::Folder) {
            if (!st.folder())
                return Shown(at) + " is not a folder: applying the patch gives a folder";
        } else if (e.kind == EntryKind::Link) {
            if (!st.link() || os::ReadLink(at) != e.target)
                return Shown(at) + " is not the link applying the patch gives (to " + Shown(e.target) + ")";
            continue;
        } else {
            if (!st.file())
                return Shown(at) + " is not a regular file: applying the patch gives one";
            // Compared piece by piece as it is rebuilt: the file may be larger than memory.
            ScopedFd have(os::OpenForReading(at, os::kNoFollow));
            if (!have.ok())
                throw PatchError(ErrorKind::Input, "Cannot read " + Shown(at) + ": " + ErrnoText(errno));
            ComparedFile compared(have.get(), at);
            Produce(e, oldRoot, patch, [&](const uint8_t* data, std::size_t size) { compared.Add(data, size); });
            if (const auto difference = compared.Difference(uint64_t(st.size), uint64_t(e.size)))
                return *difference;
        }
        if ((st.mode & 07777) != e.mode) {
            char text[64];
            std::snprintf(text, sizeof text, " has permissions %03o, applying the patch gives %03o",
                          unsigned(st.mode & 07777), e.mode);
            return Shown(at) + text;
        }
        if (onprogress)
            onprogress(double(++done) / double(m.entries.size()));
    }
    if (auto links = HardLinkDifference(m, newDir, "applying the patch gives"))
        return links;
    // Nothing beyond what the patch gives; pipes, sockets and devices are
    // never carried (make leaves them out, saying so).
    std::optional<std::string> beyond;
    ForEachUnnamed(newDir, named, [&](const std::string& path, bool special) {
        if (!special)
            beyond = Shown(Join(newDir, path)) + " is not in what applying the patch gives";
        return special;
    });
    if (beyond)
        return beyond;
    return std::nullopt;
}

} // namespace quorvel
