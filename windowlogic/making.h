// What the main window does, in words and choices that name no toolkit: the
// refusals before a run, the questions before a file is replaced, the words
// on the bar and on the result line. The Qt window and the Win32 window show
// these; neither writes words of its own for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace making {

enum class Run { Make, Compress };

// The three path fields as typed.
struct Fields {
    std::string old, neu, patch;
};

// The refusal for the first field `run` needs that is empty; nothing when
// every one is filled (compress needs no patch field).
std::optional<std::string> EmptyFieldRefusal(Run run, const Fields& fields);

// Asked before make replaces `patch`, a file that is not a patch archive.
std::string ReplaceWithPatchQuestion(const std::string& patch);
// Asked before compress replaces `archive` with a ZIP archive of `old`.
std::string ReplaceWithArchiveQuestion(const std::string& archive, const std::string& old);
// Asked before a close while a run goes on.
std::string StopAndCloseQuestion();

// The bar's words, the percentage left to the bar: the stage, a folder's
// file with the count of files, and the time left once the run has gone
// long enough to tell ("making lib/a.so (3 of 703), about 1:00 left").
std::string ProgressWords(const std::string& stage, const std::string& path, std::size_t done, std::size_t total,
                          double fraction, int64_t elapsedMs);
// The bar's words while a stop is awaited.
std::string StoppingWords();

// The result line after a run ended by "stop"; `stands`: whether a file is
// at `target` now (what stood there before, if anything did).
std::string StoppedWords(const std::string& target, bool stands);

// What a finished run wrote, for its result line.
struct Written {
    std::string archive;     // the written file's full path, as the system shows paths
    std::string size;        // its size in bytes, grouped as the front end groups numbers
    int64_t bytes = 0;       // its size
    std::string sourceName;  // the last name of the new file or folder (the packed file for compress)
    bool sourceIsFolder = false;
    int64_t sourceBytes = 0; // the new file's size
    double seconds = 0;
    bool diffAnyway = false;   // the diff kind taken for a file past 2 GiB, its box unchecked
    bool selfApplying = false; // the patch is a program
    std::string programName;   // its last name, when self-applying
};
std::string WrittenWords(const Written& written);

// A count with its thousands grouped by commas: "2,555,000".
std::string Grouped(uint64_t n);

} // namespace making
