#include "base/standardfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

bool OpenStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is taken: this one, as those below are open.
        // Opened the other way round: reading a closed standard input, or
        // writing a closed output, still fails instead of seeing an empty file.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

} // namespace quorvel
