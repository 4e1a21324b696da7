#include "folder/folderapply.h"

#include "file/rebuilt.h"
#include "folder/folderarchive.h"
#include "folder/oldtree.h"
#include "folder/journal.h"
#include "folder/apply/changedfiles.h"
#include "folder/apply/commitguards.h"
#include "folder/apply/stage.h"
#include "folder/apply/steps.h"
#include "folder/apply/worklock.h"

#include "base/digest.h"
#include "file/diffpatch.h"
#include "base/fileio.h"
#include "folder/folderpatch.h"
#include "base/jobpool.h"
#include "base/error.h"
#include "base/platform.h"
#include "base/progress.h"
#include "stream/patchstream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

namespace quorvel {

using namespace apply;

namespace {

// The apply's progress: the checks before any change to 0.1, then the staging, then the commit.
constexpr ProgressStage kStaging{0.1, 0.9}, kCommitting{0.9, 1};

// chmod without following a link that stands, or was swapped in, at `path`;
// a folder's, only of a folder (a file swapped in there is never changed).
int ChmodNoFollow(const std::string& path, uint32_t mode, bool folder = false)
{
    const int error = os::SetModeOfName(path, folder, mode);
    return error == ELOOP ? ENOTSUP : error;
}

// The points where a kill must leave a journal that a re-run finishes or a
// rollback undoes.
void KillPoint(const char* stage, std::size_t count) { InterruptionPoint(stage, count); }

// A link's target, or nothing when the path is no link.
std::optional<std::string> LinkTarget(const std::string& path)
{
    return os::ReadLink(path);
}

void Rename(const std::string& from, const std::string& to)
{
    if (!os::Rename(from, to))
        throw PatchError(ErrorKind::Output, "Cannot move " + Shown(from) + " to " + Shown(to) + ": " + ErrnoText(errno));
}

// Every step done, in order; each is checked against what is there, so that a
// step done before a kill is not done twice.
//
// Run by root in another user's tree, what the apply puts there takes the
// owner of what it replaces, or of the folder it lands in: root's apply
// leaves no files the user cannot change. Owners are set on the staged entry
// (in the apply's own folder) or through a descriptor, never by a path
// another user could swap.
struct Owner {
    uint32_t uid, gid;
};
std::optional<Owner> OwnerFor(const std::string& at)
{
    if (!os::IsSuperUser())
        return std::nullopt;
    os::Info st;
    if (!os::InfoOf(at, st) && !os::InfoOf(FolderOf(at), st))
        return std::nullopt;
    if (st.owner == 0 && st.group == 0)
        return std::nullopt;
    return Owner{st.owner, st.group};
}

// `secondNames`: hard links of a first name; their inode gets its owner
// through the first name's step, or is the tree's own file, never changed.
void Commit(const std::string& root, const std::string& work, const Journal& j, const std::set<std::string>& secondNames,
            const Progress& onprogress)
{
    std::set<std::string> touched, removed;
    for (const Step& s : j.steps)
        if (s.kind == Step::Remove)
            removed.insert(s.path);
    for (std::size_t i = 0; i < j.steps.size(); ++i) {
        const Step& s = j.steps[i];
        const std::string at = Join(root, s.path);
        CheckInside(root, s.path, &removed);
        touched.insert(FolderOf(at));
        os::Info st;
        switch (s.kind) {
        case Step::Remove:
            if (!Exists(at, &st))
                break;
            // Something of another kind there is the new tree's entry, put in place before a kill.
            if ((s.removed == EntryKind::Folder) != st.folder() ||
                (s.removed == EntryKind::Link) != st.link())
                break;
            if (st.folder()) {
                if (!os::RemoveFolder(at) && errno != ENOTEMPTY && errno != EEXIST)
                    throw PatchError(ErrorKind::Output, "Cannot remove the folder " + Shown(at) + ": " + ErrnoText(errno));
            } else if (!Exists(Backup(work, i))) {
                Rename(at, Backup(work, i));
            }
            break;
        case Step::Folder:
            if (!Exists(at, &st)) {
                const std::optional<Owner> owner = OwnerFor(at);
                if (!os::MakeFolder(at, 0700))
                    throw PatchError(ErrorKind::Output, "Cannot make the folder " + Shown(at) + ": " + ErrnoText(errno));
                const ScopedFd made(os::OpenForReading(at, os::kFolderOnly | os::kNoFollow));
                if (owner && (!made.ok() || !os::SetOwner(made.get(), owner->uid, owner->gid)))
                    throw PatchError(ErrorKind::Output, "Cannot give the folder " + Shown(at) + " its owner: " + ErrnoText(errno));
            } else if (!st.folder()) {
                throw PatchError(Shown(at) + " is not a folder, and the new tree has a folder there");
            }
            break;
        case Step::Link:
        case Step::File: {
            const std::string staged = Staged(work, i);
            if (s.kind == Step::Link && !Exists(staged) && LinkTarget(at) != s.target) {
                if (!os::MakeLink(s.target, staged))
                    throw PatchError(ErrorKind::Output, "Cannot make the link " + Shown(at) + ": " + ErrnoText(errno));
            }
            if (!Exists(staged))
                break; // in place already
            if (const std::optional<Owner> owner = secondNames.count(s.path) == 0 ? OwnerFor(at) : std::nullopt)
                if (!os::SetOwnerOfName(staged, owner->uid, owner->gid))
                    throw PatchError(ErrorKind::Output, "Cannot give " + Shown(at) + " its owner: " + ErrnoText(errno));
            if (Exists(at, &st)) {
                if (st.folder())
                    throw PatchError(Shown(at) + " is a folder the patch does not manage; the new tree has a " +
                                     (s.kind == Step::Link ? "link" : "file") + " there");
                if (!Exists(Backup(work, i)))
                    Rename(at, Backup(work, i));
            }
            Rename(staged, at);
            break;
        }
        case Step::Mode:
            if (const int e = ChmodNoFollow(at, s.mode))
                throw PatchError(ErrorKind::Output, "Cannot set the permissions of " + Shown(at) + ": " + ErrnoText(e));
            break;
        }
        KillPoint("step", i + 1);
        if (onprogress)
            onprogress(double(i + 1) / double(j.steps.size()));
    }
    // Folder modes last, deepest first, so that a read-only folder is filled first.
    for (std::size_t i = j.steps.size(); i-- > 0;)
        if (j.steps[i].kind == Step::Folder)
            if (const int e = ChmodNoFollow(Join(root, j.steps[i].path), j.steps[i].mode, true))
                throw PatchError(ErrorKind::Output, "Cannot set the permissions of " + Shown(Join(root, j.steps[i].path)) + ": " +
                                 ErrnoText(e));
    for (const std::string& folder : touched)
        SyncFolder(folder);
    SyncFolder(root);
}

// What an apply did, in words, from the manifest it applied.
std::string ChangesOf(const Manifest& m)
{
    const ChangeCounts c = CountChanges(m);
    const auto count = [](int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(c.patched, "file patched", "files patched") + ", " + std::to_string(c.moved) + " moved or copied, " +
           std::to_string(c.whole) + " new or whole, " +
           count(int64_t(m.removals.size()), "entry removed", "entries removed") + ", " + std::to_string(c.kept) +
           " unchanged";
}

// Empty but for the apply's own work folder (made for its lock).
bool IsEmptyFolder(const std::string& path)
{
    const auto names = os::NamesIn(path);
    return names && std::all_of(names->begin(), names->end(), [](const std::string& n) { return n == kApplyFolder; });
}

// What the journal found in the work folder means: an ended apply or
// roll-back's is cleared (true when it was this patch's apply, done); an
// interrupted apply of this patch from this old folder is kept, to be
// finished; any other is refused with what to do.
bool TakeUpJournal(std::optional<Journal>& journal, const std::string& work, const std::string& newDir,
                   const std::string& patchId, const std::string& oldRoot)
{
    if (journal && journal->phase == Phase::RollingBack)
        throw PatchError(ErrorKind::Interrupted, Shown(work) + " holds a roll-back that was interrupted: finish it first (quorvel-cli "
                                       "rollback " + Shown(newDir) + ")");
    if (journal && (journal->phase == Phase::Done || journal->phase == Phase::RolledBack)) {
        // An apply or a roll-back that ended, killed while clearing its work folder.
        const bool thisOneDone = journal->phase == Phase::Done && journal->patchId == patchId;
        RemoveWork(work);
        journal.reset();
        return thisOneDone;
    }
    if (journal && journal->patchId != patchId)
        throw PatchError(ErrorKind::Interrupted, Shown(work) + " holds an interrupted apply of another patch: run that apply again, or roll "
                                       "it back (quorvel-cli rollback " + Shown(newDir) + ")");
    if (journal && journal->oldRoot != oldRoot)
        throw PatchError(ErrorKind::Interrupted, Shown(work) + " holds an interrupted apply from the old folder " + Shown(journal->oldRoot) +
                         ": run it again with that folder");
    return false;
}

// Every old file the patch reads, checked before any change; `inPlaceRoot`
// (in place) is the tree that may already be the new one.
void CheckOldTree(const Manifest& m, const std::string& oldRoot, const std::string& inPlaceRoot,
                  const std::string& shown, const std::string& newDir)
{
    try {
        CheckOldFiles(m, oldRoot);
    } catch (const PatchError& e) {
        if (e.kind() == ErrorKind::WrongOld && !inPlaceRoot.empty() && AlreadyNew(m, inPlaceRoot))
            throw PatchError(ErrorKind::UpToDate, Shown(newDir) + " already is the folder " + shown +
                                                      " makes: nothing was written");
        if (e.kind() != ErrorKind::WrongOld)
            throw;
        // The patch reads that file to make the new one: nothing can stand in for it.
        throw PatchError(ErrorKind::WrongOld, std::string(e.what()) +
                                                  "; nothing was changed. Put back the file this patch was made "
                                                  "for (from the old release) and apply again, or apply a patch "
                                                  "made from the folder as it is");
    }
}

// In place: every file the commit replaces unread or removes must be the
// one the patch was made from; what the check saw of each, for the check
// after staging.
std::vector<Seen> CheckNoneChanged(const Manifest& m, const std::string& root, const std::string& shown,
                                   const std::string& newDir)
{
    std::vector<Seen> seen = FilesReplacedUnread(m);
    const std::vector<std::string> changed = ChangedSinceMade(seen, root);
    if (!changed.empty())
        throw PatchError(ErrorKind::Changed,
                         "Cannot apply " + shown + " to " + Shown(newDir) + " in place: " +
                             std::to_string(changed.size()) +
                             (changed.size() == 1 ? " file that it replaces, removes or adds is not the one it was"
                                                  : " files that it replaces, removes or adds are not the ones it was") +
                             " made from (edited since, the user's own, or the folder holds another release): " +
                             NameList(changed) +
                             "; nothing was changed. Keep a copy of what you need and run the apply again "
                             "with --replace-changed, or apply into a new folder");
    return seen;
}

// What stands in the target where the new tree puts an entry: each path
// inside the target, no folder of another user written into, and a folder
// where the new tree has a file or a link only if the patch removes it.
void CheckTargetTree(const Manifest& m, const std::string& root, bool targetExists, bool inPlace)
{
    std::set<std::string> removedFolders, removedAny;
    if (inPlace)
        for (const Removal& r : m.removals) {
            removedAny.insert(r.path);
            if (r.kind == EntryKind::Folder)
                removedFolders.insert(r.path);
        }
    for (const ManifestEntry& e : m.entries) {
        CheckInside(root, e.path, &removedAny);
        os::Info here;
        if (!targetExists || !Exists(Join(root, e.path), &here))
            continue;
        if (e.kind == EntryKind::Folder && !here.folder() && !inPlace)
            throw PatchError(Shown(Join(root, e.path)) + " is not a folder, and the new tree has a folder there");
        // Another user's folder in the tree could take the user's new files and then swap them.
        if (e.kind == EntryKind::Folder && here.folder() && here.owner != os::UserId() &&
            here.owner != 0 && os::UserId() != 0)
            throw PatchError(Shown(Join(root, e.path)) + " belongs to another user (uid " +
                             std::to_string(here.owner) + "): the apply does not write into it");
        if (e.kind != EntryKind::Folder && here.folder() && removedFolders.count(e.path) == 0)
            throw PatchError(Shown(Join(root, e.path)) + " is a folder the patch does not manage; the new tree "
                                                          "has a " +
                             (e.kind == EntryKind::Link ? "link" : "file") + " there");
    }
}

// Every new file staged in the work folder, the old tree untouched; then
// nothing in place may have changed since the check. A failure or a stop
// leaves the target as it was.
void StageOrLeaveAsItWas(const Manifest& m, const Journal& journal, const std::string& oldRoot,
                         const std::string& rootNow, FolderArchive& patch, const std::vector<Seen>& seen,
                         const std::string& newDir, bool targetExists, const Progress& onprogress,
                         const ItemProgress& onitem)
{
    const std::string workNow = Join(rootNow, kApplyFolder);
    try {
        Stage(m, journal, oldRoot, workNow, patch, Within(onprogress, kStaging), onitem);
        // A file saved while the apply staged is as much the user's as one edited before.
        const std::vector<std::string> edited = ChangedSinceSeen(seen, rootNow);
        if (!edited.empty())
            throw PatchError(ErrorKind::Changed, "Cannot apply " + patch.shown() + " to " + Shown(newDir) +
                                                     " in place: " + NameList(edited) +
                                                     " changed while the apply ran; nothing was changed. Run "
                                                     "the apply again to check it anew");
        // Last while a stop still leaves the target as it was.
        if (onprogress)
            onprogress(kCommitting.from);
    } catch (...) {
        // Nothing of the tree was changed yet: the target is left as it was.
        RemoveWork(workNow);
        if (!targetExists)
            os::RemoveFolder(rootNow);
        throw;
    }
}

// The journal's steps done in the tree. A failure part-way leaves the
// journal, and the message says what to do with it; a stop from the
// progress callback leaves as it was thrown.
void CommitKeepingJournal(const Manifest& m, const std::string& rootNow, const std::string& workNow,
                          const Journal& journal, const std::string& newDir, const Progress& onprogress)
{
    bool stopped = false;
    const Progress committing = [&](double f) {
        if (!onprogress)
            return;
        stopped = true;
        onprogress(f);
        stopped = false;
    };
    try {
        std::set<std::string> secondNames;
        for (const ManifestEntry& e : m.entries)
            if (!e.linkedTo.empty())
                secondNames.insert(e.path);
        Commit(rootNow, workNow, journal, secondNames, committing);
    } catch (const PatchError& e) {
        if (stopped)
            throw;
        throw PatchError(ErrorKind::Interrupted,
                         std::string(e.what()) + "; the apply stopped part-way and its journal is kept in " +
                             Shown(workNow) + ": run the same apply again to finish it, or roll it back "
                                              "(quorvel-cli rollback " + Shown(newDir) + ")");
    }
}

// Where the apply writes, checked before anything is read from the trees.
struct Target {
    std::string oldRoot, root;
    bool exists = false, inPlace = false;
    os::Info st;
};

Target TargetOf(const std::string& oldDir, const std::string& newDir, const FolderArchive& patch,
                const std::string& patchPath)
{
    if (newDir.empty())
        throw PatchError(ErrorKind::Output, "Cannot write the new folder: no name was given");
    Target t;
    // A link that another user put where the new folder goes (a shared or
    // sticky folder) would send the user's new files where that user chose.
    if (os::InfoOf(newDir, t.st) && t.st.link() && t.st.owner != os::UserId() && t.st.owner != 0)
        throw PatchError(ErrorKind::Output, Shown(newDir) + " is a symbolic link of another user (uid " +
                                                std::to_string(t.st.owner) + "): the apply does not follow it");
    t.exists = os::InfoFollowing(newDir, t.st);
    if (t.exists && !t.st.folder())
        throw PatchError(Shown(newDir) + " is not a folder: a folder patch writes a folder");
    t.oldRoot = AbsoluteOrSelf(oldDir);
    if (!IsFolderPath(t.oldRoot))
        throw PatchError(ErrorKind::WrongOld, Shown(oldDir) + " is not a folder: the patch needs the folder it was made from");
    t.root = t.exists ? AbsoluteOrSelf(newDir) : newDir;
    t.inPlace = t.root == t.oldRoot;
    // A patch inside the target would be moved or removed under the apply's feet.
    const std::string patchAt = AbsoluteOrSelf(patchPath);
    if (t.inPlace && patchAt.rfind(t.root + "/", 0) == 0) {
        const std::string inside = patchAt.substr(t.root.size() + 1);
        for (const ManifestEntry& e : patch.manifest().entries)
            if (e.path == inside)
                throw PatchError(ErrorKind::Output, "Cannot apply " + patch.shown() + " in place: it is one of the files it replaces");
    }
    return t;
}

// A new apply: every check made before any change, then (unless only
// checking) the target made and the journal written; false when only checking.
bool StartJournal(const Manifest& m, const Target& t, const FolderArchive& patch, const std::string& oldDir,
                  const std::string& newDir, bool replaceChanged, bool checkOnly, const Progress& onprogress,
                  std::optional<WorkLock>& lock, std::optional<Journal>& journal, std::vector<Seen>& seen)
{
    CheckOldTree(m, t.oldRoot, t.inPlace ? t.root : std::string(), patch.shown(), newDir);
    if (t.inPlace && !replaceChanged)
        seen = CheckNoneChanged(m, t.root, patch.shown(), newDir);
    if (onprogress)
        onprogress(kStaging.from);
    // Another folder that holds anything would end as a mix of two trees.
    if (t.exists && !t.inPlace && !IsEmptyFolder(t.root))
        throw PatchError(ErrorKind::Input, Shown(newDir) + " is a folder that already holds files: apply into a new or "
                                                         "empty folder, or into the old folder itself (" +
                                                         Shown(oldDir) + ") to patch it in place");
    CheckTargetTree(m, t.root, t.exists, t.inPlace);
    const std::vector<Step> steps = StepsFor(m, AbsoluteOrSelf(newDir), t.inPlace);
    CheckBeforeAnyChange(m, steps, t.root, t.exists, t.exists ? t.root : FolderOf(newDir), t.inPlace);
    if (checkOnly)
        return false;
    if (!t.exists) {
        if (!os::MakeFolder(newDir, 0755))
            throw PatchError(ErrorKind::Output, "Cannot make the folder " + Shown(newDir) + ": " + ErrnoText(errno));
        lock.emplace(Join(AbsoluteOrSelf(newDir), kApplyFolder), true);
    }
    Journal j;
    j.patchId = patch.id();
    j.oldRoot = t.oldRoot;
    j.steps = steps;
    journal = j;
    WriteJournal(Join(AbsoluteOrSelf(newDir), kApplyFolder), *journal); // in the work folder the lock made and checked
    return true;
}

// Before a roll-back moves anything: every kept copy the undo needs is there.
void CheckKeptCopies(const std::string& dir, const std::string& root, const std::string& work, const Journal& journal)
{
    std::size_t missing = 0;
    std::string first;
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        const Step& s = journal.steps[i];
        const std::string at = Join(root, s.path);
        const bool lost = (s.kind == Step::File && s.existed && !Exists(Staged(work, i)) && !Exists(Backup(work, i))) ||
                          (s.kind == Step::Remove && s.removed != EntryKind::Folder && s.existed && !Exists(at) &&
                           !Exists(Backup(work, i)));
        if (lost && missing++ == 0)
            first = s.path;
    }
    if (missing > 0)
        throw PatchError(ErrorKind::Output, "Cannot roll back " + Shown(dir) + ": the kept copies of " + std::to_string(missing) +
                         " replaced or removed entries are missing (the first: " + Shown(first) +
                         "); nothing was changed");
}

// Step i undone, whether the commit did it or not.
void UndoStep(const std::string& root, const std::string& work, const Step& s, std::size_t i)
{
    const std::string at = Join(root, s.path);
    const std::string backup = Backup(work, i);
    os::Info st;
    switch (s.kind) {
    case Step::File:
    case Step::Link:
        if (Exists(Staged(work, i)) && !Exists(backup))
            break; // never moved
        if (Exists(backup)) {
            Rename(backup, at);
        } else if (!s.existed && Exists(at, &st) && !st.folder()) {
            if (!os::RemoveFile(at))
                throw PatchError(ErrorKind::Output, "Cannot remove " + Shown(at) + ": " + ErrnoText(errno));
        }
        break;
    case Step::Remove:
        if (s.removed == EntryKind::Folder) {
            if (!Exists(at) && !os::MakeFolder(at, 0700))
                throw PatchError(ErrorKind::Output, "Cannot make the folder " + Shown(at) + " again: " + ErrnoText(errno));
        } else if (Exists(backup)) {
            Rename(backup, at);
        }
        break;
    case Step::Folder:
        if (!s.existed)
            os::RemoveFolder(at); // only when empty: a user's own file keeps it
        break;
    case Step::Mode:
        if (const int e = ChmodNoFollow(at, s.oldMode))
            throw PatchError(ErrorKind::Output, "Cannot set the permissions of " + Shown(at) + " back: " + ErrnoText(e));
        break;
    }
}

// Every step undone, last first, between opening the folders the new tree
// made read-only and putting their modes back.
void UndoSteps(const std::string& root, const std::string& work, const Journal& journal)
{
    for (const Step& s : journal.steps) {
        os::Info st;
        if (s.kind == Step::Folder && Exists(Join(root, s.path), &st) && st.folder())
            ChmodNoFollow(Join(root, s.path), 0700, true);
    }
    std::set<std::string> removed; // the paths that change kind may stand as either
    for (const Step& s : journal.steps)
        if (s.kind == Step::Remove)
            removed.insert(s.path);
    for (std::size_t i = journal.steps.size(); i-- > 0;) {
        CheckInside(root, journal.steps[i].path, &removed);
        UndoStep(root, work, journal.steps[i], i);
        KillPoint("undone", journal.steps.size() - i);
    }
    // Folder modes last, deepest first, once they hold their files again.
    for (std::size_t i = journal.steps.size(); i-- > 0;) {
        const Step& s = journal.steps[i];
        const bool folder = (s.kind == Step::Folder && s.existed) ||
                            (s.kind == Step::Remove && s.removed == EntryKind::Folder);
        os::Info st;
        if (folder && Exists(Join(root, s.path), &st) && st.folder())
            if (const int e = ChmodNoFollow(Join(root, s.path), s.oldMode, true))
                throw PatchError(ErrorKind::Output, "Cannot set the permissions of " + Shown(Join(root, s.path)) + " back: " +
                                 ErrnoText(e));
    }
}

} // namespace

void ApplyFolderPatch(const std::string& oldDir, const OpenedFile& patchFile, const std::string& newDir,
                      const Progress& onprogress, const ItemProgress& onitem,
                      const std::function<void(const std::string&)>& onchanges, bool replaceChanged, bool checkOnly)
{
    FolderArchive patch(patchFile);
    const Manifest& m = patch.manifest();
    const Target t = TargetOf(oldDir, newDir, patch, patchFile.path());
    const std::string work = Join(t.root, kApplyFolder);
    std::optional<WorkLock> lock;
    std::optional<Journal> journal;
    std::vector<Seen> seen; // in place: files the commit replaces unread or removes, as checked
    if (t.exists) {
        if (!t.inPlace) // its owner, or others who may write there, could swap the new files afterwards
            CheckOwnedByUser(newDir, t.st, "target folder");
        lock.emplace(work, true);
        journal = ReadJournal(work);
    }
    if (TakeUpJournal(journal, work, newDir, patch.id(), t.oldRoot)) {
        if (onprogress)
            onprogress(1.0);
        if (onchanges)
            onchanges(ChangesOf(m));
        return;
    }
    // An interrupted apply of this patch from this old folder: a run finishes it.
    if (checkOnly && journal)
        return;
    if (!journal && !StartJournal(m, t, patch, oldDir, newDir, replaceChanged, checkOnly, onprogress, lock, journal, seen))
        return;
    const std::string rootNow = AbsoluteOrSelf(newDir);
    const std::string workNow = Join(rootNow, kApplyFolder);
    CheckWork(workNow);
    os::Info workSt;
    if (!os::InfoOf(workNow, workSt) || !workSt.folder())
        throw PatchError(Shown(workNow) + " is not the apply's own folder");

    if (journal->phase == Phase::Staging) {
        StageOrLeaveAsItWas(m, *journal, t.oldRoot, rootNow, patch, seen, newDir, t.exists, onprogress, onitem);
        journal->phase = Phase::Committing;
        WriteJournal(workNow, *journal);
    }
    CommitKeepingJournal(m, rootNow, workNow, *journal, newDir, Within(onprogress, kCommitting));
    journal->phase = Phase::Done;
    WriteJournal(workNow, *journal);
    RemoveWork(workNow);
    SyncFolder(rootNow);
    if (onprogress)
        onprogress(1.0);
    if (onchanges)
        onchanges(ChangesOf(m));
}

void RollBackFolderApply(const std::string& dir)
{
    const std::string root = AbsoluteOrSelf(dir);
    const std::string work = Join(root, kApplyFolder);
    const PatchError none(Shown(dir) + " holds no interrupted apply (no " + Shown(Join(dir, kApplyFolder)) + "/journal)");
    os::Info st;
    if (!os::InfoOf(work, st))
        throw none;
    WorkLock lock(work, false);
    std::optional<Journal> journal = ReadJournal(work);
    if (!journal)
        throw none;
    if (journal->phase == Phase::Done)
        throw PatchError(ErrorKind::Output, "Cannot roll back " + Shown(dir) + ": its apply had finished, so it holds the new tree and "
                         "what the apply replaced is no longer kept (run the apply again to clear " + Shown(work) + ")");
    if (journal->phase == Phase::Committing) {
        CheckKeptCopies(dir, root, work, *journal);
        journal->phase = Phase::RollingBack;
        WriteJournal(work, *journal);
    }
    if (journal->phase == Phase::RollingBack)
        UndoSteps(root, work, *journal);
    journal->phase = Phase::RolledBack;
    WriteJournal(work, *journal);
    RemoveWork(work);
    SyncFolder(root);
}

} // namespace quorvel
