/*
 * Vets, empties and removes the apply's work folder, and words the error for when it cannot be
 * made. CheckWork refuses by throwing, while clearing is best effort: a name that cannot be
 * removed is passed over and the rest still go. WorkLock calls CheckWork both before and after
 * taking its lock, and RemoveWork from its destructor when no journal is left.
 */
#include "folder/apply/worklock.h"

#include "folder/manifest.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/interruption.h"
#include "base/platform.h"

#include <cerrno>

namespace quorvel::apply {

void ClearFolderAt(int dirFd)
{
    auto listed = os::NamesIn(dirFd);
    if (!listed)
        return;
    std::vector<std::string>& names = *listed;
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n != "journal"; });
    std::size_t cleared = 0;
    for (const std::string& n : names) {
        InterruptionPoint("cleared", cleared++);
        const auto st = os::InfoAt(dirFd, n);
        if (st && st->folder()) {
            // A subfolder must be emptied through its own descriptor before it can be removed.
            ScopedFd sub(os::OpenAt(dirFd, n, os::kFolderOnly | os::kNoFollow));
            if (sub.ok())
                ClearFolderAt(sub.get());
            os::RemoveAt(dirFd, n, true);
        } else {
            os::RemoveAt(dirFd, n, false);
        }
    }
}

void RemoveWork(const std::string& work, const std::function<void()>& cleared)
{
    ScopedFd fd(os::OpenForReading(work, os::kFolderOnly | os::kNoFollow));
    os::Info st;
    // Ownership is read from the open descriptor, so the folder checked is the one cleared even if
    // the path is swapped.
    if (!fd.ok() || !os::InfoOf(fd.get(), st) || st.owner != os::UserId())
        return; // not ours to clear
    ClearFolderAt(fd.get());
    os::Flush(fd.get());
    if (cleared)
        cleared();
    os::RemoveFolder(work);
}

void CheckWork(const std::string& work)
{
    os::Info st;
    // A missing folder passes; WorkLock's caller decides whether one is made.
    if (!os::InfoOf(work, st))
        return;
    std::string why;
    if (st.link())
        why = "it is a symbolic link";
    else if (!st.folder())
        why = "it is not a folder";
    else if (st.owner != os::UserId())
        why = "it belongs to another user (uid " + std::to_string(st.owner) + ")";
    else if (!os::ClosedToOthers(st))
        why = "others may write or read it";
    if (!why.empty())
        throw PatchError(Shown(work) + " was not made by an apply of yours: " + why +
                         "; it is left untouched: look into it and remove it, then try again");
}

std::string CannotWriteInto(const std::string& folder, int error)
{
    os::Info st;
    // EACCES in a folder of uid 1001 stops here for user 1000; in the user's own folder it falls
    // through to the read-only message, and EPERM there to the last one.
    if ((error == EACCES || error == EPERM) && os::InfoFollowing(folder, st) && st.owner != os::UserId())
        return Shown(folder) + " belongs to another user (uid " + std::to_string(st.owner) +
               "), and you may not write into it: nothing was changed; apply as its owner, or into a folder of "
               "your own";
    if (error == EACCES || error == EROFS)
        return Shown(folder) + " is read-only, and the patch changes what it holds: make it writable (chmod u+w) "
                               "and apply again; nothing was changed";
    return "Cannot make " + Shown(Join(folder, kApplyFolder)) + ": " + ErrnoText(error);
}

} // namespace quorvel::apply
