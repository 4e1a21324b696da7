// Applies a Quorvel patch in a program of your own: the few lines an updater needs.
#include <quorvel/quorvel.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OLD PATCH NEW\n", argv[0]);
        return 2;
    }
    try {
        quorvel::ApplyPatch(argv[1], argv[2], argv[3]);
    } catch (const quorvel::PatchError& e) {
        std::fprintf(stderr, "%s\n", e.what()); // the file and the cause, on one line
        return 1;
    }
    std::printf("%s written\n", argv[3]);
    return 0;
}
