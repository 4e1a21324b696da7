/*
 * Answers questions about the terminal and the process through POSIX calls and Linux's /proc. No
 * state is kept between calls; the silent prompt talks to the terminal device itself, so
 * redirected standard streams don't affect it.
 */
#include "terminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace terminal {

namespace {

bool WriteAll(int fd, const std::string& text)
{
    // One write may take only part of the text: of 10 bytes with 4 taken, the next turn sends the
    // other 6.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO); }

int Columns()
{
    winsize size{};
    // A width of 20 or less counts as unknown: 20 gives 80, 21 stays 21.
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
}

std::optional<std::string> AskSilently(const std::string& prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    termios saved{};
    const bool quiet = ::tcgetattr(fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    const bool asked = WriteAll(fd, prompt);
    std::string answer;
    char c = 0;
    while (asked && ::read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    // The terminal keeps its mode after close, so echo must be restored here.
    if (quiet)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)WriteAll(fd, "\n");
    ::close(fd);
    return answer;
}

void Forget(const char* variable) { ::unsetenv(variable); }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string OwnPath()
{
    char path[4096];
    // readlink adds no terminating null, so the returned length bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string("/proc/self/exe");
}

void Prepare() {}

} // namespace terminal
