// Files in place that an apply would replace unread or remove: each held
// to the file the patch was made from, so that no edit is lost without a word.
#pragma once

#include "folder/manifest.h"
#include "base/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::apply {

// A file in place that the commit replaces unread or removes, as the check
// saw it: one the user edited since, or one of another release, would be
// lost without a word. A file that is gone, or already the new one, is no loss.
struct Seen {
    const std::string* path;
    int64_t size;         // as the patch was made; -1: nothing stood there
    const Digest* digest; // as the patch was made; null: nothing stood there
    const Digest* now;    // the new file's, when the patch gives one here
    bool there = false; // what the check saw
    os::Info st = {};
};

bool AsExpected(const Seen& s, const std::string& full);

// Every file in place that the commit replaces unread or removes, and every
// file standing where the patch adds one (a whole or a copied file that
// replaces nothing, in a manifest that would say so): each must be the one
// the patch was made from, or already the new one. A patched file's own old
// file is checked as it is read.
std::vector<Seen> FilesReplacedUnread(const Manifest& m);

// The paths of `seen` whose file is not as expected, sorted; each one's
// state is kept in `seen` for ChangedSinceSeen.
std::vector<std::string> ChangedSinceMade(std::vector<Seen>& seen, const std::string& root);

// The paths of `seen` that changed since the check (a file saved while the
// apply staged): the same inode, size and times as then, or its digest as expected.
std::vector<std::string> ChangedSinceSeen(const std::vector<Seen>& seen, const std::string& root);

// Up to ten names, for a message.
std::string NameList(const std::vector<std::string>& paths);

// True when the tree already is what the patch gives (the same patch applied twice).
bool AlreadyNew(const Manifest& m, const std::string& root);

} // namespace quorvel::apply
