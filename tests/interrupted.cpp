// The command line's apply and rollback with an interruption point: at
// STAGE:N the process ends with SIGKILL, as a power cut would (on Windows it
// is ended as abruptly, with status 137); at stop@STAGE:N it stops itself
// (SIGSTOP; not on Windows), so that a test can act while the apply stands at
// a named point, then let it go on (SIGCONT). Ending signals remove its
// scratch files as they do the command line's.
// Usage: interrupted POINT apply OLD PATCH NEW [PUBLICKEY] | POINT rollback FOLDER | POINT make OLD NEW PATCH
#include "folder/folderapply.h"

#include <quorvel/advanced.h>

#include <cstdio>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

std::string point;

void AtPoint(const char* stage, std::size_t count)
{
    const std::string here = std::string(stage) + ":" + std::to_string(count);
#ifdef _WIN32
    // Said on standard output, then held for the caller to end from outside
    // (under Wine a process that ends itself can leave a thread behind, and
    // whoever waits for it waits for ever).
    if (point == here) {
        std::printf("interrupted at %s\n", here.c_str());
        std::fflush(stdout);
        Sleep(INFINITE);
    }
#else
    if (point == here)
        ::kill(::getpid(), SIGKILL);
    if (point == "stop@" + here)
        ::kill(::getpid(), SIGSTOP);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 2 ? argv[2] : "";
    if (!((command == "apply" && (argc == 6 || argc == 7)) || (command == "rollback" && argc == 4) ||
          (command == "make" && argc == 6))) {
        std::fprintf(stderr, "usage: interrupted POINT apply OLD PATCH NEW [PUBLICKEY] | POINT rollback FOLDER | "
                             "POINT make OLD NEW PATCH\n");
        return 2;
    }
    point = argv[1];
    quorvel::SetInterruptionHook(AtPoint);
    quorvel::RemoveScratchOnSignals();
    try {
        if (command == "make") {
            quorvel::MakePatch(argv[3], argv[4], argv[5]);
        } else if (command == "apply") {
            quorvel::ApplyOptions options;
            if (argc == 7)
                options.publicKeys.push_back(argv[6]);
            options.onsigned = [](const std::string& key) { std::printf("signed by key ID %s\n", key.c_str()); };
            quorvel::ApplyPatch(argv[3], argv[4], argv[5], options);
        } else {
            quorvel::RollBackFolderApply(argv[3]);
        }
    } catch (const quorvel::PatchError& e) {
        std::fprintf(stderr, "interrupted: %s\n", e.what());
        return 1;
    }
    return 0;
}
