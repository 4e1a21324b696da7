// What the apply window does, in words and choices that name no toolkit:
// the refusals before a run, the questions, and the result line's words of
// an apply and a verify. The Qt apply window and the Win32 one show these.
#pragma once

#include <optional>
#include <string>

namespace patching {

// The three path fields as typed.
struct Fields {
    std::string old, patch, neu;
};

// The refusal for the first empty field; nothing when every one is filled.
std::optional<std::string> EmptyFieldRefusal(const Fields& fields);

// The refusal of "contents…" while Patch File is empty.
std::string NoPatchToShowRefusal();

// The New file proposed from Old while New is empty or holds the last proposal.
std::string ProposedNew(const std::string& old);

// Asked before an apply writes over `target`: the old folder patched in
// place, or a file replaced.
std::string ReplaceQuestion(const std::string& target, bool oldFolderInPlace);
// Asked after an apply was refused for files the user changed (`refusal`:
// the engine's words, which end in "; nothing was changed").
std::string ChangedQuestion(const std::string& refusal);
// The result line after a "No" to it.
std::string NothingWrittenWords(const std::string& target);

// What the result line says of the signature: checked by `signer`'s key,
// not checked though it names `named`, or none.
std::string SignatureWords(const std::string& signer, const std::optional<std::string>& named);

// The result line after an apply that wrote `target` (its full path as the
// system shows paths): a folder with what changed, or a file's size.
struct Applied {
    std::string target;
    bool folder = false;
    std::string changes; // a folder's: what the apply changed
    std::string size;    // a file's size, grouped as the front end groups numbers
    double seconds = 0;
    std::string signature; // SignatureWords
};
std::string AppliedWords(const Applied& applied);
// The contents window's first line after a folder apply of its patch: the
// folder, when (ISO 8601), and what changed.
std::string AppliedToLine(const std::string& folder, const std::string& when, const std::string& changes);
// The result line after a verify that found the patch exact.
std::string VerifiedWords(const Fields& fields, const std::string& signature);

} // namespace patching
