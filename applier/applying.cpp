/*
 * Turns the facts of a patch into the sentences a window shows, and runs the patch over a target,
 * folding how that run ended into one Outcome. The wording helpers keep no state, so they can be
 * called at any time. Apply hands ApplyPatch a set of callbacks that fill its local strings while
 * the run goes on, and those strings are read only after it returns. The stop flag is the one
 * thing shared with the caller during a run.
 */
#include "applying.h"

#include "making.h"

#include <quorvel/advanced.h>

namespace applying {

using making::Grouped;

std::string Title(const std::string& program)
{
    const std::size_t slash = program.find_last_of("/\\");
    return "Quorvel: " + (slash == std::string::npos ? program : program.substr(slash + 1));
}

std::string WhatItUpdates(const quorvel::PatchFacts& facts)
{
    const auto count = [](int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (facts.folder)
        return "This patch updates a folder to its new release (" + Grouped(uint64_t(facts.newSize)) +
               " bytes): " + count(facts.patchedFiles, "file", "files") + " patched, " +
               std::to_string(facts.movedFiles) + " moved or copied, " + std::to_string(facts.wholeFiles) +
               " new or whole, " + count(facts.removedEntries, "entry", "entries") +
               " removed. Choose the folder to patch in place.";
    return "This patch updates one file of " + Grouped(uint64_t(facts.oldSize)) + " bytes to its new version (" +
           Grouped(uint64_t(facts.newSize)) + " bytes). Choose the file to replace.";
}

std::string FolderOf(const std::string& program)
{
    const std::size_t slash = program.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // A root keeps its separator, since without it the name would mean something else: "/patch"
    // gives "/", "C:\patch.exe" gives "C:\", while "/opt/patch" gives "/opt".
    return program.substr(0, slash == 0 || (slash == 2 && program[1] == ':') ? slash + 1 : slash);
}

std::string QuestionBefore(const quorvel::PatchFacts& facts, const std::string& target)
{
    if (facts.folder)
        return "Patch " + quorvel::Shown(target) + " in place? Its files that the patch does not name stay as they are.";
    return "Replace " + quorvel::Shown(target) + " with its new version?";
}

std::string QuestionOnChanged(const std::string& refusal)
{
    // The refusal is cut where it says that nothing was changed, leaving the part before it. If
    // that phrase is absent, find gives npos and the whole refusal is kept.
    return refusal.substr(0, refusal.find("; nothing was changed")) +
           ".\n\nReplace or remove them anyway? Their present contents are lost.";
}

Outcome Apply(const std::string& patch, const quorvel::PatchFacts& facts, const std::string& target,
              bool replaceChanged, const std::vector<std::string>& keys,
              const std::function<void(double)>& onprogress, const std::atomic<bool>& stop)
{
    std::string signer, changes;
    quorvel::ApplyOptions options;
    options.publicKeys = keys;
    options.replaceChanged = replaceChanged;
    options.onsigned = [&](const std::string& id) { signer = id; };
    options.onchanges = [&](const std::string& what) { changes = what; };
    // Stopping works by throwing out of the progress callback, so a stop takes effect at the next
    // progress report, not at once.
    options.onprogress = [&](double f) {
        if (stop)
            throw quorvel::PatchError("stopped");
        if (onprogress)
            onprogress(f);
    };
    try {
        quorvel::ApplyPatch(target, patch, target, options);
    } catch (const quorvel::PatchError& e) {
        // The flag is tested before the kind of error, because the exception thrown above carries
        // no kind that tells a stop from a failure.
        if (stop)
            return {Outcome::Stopped, "Stopped: nothing was written, " + quorvel::Shown(target) + " is as it was"};
        if (e.kind() == quorvel::ErrorKind::UpToDate)
            return {Outcome::Done, e.what()};
        return {e.kind() == quorvel::ErrorKind::Changed ? Outcome::Changed : Outcome::Failed, e.what()};
    } catch (const std::exception& e) {
        return {Outcome::Failed, e.what()};
    }
    // An ID in signer means onsigned was called during the run; otherwise SignerOf tells an
    // unchecked signature from none.
    const std::string signature = !signer.empty() ? "signed by key ID " + signer
                                  : quorvel::SignerOf(patch)
                                      ? "its signature was not checked: no public key was given"
                                      : "the patch is not signed";
    if (facts.folder)
        return {Outcome::Done, "Patched " + quorvel::Shown(target) + ": " + changes + "; " + signature};
    return {Outcome::Done, "Wrote " + quorvel::Shown(target) + ": " + Grouped(uint64_t(facts.newSize)) + " bytes; " +
                               signature};
}

} // namespace applying
