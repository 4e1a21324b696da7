// The front door's shared pieces: the one place that decides between a
// folder patch and one file's when making (for the generator component and
// the library's MakePatch alike), and the opening of a patch to read.
#pragma once

#include "base/fileio.h"

#include <quorvel/advanced.h>

namespace quorvel {

// Makes the patch that `settings` describe. With failuresThrown, a failure
// of the archive step throws its PatchError; else it goes to
// settings.onmessage and the result is false.
bool MakeAnyPatch(const Tquorvel& settings, bool failuresThrown, PatchStats& stats);

// A patch opened once, so that every reader of it reads that file; standard
// input is refused (a patch is read more than once).
// A patch opened once; one whose signature is to be checked, as a sealed
// private copy, so that the bytes checked are the bytes read afterwards.
OpenedFile OpenPatch(const std::string& path, const std::vector<std::string>& publicKeys = {});

} // namespace quorvel
