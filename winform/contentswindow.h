// Windows: what a patch holds (and after a folder apply what it changed), in
// a window of its own beside the apply window, to read, search and copy.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace contentswindow {

// Shows `lines` titled `title` over `owner` until the user closes it.
void Open(HWND owner, const std::string& title, const std::vector<std::string>& lines);

} // namespace contentswindow
