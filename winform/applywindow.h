// Windows: the apply window, its form in quorvel.rc and its words in
// windowlogic's patching.h (shared with the Qt apply window).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace applywindow {

// Opens the apply window over `owner` (none: on its own) and returns when it
// closes: 0, or 1 when its last run failed. `names` are PATCH, or OLD PATCH
// [NEW], as `quorvel.exe --apply` takes them.
int Open(HWND owner, const std::vector<std::string>& names);

} // namespace applywindow
