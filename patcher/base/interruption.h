// Named points of a run where a test may stop or end the process, to show
// what a kill or another process's act at exactly that point does. The
// programs never install a hook; the tests' own program does.
#pragma once

#include <cstddef>

namespace quorvel {

// Called at each point with its stage and a count: "staged", "step",
// "cleared", "undone" of a folder apply (N files staged, N steps done, N
// work files cleared, N steps undone), "signed" (0: a signature checked,
// nothing read for the apply yet), "rebuilt" (0: a single file's new
// version complete beside its target, not in place yet), "written" (0: it
// in place, its link not checked again yet), "packing" (0: a make's archive
// begun beside its target, after its stream).
using InterruptionHook = void (*)(const char* stage, std::size_t count);
void SetInterruptionHook(InterruptionHook hook);
// Calls the hook, if any.
void InterruptionPoint(const char* stage, std::size_t count);

} // namespace quorvel
