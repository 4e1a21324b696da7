// The applier's window, where the system has one for it (Windows: started
// from Explorer, with no argument, or with --window); elsewhere none.
#pragma once

#include <string>
#include <vector>

namespace window {

// True when this start wants the window rather than the console.
bool Wanted(const std::vector<std::string>& args);
// Shows the window for the patch at `patch` (this program) until it is
// closed; returns the exit code: 0 when the last apply succeeded.
int Run(const std::string& patch, const std::string& program);

} // namespace window
