// The manifest of a folder patch: every entry of the new tree (folders,
// symbolic links, files with their permission bits, size and digest, and
// where each file's content comes from), and what the old tree loses. A
// versioned line format, ASCII only: names are escaped byte for byte, so
// that any Linux name round-trips. Reading it checks everything a hostile
// patch could abuse before anything is written.
#pragma once

#include "base/digest.h"
#include "zip/archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Where an apply keeps its staged files and journal, inside the target folder.
inline constexpr const char* kApplyFolder = ".quorvel-apply";

// The largest file a tree may hold (any a file system holds).
inline constexpr int64_t kMaxTreeFileSize = int64_t(1) << 62;

enum class EntryKind { Folder, Link, File };
// Keep: the old file at the same path; Copy: the old file at oldPath, same
// content; Patch: a patch stream against oldPath; Whole: the file itself.
enum class Source { Keep, Copy, Patch, Whole };

struct ManifestEntry {
    EntryKind kind = EntryKind::File;
    std::string path;   // relative, '/'-separated
    uint32_t mode = 0;  // permission bits (folders and files)
    std::string target; // a link's
    int64_t size = 0;   // a file's
    Digest digest{};
    Source source = Source::Whole;
    std::string oldPath; // Keep: path itself; Copy, Patch: the old file read
    int64_t oldSize = 0;
    Digest oldDigest{};
    int32_t member = -1; // Patch, Whole: the archive member with the data
    // Whole, Copy: the old tree's file at this path, which the new one
    // replaces without reading it, so that an in-place apply can tell a
    // local edit (or another release) from the file the patch was made from.
    bool replaces = false;
    int64_t replacedSize = 0;
    Digest replacedDigest{};
    // A hard link of the new tree's file at this path (named before it, not
    // itself linked, of the same mode and content); empty for none.
    std::string linkedTo;
};

struct Removal {
    EntryKind kind = EntryKind::File;
    std::string path;
    bool known = false; // a file's size and digest as the old tree had it
    int64_t size = 0;
    Digest digest{};
};

struct Manifest {
    int version = 1; // as read; written as the least that holds what it says
    std::vector<ManifestEntry> entries; // folders (parents first), links, files
    std::vector<Removal> removals;      // deepest first
    int32_t members = 0;                // data members "data/000000" ...
};

// What happens to a new file, as info and the facts tell it.
enum class FileChange { Kept, Moved, Patched, Whole };
FileChange ChangeOf(const ManifestEntry& file);
// The new tree's files counted by what happens to them, and their bytes.
struct ChangeCounts {
    int64_t kept = 0, moved = 0, patched = 0, whole = 0, bytes = 0;
};
ChangeCounts CountChanges(const Manifest& manifest);

std::string MemberName(int32_t member);
// Archive: what an applier reads. Plan: a plan's draft, which keeps also what
// a patched file replaces (so that a part made whole says it as make does).
enum class ManifestUse { Archive, Plan };
std::string EncodeManifest(const Manifest& manifest, ManifestUse use = ManifestUse::Archive);
// Throws PatchError "NAME is damaged: ..." (`shown` is the patch) for
// anything out of line: unsafe or repeated paths, entries under a link or a
// file, modes beyond the permission bits, sizes or counts out of bounds.
Manifest DecodeManifest(const std::string& text, const std::string& shown, ManifestUse use = ManifestUse::Archive);

// True for a name inside a tree: relative, no empty, "." or ".." parts, no
// NUL, within the system's limits, and not the apply's own folder.
bool SafeRelativePath(const std::string& path);

// A name escaped for the manifest and back.
std::string EscapeName(const std::string& name);
bool UnescapeName(const std::string& text, std::string& name);

} // namespace quorvel
