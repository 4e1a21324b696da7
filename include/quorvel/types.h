// The words every part of Quorvel shares: what a failure was, the one
// exception type, progress, the patch kinds, what a make wrote, and a
// path as messages name it. The engine's floors use
// this header alone of the public ones; <quorvel/quorvel.h> holds the
// functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvel {

// What a failure was, so that a caller can act on it without reading the
// message (which says the same in words, naming the file and the cause).
enum class ErrorKind {
    Failure,     // none of the below
    Input,       // an input cannot be opened or read, or is not the kind of entry needed
    WrongOld,    // the old file or folder is not what the patch was made for
    Damaged,     // a patch (or a part, a plan, a key or a signature file) is not what it
                 // claims to be: cut short, corrupt, of another kind, or beyond its bounds
    Untrusted,   // the signature asked for is missing, by another key, or does not match
    Output,      // a target cannot be written: refused, no permission, no space, or an input
    Interrupted, // an in-place folder apply stopped part-way: its journal is left, and the
                 // same apply run again finishes it, or a rollback undoes it
    UpToDate,    // the old file already is the file the patch makes: nothing was written
    Changed,     // an in-place folder apply would replace or remove files that are not as
                 // the patch was made (local edits, another release): nothing was written;
                 // ApplyOptions::replaceChanged goes on
};

// The one exception type: its message is what the user is shown.
class PatchError : public std::runtime_error {
public:
    explicit PatchError(const std::string& message) : std::runtime_error(message) {}
    PatchError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_ = ErrorKind::Failure;
};

// A share of the work done, from 0 to 1, now and then on the caller's
// thread; it may throw to stop the run (see above).
using Progress = std::function<void(double fraction)>;

// The patch kinds. TPF0 is the single-file stream ("Patch.$$$"), which
// every applier reads; Diff ("Patch.qdf", docs/diff-format.md) describes
// runs of old bytes plus a difference, packed by zstd: much smaller patches
// of rebuilt programs, and any file size. Default: TPF0 for single files;
// for folder patches, each member in whichever kind is smaller.
enum class PatchFormat { Default, Tpf0, Diff };

// The TPF0 block search; the reference scan (every old offset in turn) and
// the suffix index write the same stream, slowly, for comparison.
enum class SearchMethod { Indexed, Reference, Suffixes };

// Folder patches: the file being made or applied (its path in the tree),
// and how many of the files with data are done, of how many; raised on the
// caller's thread, beside onprogress, a few times a second.
using ItemProgress = std::function<void(const std::string& path, std::size_t done, std::size_t total)>;

// A failure said in plain words, where a front end shows it (a box, a line
// on standard error) instead of catching an exception.
using ArchiveMessage = std::function<void(const std::string& message)>;

// What a make of one file wrote into its stream.
struct PatchStats {
    int64_t literalRecords = 0;
    int64_t copyRecords = 0;
    int64_t literalBytes = 0;
    PatchFormat format = PatchFormat::Tpf0; // the kind written (the diff kind past 2 GiB, whatever was asked)
};

// How a folder patch is made (WritePlan of <quorvel/advanced.h>, and make):
// small files are gathered into jobs of about jobSize bytes (old and new),
// which the archive does not depend on. Format Default: each changed
// file's member in whichever kind is smallest; Tpf0: every member a
// single-file stream (for appliers of that format only).
struct PlanOptions {
    int32_t bufferSize = 1024;
    int32_t scanSpeed = 4;
    bool best = false;
    int64_t jobSize = int64_t(16) << 20; // new bytes per job, roughly
    PatchFormat format = PatchFormat::Default;
};

// A path as messages show it: control characters escaped, on one line.
std::string Shown(const std::string& path);

} // namespace quorvel
