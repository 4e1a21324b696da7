// Independent jobs on every core, with a budget of bytes in memory: the
// files of a folder patch, largest first, a few at a time, never the tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/types.h>

namespace quorvel {

// Runs body(i) for each i of `order`, in that order, on every core; the jobs
// in flight together never cost more than `budget` (a job runs alone
// whatever its cost). A failure stops the hand-out, and the first one is
// rethrown once the running jobs end.
//
// Without `tick`, the calling thread works too. With it, the calling thread
// only calls tick() about ten times a second; tick may throw to stop the
// run: `stopping` (when given) is set for the bodies to see, and that
// exception is rethrown.
void RunJobs(const std::vector<std::size_t>& order, const std::vector<int64_t>& cost, int64_t budget,
             const std::function<void(std::size_t)>& body, const std::function<void()>& tick = {},
             std::atomic<bool>* stopping = nullptr);

// RunJobs over `jobs` taken largest first (ties in their order), within a
// budget of twice the largest job or 256 MiB, whichever is more: a few large
// files in memory at a time, many small ones.
void RunLargestFirst(std::vector<std::size_t> jobs, const std::vector<int64_t>& cost,
                     const std::function<void(std::size_t)>& body, const std::function<void()>& tick,
                     std::atomic<bool>* stopping);

// What the jobs of a run are at, for a caller's item progress: the item a
// worker began last and how many are done, set on the workers' threads and
// told on the caller's (by RunJobs' tick), and a last word once all are done.
class ItemsDone {
public:
    explicit ItemsDone(std::size_t total) : total_(total) {}
    void Began(const std::string& item)
    {
        std::lock_guard<std::mutex> hold(lock_);
        item_ = item;
    }
    // The count of items done, this one included.
    std::size_t Finished() { return ++done_; }
    void Tell(const ItemProgress& onitem) const
    {
        if (!onitem)
            return;
        std::unique_lock<std::mutex> hold(lock_);
        const std::string now = item_;
        hold.unlock();
        onitem(now, done_, total_);
    }
    void TellAllDone(const ItemProgress& onitem) const
    {
        if (onitem && total_ > 0)
            onitem(item_, total_, total_);
    }

private:
    mutable std::mutex lock_;
    std::string item_;
    std::atomic<std::size_t> done_{0};
    std::size_t total_;
};

// Runs body(i) for i in [0, count) on every core, jobs of no cost to speak
// of (a file's check through one buffer); the first failure is rethrown.
void OnEveryCore(std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace quorvel
