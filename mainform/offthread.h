// Long work off the window's thread: the work runs on a thread of its own
// while the window's thread keeps its event loop going (a message box or a
// file dialog opened meanwhile stops nothing), and the call returns once the
// work is done, throwing what it threw. What the work reports to the window
// goes through Post (queued) or Ask (waits for the window's answer).
#pragma once

#include <QObject>

#include <functional>

namespace offthread {

void Run(const std::function<void()>& work);

// `show` on `window`'s thread, later; from that thread itself, at once.
void Post(QObject* window, std::function<void()> show);

// `ask` on `window`'s thread, waiting for it to return.
void Ask(QObject* window, const std::function<void()>& ask);

} // namespace offthread
