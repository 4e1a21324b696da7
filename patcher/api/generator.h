// The one place that decides between a folder patch and one file's, for the
// generator component and the library's MakePatch alike.
#pragma once

#include <quorvel/advanced.h>

namespace quorvel {

// Makes the patch that `settings` describe. With failuresThrown, a failure
// of the archive step throws its PatchError; else it goes to
// settings.onmessage and the result is false.
bool MakeAnyPatch(const Tquorvel& settings, bool failuresThrown, PatchStats& stats);

} // namespace quorvel
