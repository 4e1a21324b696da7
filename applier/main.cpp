// The program of a self-applying patch: the patch archive follows this
// program's own bytes, and the program applies it, with every check of
// `quorvel-cli apply`. It holds only what applying needs.
#include <quorvel/advanced.h>

#include "terminal.h"
#include "window.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The program's name as the user typed it, without its folder.
std::string ShortName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// This is a printf format with a single argument, the program's name, which each %1$s takes again.
// A literal percent sign added here must be doubled.
const char* kHelp =
    "This program is a patch that applies itself (made by Quorvel).\n"
    "\n"
    "A patch of one file:\n"
    "  %1$s FILE           replace FILE with the new version, after every check\n"
    "  %1$s OLD NEW        write the new version as NEW, OLD left as it is\n"
    "A patch of a folder:\n"
    "  %1$s [FOLDER]       patch FOLDER (the current folder when none is named) in place;\n"
    "                      run again after an interruption, and it finishes\n"
    "  %1$s --rollback [FOLDER]  put FOLDER back as it was before an interrupted run\n"
    "Both kinds:\n"
    "  %1$s --check TARGET  say whether the patch applies to TARGET (a file, or a folder:\n"
    "                      the current one when none is named), changing nothing\n"
    "Options:\n"
    "  --public-key KEY    check the signature beside this program (PROGRAM.minisig) with KEY first;\n"
    "                      without it no signature is checked\n"
    "  --window            open the window, as when started from Explorer (Windows)\n"
    "  --help              this text\n"
    "A wrong old file or folder is refused, nothing changed, with exit code 1.\n"
    "Exit codes: 0 success, 1 a failure, 2 a usage error.\n";

// Returns the exit code 2 so that callers can report and leave in one statement.
int Usage(const std::string& program, const std::string& why)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program.c_str(), why.c_str(), program.c_str());
    return 2;
}

// Reads the options first, then the patch's facts, because whether the patch is a folder's or a
// file's decides how many names are allowed and what they mean. Errors of the patch engine are not
// caught here but in main.
int Run(const std::vector<std::string>& args)
{
    const std::string program = args.empty() ? "patch" : ShortName(args[0]);
    std::vector<std::string> names, keys;
    bool rollback = false, check = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf(kHelp, program.c_str());
            return 0;
        }
        if (a == "--rollback")
            rollback = true;
        else if (a == "--check")
            check = true;
        else if (a == "--public-key" && i + 1 < args.size())
            keys.push_back(args[++i]);
        else if (a == "--") {
            // After "--" the rest are names even when they begin with a dash. A lone "-" also
            // counts as a name, by the test further down.
            names.insert(names.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        else if (a.rfind("-", 0) == 0 && a != "-")
            return Usage(program, "unknown option " + a);
        else
            names.push_back(a);
    }
    // The running program's own file is handed on as the patch, since the archive follows its
    // code.
    const std::string patch = terminal::OwnPath();
    quorvel::ApplyOptions options;
    options.publicKeys = keys;
    options.onsigned = [](const std::string& key) { std::printf("signed by key ID %s (checked)\n", key.c_str()); };
    options.onchanges = [](const std::string& changes) { std::printf("%s\n", changes.c_str()); };
    const quorvel::PatchFacts facts = quorvel::ReadPatchFacts(patch, keys);
    // Goes to standard error, and only when no key was given; with keys, onsigned reports the
    // signer on standard output.
    if (keys.empty())
        if (const auto signer = quorvel::SignerOf(patch))
            std::fprintf(stderr, "%s: signed by key ID %s, not checked (no --public-key)\n", program.c_str(),
                         signer->c_str());
    if (facts.folder) {
        // An omitted folder means the current one, so only a second name is an error here.
        if (names.size() > 1)
            return Usage(program, "a folder patch takes at most one FOLDER");
        const std::string folder = names.empty() ? "." : names[0];
        // Checking comes before rolling back, so when both options are given the folder is only
        // checked.
        if (check) {
            quorvel::CheckApplies(folder, patch, folder, options);
            std::printf("%s: the patch applies (nothing was changed)\n", quorvel::Shown(folder).c_str());
            return 0;
        }
        if (rollback) {
            quorvel::RollBackFolderApply(folder);
            std::printf("%s rolled back\n", quorvel::Shown(folder).c_str());
            return 0;
        }
        // The same folder is passed as old and new, which is what makes this an in-place apply.
        quorvel::ApplyPatch(folder, patch, folder, options);
        std::printf("%s patched\n", quorvel::Shown(folder).c_str());
        return 0;
    }
    if (rollback)
        return Usage(program, "--rollback is for folder patches; this patch is one file's");
    // One name replaces that file, two read OLD and write NEW. A check writes nothing and so takes
    // exactly one.
    if (names.empty() || names.size() > 2 || (check && names.size() != 1))
        return Usage(program, check ? "name the FILE to check" : "name the FILE to patch, or OLD and NEW");
    if (check) {
        quorvel::CheckApplies(names[0], patch, names[0], options);
        std::printf("%s: the patch applies (nothing was changed)\n", quorvel::Shown(names[0]).c_str());
        return 0;
    }
    const std::string& old = names[0];
    const std::string& neu = names.size() == 2 ? names[1] : names[0];
    quorvel::ApplyPatch(old, patch, neu, options);
    std::printf("%s written\n", quorvel::Shown(neu).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before anything is opened or printed, and a failure ends the run without a message.
    if (!quorvel::OpenStandardDescriptors())
        return 1;
    quorvel::RemoveScratchOnSignals();
    const std::vector<std::string> args = terminal::Arguments(argc, argv);
    // Decided before Run sees the arguments, because Run does not know --window and would refuse
    // it. Both the patch and the program are this one file.
    if (window::Wanted(args))
        return window::Run(terminal::OwnPath(), terminal::OwnPath());
    try {
        return Run(args);
    } catch (const quorvel::PatchError& e) {
        std::fprintf(stderr, "%s: %s\n", args.empty() ? "patch" : ShortName(args[0]).c_str(), e.what());
        // A target that is already up to date counts as success, so running the program a second
        // time exits with 0, though the message still goes to standard error.
        return e.kind() == quorvel::ErrorKind::UpToDate ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
