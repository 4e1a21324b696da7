// Applying, verifying and reading folder patches. An apply checks every old
// file it reads and the free space before it changes anything, builds every
// new file in TARGET/.quorvel-apply (flushed), then, under a journal kept
// there, moves each into place, keeping what it replaces or removes beside
// the journal until the end. Killed or failed at any point, the same apply
// run again finishes the job, and RollBackFolderApply puts back the tree as
// it was. Entries the patch does not name are never touched. In place, a
// file it would replace or remove unread that is not as the patch was made
// refuses the apply, unless `replaceChanged`.
#pragma once

#include "folder/folderarchive.h"
#include "folder/manifest.h"
#include "base/interruption.h"

#include <quorvel/types.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

void ApplyFolderPatch(const std::string& oldDir, const OpenedFile& patchFile, const std::string& newDir,
                      const Progress& onprogress, const ItemProgress& onitem = {},
                      const std::function<void(const std::string&)>& onchanges = {}, bool replaceChanged = false,
                      bool checkOnly = false);
// CheckFolder of the public header, on a patch opened once.
std::optional<std::string> CheckFolderAgainst(const OpenedFile& patchFile, const std::string& folder,
                                              const Progress& onprogress, std::size_t* ownEntries);
// The same against a manifest already read.
std::optional<std::string> CheckTreeAgainst(const Manifest& m, const std::string& folder, const Progress& onprogress,
                                            std::size_t* ownEntries);
std::optional<std::string> VerifyFolderPatch(const std::string& oldDir, const std::string& newDir,
                                             const OpenedFile& patchFile, const Progress& onprogress);
// Undoes an interrupted apply whose journal lies in `dir`; throws when there is none.
void RollBackFolderApply(const std::string& dir);

} // namespace quorvel
