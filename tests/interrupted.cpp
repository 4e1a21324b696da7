// The command line's apply and rollback with a kill point: the process ends
// with SIGKILL at STAGE:N, as a power cut would, at a point a test names.
// Usage: interrupted STAGE:N apply OLD PATCH NEW | interrupted STAGE:N rollback FOLDER
#include "folder/folderapply.h"

#include <quorvel/quorvel.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string killAt;

void KillAt(const char* stage, std::size_t count)
{
    if (killAt == std::string(stage) + ":" + std::to_string(count))
        ::kill(::getpid(), SIGKILL);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 2 ? argv[2] : "";
    if (!((command == "apply" && argc == 6) || (command == "rollback" && argc == 4))) {
        std::fprintf(stderr, "usage: interrupted STAGE:N apply OLD PATCH NEW | STAGE:N rollback FOLDER\n");
        return 2;
    }
    killAt = argv[1];
    quorvel::SetInterruptionHook(KillAt);
    try {
        if (command == "apply")
            quorvel::ApplyPatch(argv[3], argv[4], argv[5]);
        else
            quorvel::RollBackFolderApply(argv[3]);
    } catch (const quorvel::PatchError& e) {
        std::fprintf(stderr, "interrupted: %s\n", e.what());
        return 1;
    }
    return 0;
}
