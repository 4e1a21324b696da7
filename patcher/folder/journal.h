// The journal of an in-place apply (docs/folder-format.md): what the apply
// is, where it stands, and every step of its commit with what stood at that
// place before, so that a re-run finishes it and a rollback undoes it. It is
// replaced whole and flushed at each change of phase, never edited in place.
#pragma once

#include "folder/manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One step of the commit, with what stood at its place before.
struct Step {
    enum Kind { File, Link, Folder, Mode, Remove } kind = File;
    std::string path;
    std::string target; // a link's
    uint32_t mode = 0;
    bool existed = false;  // something stood at path when the apply began
    uint32_t oldMode = 0;  // Folder and Mode: to put back
    EntryKind removed = EntryKind::File;
};

// Where an apply stands. Done and RolledBack are written before the work
// folder is cleared, so that a kill during the clearing never leaves a
// journal whose kept copies are partly gone and still look usable.
enum class Phase { Staging, Committing, Done, RollingBack, RolledBack };

struct Journal {
    std::string patchId, oldRoot;
    Phase phase = Phase::Staging;
    std::vector<Step> steps;
};

// WORK/journal, through WORK/journal.new, flushed with its folder.
void WriteJournal(const std::string& work, const Journal& j);
// Nothing when WORK holds no journal; a damaged one throws PatchError.
std::optional<Journal> ReadJournal(const std::string& work);

} // namespace quorvel
