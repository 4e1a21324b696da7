// The apply's new files built in its work folder before any change to the tree.
#pragma once

#include <quorvel/types.h>

#include "folder/folderarchive.h"
#include "folder/journal.h"
#include "folder/manifest.h"

#include <string>

namespace quorvel::apply {

// Builds every new file of the journal's steps in `work`, flushed, on every
// core; a file staged whole before an interruption is taken as it is.
// `onprogress` runs from 0 to 1 by the bytes written.
void Stage(const Manifest& m, const Journal& journal, const std::string& oldRoot, const std::string& work,
           FolderArchive& patch, const Progress& onprogress, const ItemProgress& onitem);

} // namespace quorvel::apply
