#include "base/jobpool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace quorvel {

void RunJobs(const std::vector<std::size_t>& order, const std::vector<int64_t>& cost, int64_t budget,
             const std::function<void(std::size_t)>& body, const std::function<void()>& tick,
             std::atomic<bool>* stopping)
{
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0, running = 0;
    int64_t inFlight = 0;
    std::exception_ptr failure;
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] {
                    // With nothing running, a job over the budget still starts, or the wait would
                    // never end. With a budget of 100 and 60 in flight, a next job of 50 waits,
                    // and smaller ones wait behind it, since only order[next] is tried.
                    return next >= order.size() || failure || running == 0 || inFlight + cost[order[next]] <= budget;
                });
                if (next >= order.size() || failure)
                    return;
                i = order[next++];
                inFlight += cost[i];
                ++running;
            }
            std::exception_ptr failed;
            try {
                body(i);
            } catch (...) {
                // An exception that left a thread's function would end the process.
                failed = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                if (failed && !failure)
                    failure = failed;
                inFlight -= cost[i];
                --running;
            }
            changed.notify_all();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // On 8 cores this starts 7 helpers when the caller works too, 8 when it only ticks.
    const std::size_t helpers = std::min<std::size_t>(tick ? cores : cores - 1, order.size());
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < helpers; ++c)
        threads.emplace_back(work);
    std::exception_ptr stopped;
    if (!tick) {
        work();
    } else {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                if (changed.wait_for(hold, std::chrono::milliseconds(100),
                                     [&] { return (next >= order.size() && running == 0) || failure; }))
                    break;
            }
            try {
                tick();
            } catch (...) {
                stopped = std::current_exception();
                if (stopping != nullptr)
                    *stopping = true;
                std::lock_guard<std::mutex> hold(lock);
                // Recorded as a failure so that the workers take no further job.
                if (!failure)
                    failure = stopped;
                break;
            }
        }
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Tick's exception wins even over a job's that came just before it.
    if (stopped)
        std::rethrow_exception(stopped);
    if (failure)
        std::rethrow_exception(failure);
}

void OnEveryCore(std::size_t count, const std::function<void(std::size_t)>& body)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    RunJobs(order, std::vector<int64_t>(count, 0), INT64_MAX, body);
}

void RunLargestFirst(std::vector<std::size_t> jobs, const std::vector<int64_t>& cost,
                     const std::function<void(std::size_t)>& body, const std::function<void()>& tick,
                     std::atomic<bool>* stopping)
{
    std::stable_sort(jobs.begin(), jobs.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
    int64_t largest = 0;
    for (const std::size_t j : jobs)
        largest = std::max(largest, cost[j]);
    RunJobs(jobs, cost, std::max<int64_t>(2 * largest, int64_t(256) << 20), body, tick, stopping);
}

} // namespace quorvel
