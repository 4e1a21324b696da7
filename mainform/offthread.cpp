/*
 * Run starts a worker thread and spins a local event loop until the worker, as its last act,
 * queues a quit; Post and Ask meanwhile bring calls back to the window's thread.
 */
#include "offthread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <thread>

namespace offthread {

void Run(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued: delivered once the loop runs, however early the work ends.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joined before failure is read, so that the worker's write to it is complete and loop
    // outlives its last use.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void Post(QObject* window, std::function<void()> show)
{
    if (QThread::currentThread() == window->thread())
        return show();
    QMetaObject::invokeMethod(window, std::move(show), Qt::QueuedConnection);
}

void Ask(QObject* window, const std::function<void()>& ask)
{
    // Called directly, since a blocking queued call to its own thread would deadlock.
    if (QThread::currentThread() == window->thread())
        return ask();
    QMetaObject::invokeMethod(window, ask, Qt::BlockingQueuedConnection);
}

} // namespace offthread
