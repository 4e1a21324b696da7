// Prints what a patch holds, through the advanced header: info PATCH
#include <quorvel/advanced.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: info PATCH\n");
        return 2;
    }
    try {
        for (const std::string& line : quorvel::DescribePatch(argv[1]))
            std::printf("%s\n", line.c_str());
    } catch (const quorvel::PatchError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
