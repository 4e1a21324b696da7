/*
 * Runs a function in a forked child while the calling thread polls, and provides memory that both
 * processes see. A SharedBuffer has to exist before RunApart is called, because the child gets the
 * mapping through the fork; what the body writes to ordinary memory stays in the child's copy.
 */
#include "base/apart.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvel {

SharedBuffer::SharedBuffer(std::size_t bytes) : bytes_(bytes)
{
    // mmap refuses a length of zero, so an empty buffer keeps a null pointer, which the destructor
    // skips.
    if (bytes_ == 0)
        return;
    data_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        throw std::bad_alloc();
    }
}

SharedBuffer::~SharedBuffer()
{
    if (data_ != nullptr)
        ::munmap(data_, bytes_);
}

bool RunApart(const std::function<int()>& body, const std::function<void()>& poll, int& status)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The parent's handlers clean up the parent's files: not the child's business.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(s, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the parent ended before the line above
            ::_exit(127);
        ::_exit(body() & 0xff);
    }
    const auto reap = [&](int options) {
        int raw = 0;
        pid_t got;
        while ((got = ::waitpid(child, &raw, options)) < 0 && errno == EINTR) {
        }
        // Only the low eight bits of body's result arrive: 256 reads as 0.
        if (got == child)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return got == child;
    };
    try {
        const timespec pause{0, 20'000'000};
        while (!reap(WNOHANG)) {
            poll();
            ::nanosleep(&pause, nullptr);
        }
    } catch (...) {
        ::kill(child, SIGKILL);
        // Blocks until the killed child is collected, so no zombie remains.
        reap(0);
        throw;
    }
    return true;
}

} // namespace quorvel
