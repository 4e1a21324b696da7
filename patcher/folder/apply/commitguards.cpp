/*
 * Runs the checks that can refuse an apply while the tree is still untouched. CheckBeforeAnyChange
 * is the entry: it checks the names, then files in use, then whether links can be made, and after
 * that goes through the steps once to check paths and add up the space and inodes needed. Folder
 * permissions and free room come last, from what that pass collected. The first failure throws, so
 * a user sees one problem at a time.
 */
#include "folder/apply/commitguards.h"

#include "folder/apply/worklock.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <cerrno>
#include <map>
#include <set>

namespace quorvel::apply {

void CheckNamesForThisSystem(const Manifest& m, const std::string& root)
{
    std::map<std::string, const std::string*> seen;
    for (const ManifestEntry& e : m.entries) {
        // Each part of the path is tested by itself. For "a/b" the parts are "a" and "b": find
        // gives npos for the last one, min turns that into the path's size, and `from` then passes
        // the end.
        for (std::size_t from = 0; from <= e.path.size();) {
            const std::size_t slash = std::min(e.path.find('/', from), e.path.size());
            if (const auto why = os::CannotName(e.path.substr(from, slash - from)))
                throw PatchError(Shown(Join(root, e.path)) + " cannot be made on this system: " + *why +
                                 "; nothing was changed");
            from = slash + 1;
        }
        // Paths that this system holds as one share a key, so the second emplace fails and `at`
        // leads to the earlier path for the message.
        const auto [at, added] = seen.emplace(os::NameKey(e.path), &e.path);
        if (!added)
            throw PatchError(Shown(Join(root, e.path)) + " and " + Shown(Join(root, *at->second)) +
                             " differ only in letter case, which this system does not tell apart; nothing was changed");
    }
}

void CheckNoneHeldOpen(const std::vector<Step>& steps, const std::string& root)
{
    for (const Step& s : steps) {
        // Only steps that displace an existing file or link matter here. New files, folders and
        // mode changes are passed over.
        if (!(s.existed && (s.kind == Step::File || s.kind == Step::Link)) &&
            !(s.kind == Step::Remove && s.removed != EntryKind::Folder))
            continue;
        const std::string full = Join(root, s.path);
        if (const auto holder = os::HeldOpenBy(full))
            throw PatchError(ErrorKind::Output, Shown(full) + " is in use by " + *holder +
                                                    ", so it cannot be replaced: close it and apply again; nothing was changed");
    }
}

void CheckBeforeAnyChange(const Manifest& m, const std::vector<Step>& steps, const std::string& root,
                          bool targetExists, const std::string& probe, bool inPlace)
{
    CheckNamesForThisSystem(m, root);
    // Without a target there is no file in place that a program could hold.
    if (targetExists)
        CheckNoneHeldOpen(steps, root);
    if (std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Link; }) &&
        !os::CanMakeLinksIn(probe))
        throw PatchError(ErrorKind::Output, "The patch makes symbolic links, and this system makes none in " + Shown(probe) +
                                                " (on Windows: turn on the developer mode, or apply as an administrator); "
                                                "nothing was changed");
    uint64_t needed = uint64_t(1) << 20, journal = 4096, inodes = 3;
    std::set<std::string> parents;
    for (const Step& s : steps) {
        const std::string full = Join(root, s.path);
        if (full.size() + 1 >= os::MaxPath())
            throw PatchError(ErrorKind::Output, Shown(full) + " would be longer than the system allows (" +
                                                    std::to_string(os::MaxPath()) + " bytes): apply into a shorter folder");
        // An estimate of the step's record: a path of 20 bytes with no target adds 104.
        journal += 2 * s.path.size() + s.target.size() + 64;
        // A removal never reaches through a link (a parent that is a file holds nothing to remove).
        for (std::size_t at = 0; s.kind == Step::Remove && (at = s.path.find('/', at)) != std::string::npos; ++at) {
            // For "a/b/c" this looks at "a" and "a/b" but not at the last part, so a link can
            // itself be removed. The walk ends at the first parent that is missing or no folder,
            // as nothing lies below it.
            os::Info st;
            const std::string folder = Join(root, s.path.substr(0, at));
            if (!os::InfoOf(folder, st) || !st.folder()) {
                if (st.link())
                    throw PatchError(Shown(folder) + " is a symbolic link: the patch does not reach through it");
                break;
            }
        }
        if (s.kind == Step::Link || (s.kind == Step::Folder && !s.existed)) {
            needed += 4096;
            ++inodes;
        }
        // Counted even when the file replaces one, because the new file is staged while the old
        // one still exists.
        if (s.kind == Step::File)
            ++inodes;
        // A mode change adds or removes no name, so its folder need not be writable. The set keeps
        // one entry per folder, with "" standing for the root.
        if (targetExists && s.kind != Step::Mode) {
            const std::size_t slash = s.path.rfind('/');
            parents.insert(slash == std::string::npos ? "" : s.path.substr(0, slash));
        }
    }
    for (const std::string& parent : parents) {
        const std::string folder = parent.empty() ? root : Join(root, parent);
        os::Info st;
        if (!os::InfoOf(folder, st) || !st.folder())
            continue; // made by the apply
        // errno is read for the message right after the call that set it; another system call in
        // between could change the reason shown.
        if (!os::MayWriteInto(folder))
            throw PatchError(ErrorKind::Output, CannotWriteInto(folder, errno));
    }
    // The staged files (replaced files are moved aside, not copied), the journal twice (it is replaced whole).
    for (const ManifestEntry& e : m.entries)
        if (e.kind == EntryKind::File && !(inPlace && e.source == Source::Keep))
            needed += uint64_t(e.size) + 4096;
    needed += 2 * journal;
    // If the free room cannot be told, the apply goes ahead without the space and inode checks.
    const auto room = os::RoomOn(probe);
    if (!room)
        return;
    // The need is rounded up and the free space down, so the message never shows two equal
    // numbers: 5.6 MiB needed with 5.2 free reads as 6 and 5.
    if (room->bytes < needed)
        throw PatchError(ErrorKind::Output, "Not enough free space for " + Shown(root) + ": the apply needs " +
                         std::to_string((needed + (1 << 20) - 1) >> 20) + " MiB, " + Shown(probe) + " has " +
                         std::to_string(room->bytes >> 20) + " MiB free");
    // `files` may be empty, and then inodes are not checked.
    if (room->files && *room->files < inodes)
        throw PatchError(ErrorKind::Output, "Not enough free inodes for " + Shown(root) + ": the apply makes " +
                         std::to_string(inodes) + " files, links and folders, " + Shown(probe) + " has room for " +
                         std::to_string(*room->files));
}

} // namespace quorvel::apply
