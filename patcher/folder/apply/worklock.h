// The apply's own work folder in the target: checked, locked, cleared.
#pragma once

#include "base/fileio.h"
#include "base/platform.h"
#include "base/error.h"

#include <cerrno>
#include <functional>
#include <string>

namespace quorvel::apply {

// Clears the work folder by descriptor, never through a link: the names in
// it are unlinked relative to the folder opened, the journal last, so that
// a kill meanwhile leaves a journal that still says where the apply stands.
void ClearFolderAt(int dirFd);

// Removes the work folder, cleared first; `cleared` runs once it is empty,
// before it is removed (on Windows a file's name goes only once no one holds
// it open).
void RemoveWork(const std::string& work, const std::function<void()>& cleared = {});

// The apply's own work folder: a real folder, this user's, closed to
// everyone else. One that another user made, or a link, is never used.
void CheckWork(const std::string& work);

// Why nothing can be written into `folder`, in words that say what to do.
std::string CannotWriteInto(const std::string& folder, int error);

// One apply or rollback per folder at a time: a lock on a file in the
// apply's own work folder (made for it when missing), which only this user
// can open, so that no other user can hold it; the kernel lets it go when
// the process ends, however it ends. A work folder that holds no journal
// when the lock ends is removed.
class WorkLock {
public:
    WorkLock(const std::string& work, bool make) : work_(Made(work, make)), lock_(Join(work, "holder"), [&](const std::string& holder) {
        return Shown(FolderOf(work)) + " is being changed by another apply or rollback" + holder +
               ": let it end, then try again";
    }, "Cannot lock " + Shown(work))
    {
        CheckWork(work); // the folder locked in is the one checked
    }
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;
    ~WorkLock()
    {
        os::Info st;
        if (!os::InfoOf(Join(work_, "journal"), st) && errno == ENOENT)
            RemoveWork(work_, [this] { lock_.Close(); });
    }

private:
    static std::string Made(const std::string& work, bool make)
    {
        if (make && !os::MakeFolder(work, 0700) && errno != EEXIST)
            throw PatchError(ErrorKind::Output, CannotWriteInto(FolderOf(work), errno));
        CheckWork(work);
        return work;
    }

    std::string work_;
    FileLock lock_;
};

} // namespace quorvel::apply
