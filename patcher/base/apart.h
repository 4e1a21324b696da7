// Work done in a child process, so that it can be ended at once: for a
// library call that has no way to stop (a suffix sort of many MiB), where a
// user's stop must end the run within a moment.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel {

// Memory that a child made by RunApart writes and this process reads.
class SharedBuffer {
public:
    // Throws std::bad_alloc when the system gives no such memory.
    explicit SharedBuffer(std::size_t bytes);
    ~SharedBuffer();
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Runs `body` in a child process (a copy of this one, its signals at their
// defaults, ended with this one), calling `poll` on this thread about fifty
// times a second until it ends. When `poll` throws, the child is killed at
// once and the exception goes on. Returns false, with `body` not run, when no
// child can be made; else true with `status` body's result (or -1 when the
// child ended otherwise).
bool RunApart(const std::function<int()>& body, const std::function<void()>& poll, int& status);

} // namespace quorvel
