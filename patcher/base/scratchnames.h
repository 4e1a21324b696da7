// Files a run makes beside its targets must not outlive it: a ScratchName
// holds such a name for as long as the file may stand, and the handlers
// installed by InstallScratchRemoval remove every held name on SIGINT,
// SIGTERM and SIGHUP before the signal ends the process as usual.
#pragma once

#include <quorvel/types.h>

#include <string>

namespace quorvel {

class ScratchName {
public:
    explicit ScratchName(const std::string& path);
    ~ScratchName(); // forgets the name; the owner removes or renames the file
    ScratchName(const ScratchName&) = delete;
    ScratchName& operator=(const ScratchName&) = delete;

private:
    int slot_;
};

// Installs the handlers once; signals that the process ignores stay ignored.
void InstallScratchRemoval();

} // namespace quorvel
