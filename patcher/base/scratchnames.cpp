#include "base/scratchnames.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace quorvel {

namespace {

// A fixed table, so that the handler touches no heap and no lock. A run
// holds two or three names at a time; more than fit are simply not held.
constexpr int kSlots = 32;
enum : int { kFree, kFilling, kHeld };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
Slot slots[kSlots];

void OnSignal(int signal)
{
    for (Slot& slot : slots)
        if (slot.state.load() == kHeld)
            ::unlink(slot.path);
    // The signal is blocked while its handler runs: it ends the process, with
    // its usual status, as soon as the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

ScratchName::ScratchName(const std::string& path) : slot_(-1)
{
    if (path.size() >= PATH_MAX)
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

void RemoveScratchOnSignals()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace quorvel
