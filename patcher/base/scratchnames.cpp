#include "base/scratchnames.h"

#include "base/platform.h"

#include <atomic>
#include <cstring>

namespace quorvel {

namespace {

// A fixed table, so that the handler touches no heap and no lock. A run
// holds two or three names at a time; more than fit are simply not held.
constexpr int kSlots = 32;
constexpr std::size_t kMaxHeldPath = 4096;
enum : int { kFree, kFilling, kHeld };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kMaxHeldPath];
};
Slot slots[kSlots];

void OnSignal(int signal)
{
    for (Slot& slot : slots)
        if (slot.state.load() == kHeld)
            os::RemoveInHandler(slot.path);
    os::EndBySignal(signal);
}

} // namespace

ScratchName::ScratchName(const std::string& path) : slot_(-1)
{
    if (path.size() >= kMaxHeldPath)
        return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling))
            continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(kHeld);
        slot_ = i;
        return;
    }
}

ScratchName::~ScratchName()
{
    if (slot_ >= 0)
        slots[slot_].state.store(kFree);
}

void InstallScratchRemoval()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    os::CatchEndingSignals(OnSignal);
}

} // namespace quorvel
