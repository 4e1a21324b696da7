/*
 * Keeps one process-wide function pointer that can be swapped while other threads pass the points
 * that call it.
 */
#include "base/interruption.h"

#include <atomic>

namespace quorvel {

namespace {

std::atomic<InterruptionHook> hook{nullptr};

} // namespace

void SetInterruptionHook(InterruptionHook h) { hook.store(h); }

void InterruptionPoint(const char* stage, std::size_t count)
{
    if (const InterruptionHook h = hook.load(std::memory_order_relaxed))
        h(stage, count);
}

} // namespace quorvel
