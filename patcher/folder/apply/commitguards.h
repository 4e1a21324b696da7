// What would stop a commit half-way, found before anything changes.
#pragma once

#include "folder/journal.h"
#include "folder/manifest.h"

#include <string>
#include <vector>

namespace quorvel::apply {

// Names this system cannot hold, or holds as one: refused before any
// change, each named, with the patch's other name where two are one here.
void CheckNamesForThisSystem(const Manifest& m, const std::string& root);

// Files the commit moves aside or removes that a running program holds:
// found before any change, with the program named, so that an apply never
// stops half-way on one.
void CheckNoneHeldOpen(const std::vector<Step>& steps, const std::string& root);

// What would stop a commit half-way, refused before anything is changed:
// a path past the system's limit, a removal through a link, a folder the
// apply cannot write into, too little space (the staged files, the folders
// and links made, the journal) or too few inodes.
void CheckBeforeAnyChange(const Manifest& m, const std::vector<Step>& steps, const std::string& root,
                          bool targetExists, const std::string& probe, bool inPlace);

} // namespace quorvel::apply
