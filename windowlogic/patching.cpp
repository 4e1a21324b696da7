#include "patching.h"

#include <cstdio>

namespace patching {

std::optional<std::string> EmptyFieldRefusal(const Fields& fields)
{
    if (fields.old.empty())
        return "Old file is empty: name the file the patch was made for";
    if (fields.patch.empty())
        return "Patch File is empty: name the patch to apply";
    if (fields.neu.empty())
        return "New file is empty: name the file to write or compare";
    return std::nullopt;
}

// An empty Old proposes nothing rather than a bare ".new"; "a.exe" gives "a.exe.new".
std::string ProposedNew(const std::string& old) { return old.empty() ? std::string() : old + ".new"; }

std::string ReplaceQuestion(const std::string& target, bool oldFolderInPlace)
{
    if (oldFolderInPlace)
        return target + " is the old folder. Patch it in place? Its files that the patch does not name stay as they are.";
    return target + " exists. Replace it?";
}

std::string ChangedQuestion(const std::string& refusal)
{
    // Cuts the refusal before its ending, which a "Yes" would make untrue; without that ending
    // find gives npos and substr keeps it whole.
    const std::string why = refusal.substr(0, refusal.find("; nothing was changed"));
    return why + ".\n\nReplace or remove them anyway? Their present contents are lost.";
}

std::string NothingWrittenWords(const std::string& target) { return "Nothing was written: " + target + " is as it was"; }

std::string SignatureWords(const std::string& signer, const std::optional<std::string>& named)
{
    if (!signer.empty())
        return "signed by key ID " + signer;
    // Reached only without a checked signer, so the ID is reported as a claim.
    if (named)
        return "its signature (key ID " + *named + ") was not checked: no public key is set";
    return "the patch is not signed";
}

std::string AppliedWords(const Applied& a)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", a.seconds);
    const std::string what = a.folder ? "the new folder (" + a.changes + ")" : a.size + " bytes";
    return "Wrote " + a.target + ": " + what + ", in " + seconds + " s; " + a.signature;
}

std::string VerifiedWords(const Fields& f, const std::string& signature)
{
    return f.patch + " turns " + f.old + " into " + f.neu + " exactly; " + signature;
}

std::string NoPatchToShowRefusal() { return "Patch File is empty: name the patch to show"; }

std::string AppliedToLine(const std::string& folder, const std::string& when, const std::string& changes)
{
    return "Applied to " + folder + " on " + when + ": " + changes;
}

} // namespace patching
