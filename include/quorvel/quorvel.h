// Quorvel's engine for other programs: make a binary patch, apply it, verify
// it, and read a patch's facts.
//
// A patch is a ZIP archive whose only member, "Patch.$$$", holds the patch
// stream (or such a stream on its own). Every function here promises:
// - nothing at a target is replaced until its successor is complete and on
//   the disk; a failure or a signal leaves the target as it was;
// - an input is never an output (a patch that would replace the old or the
//   new file, a new file that would replace the patch, is refused);
// - applying checks the old file first (size, checksum and, where the patch
//   carries it, its XXH3-128 digest) and the rebuilt file before it is written.
// Failures throw quorvel::PatchError, whose message names the file and the
// cause on one line. The functions may be called from any thread, one run
// per target at a time.
//
// Stopping a run: a progress callback may throw (a PatchError, say, with
// words of the caller's own); the run then ends with that exception, and
// every target is as it was, with nothing left beside it. Callbacks come
// several times a second while a run works, so a flag that another thread
// or a "stop" button sets, checked in the callback, stops a run within a
// second. (A helper thread of a make may finish its work in the background.)
//
// Signed patches: a maker signs the finished archive with minisign's format
// ("PATCH.minisig" beside it). A receiver that names trusted public keys has
// every patch checked against them before anything else of it is read.
#pragma once

#include <quorvel/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

struct MakeOptions {
    int32_t bufferSize = 1024; // the shortest block taken from the old file, at least 1 (TPF0)
    int32_t scanSpeed = 4;     // growth of the skip step after a failed search, at least 1 (TPF0)
    bool best = false;         // the smallest patch of the kind (the two above unused)
    PatchFormat format = PatchFormat::Default;
    Progress onprogress;       // the stream, then packing
    ItemProgress onitem;       // folder patches: the file being made
};

// Writes the patch archive that turns oldFile into newFile at patchFile. Two
// folders make a folder patch: a manifest of the new tree and one member per
// new content that needs data (a patch stream against one old file, or the
// file whole), made on every core.
void MakePatch(const std::string& oldFile, const std::string& newFile, const std::string& patchFile,
               const MakeOptions& options = {});

// Rebuilds the new file from oldFile and patchFile and writes it at newFile,
// which may be oldFile itself. A folder patch turns the folder oldFile into
// newFile (created when missing; oldFile itself patches in place): every old
// file it reads is checked first, and entries it does not name are left as
// they are. An apply that is killed or fails part-way leaves a journal in
// newFile/.quorvel-apply: the same apply run again finishes it, and
// RollBackFolderApply puts the folder back as it was.
void ApplyPatch(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                const Progress& onprogress = {});

struct ApplyOptions {
    Progress onprogress;
    // minisign public key files; when any is named, the patch must be signed
    // by one of them ("PATCH.minisig" beside it) and its signature match,
    // else it is refused before anything is written.
    std::vector<std::string> publicKeys;
    // Called once the signature has been checked, before anything is
    // written, with the signer's key ID. The patch is opened once: the bytes
    // whose signature was checked are the bytes applied.
    std::function<void(const std::string& keyId)> onsigned;
    ItemProgress onitem; // folder patches: the file being rebuilt
    // Folder patches: once an apply has finished, what it did to the tree,
    // in words ("3 files patched, 1 moved or copied, 2 new or whole,
    // 4 entries removed, 690 unchanged").
    std::function<void(const std::string& changes)> onchanges;
    // Folder patches in place: replace or remove files that are not as the
    // patch was made (ErrorKind::Changed without it).
    bool replaceChanged = false;
};
void ApplyPatch(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                const ApplyOptions& options);

void RollBackFolderApply(const std::string& folder);
// Makes every check ApplyPatch makes before it changes anything, and writes
// nothing: returns when the patch would apply (an interrupted apply of it
// would be finished), throws what ApplyPatch would throw else (UpToDate
// when the old file or folder already is the new one).
void CheckApplies(const std::string& oldFile, const std::string& patchFile, const std::string& newFile,
                  const ApplyOptions& options = {});

// Nothing when patchFile turns oldFile into exactly newFile, else where they
// first differ, in words. Throws when the patch or the old file is refused.
std::optional<std::string> VerifyPatch(const std::string& oldFile, const std::string& newFile,
                                       const std::string& patchFile, const Progress& onprogress = {});
std::optional<std::string> VerifyPatch(const std::string& oldFile, const std::string& newFile,
                                       const std::string& patchFile, const ApplyOptions& options);

// Checks `folder` against what the folder patch gives, without the old
// folder (after an in-place apply, say): every entry the patch names is
// there as the patch gives it (kind, permission bits, a link's target, a
// file's size and XXH3-128 digest); entries it does not name (the user's own
// files) are not counted against it. Nothing when all match, else the first
// difference, in words; `ownEntries` (when given) hears how many entries the
// patch does not name. Throws when the patch is refused or is one file's.
std::optional<std::string> CheckFolder(const std::string& patchFile, const std::string& folder,
                                       const ApplyOptions& options = {}, std::size_t* ownEntries = nullptr);

struct PatchFacts {
    bool archive = false;    // a ZIP archive, not a bare stream
    bool digests = false;    // carries the XXH3-128 digests of both files
    uint64_t streamSize = 0;
    int32_t oldSize = 0, oldChecksum = 0;
    int64_t copyRecords = 0, literalRecords = 0, literalBytes = 0, copiedBytes = 0;
    int64_t newSize = 0;
    std::string signer;      // the key ID whose signature was checked, "" when none was asked for
    // A folder patch: newSize is the new tree's bytes, streamSize its data
    // members' as stored, and the new tree's files by where they come from.
    bool folder = false;
    int64_t keptFiles = 0, movedFiles = 0, patchedFiles = 0, wholeFiles = 0, removedEntries = 0;
    // A single file's patch kind; for PatchFormat::Diff, copiedBytes counts
    // the old bytes taken with a difference, and copyRecords is -1: only the
    // block table is read, so that the work stays that of the patch's real
    // bytes, whatever its blocks claim.
    PatchFormat format = PatchFormat::Tpf0;
};

// Reads and checks the patch without rebuilding anything (a diff patch: its
// block table, each section's bounds); with public
// keys, its signature first, as for ApplyOptions::publicKeys.
PatchFacts ReadPatchFacts(const std::string& patchFile, const std::vector<std::string>& publicKeys = {});

} // namespace quorvel
