// What the applier's window does, in words and steps that name no toolkit:
// what the patch updates, where the chooser starts, what is asked before an
// apply, and the apply itself with its result in words. The window only
// shows these.
#pragma once

#include <quorvel/quorvel.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace applying {

// The window's title and its first line: what the patch updates.
std::string Title(const std::string& program);
std::string WhatItUpdates(const quorvel::PatchFacts& facts);

// The folder `program` lies in: where the chooser starts, and the target
// a folder patch proposes.
std::string FolderOf(const std::string& program);

// Asked before an apply to `target` (every apply of this program replaces
// what is there); the target's name and what becomes of it.
std::string QuestionBefore(const quorvel::PatchFacts& facts, const std::string& target);
// Asked after an in-place apply was refused for files the user changed.
std::string QuestionOnChanged(const std::string& refusal);

struct Outcome {
    enum Kind { Done, Failed, Changed, Stopped } kind = Failed;
    std::string text; // the result line's words
};

// Applies the program's own patch to `target` in place, with the checks of
// quorvel-cli apply; `onprogress` hears the share done; `stop` set ends the
// run with nothing written. Never throws.
Outcome Apply(const std::string& patch, const quorvel::PatchFacts& facts, const std::string& target,
              bool replaceChanged, const std::vector<std::string>& keys,
              const std::function<void(double)>& onprogress, const std::atomic<bool>& stop);

} // namespace applying
