// The steps of an apply, in the order the commit takes them.
#pragma once

#include "folder/journal.h"
#include "folder/manifest.h"
#include "base/platform.h"

#include <string>
#include <vector>

namespace quorvel::apply {

// True when an entry stands at `path` (a link not followed); its facts in `out`.
bool Exists(const std::string& path, os::Info* out = nullptr);

// The work folder's file of step i: what is staged for it, and what stood at its place before.
std::string Staged(const std::string& work, std::size_t i);
std::string Backup(const std::string& work, std::size_t i);

// The steps of an apply into rootNow, with what stands at each place now (for a roll-back).
std::vector<Step> StepsFor(const Manifest& m, const std::string& rootNow, bool inPlace);

} // namespace quorvel::apply
