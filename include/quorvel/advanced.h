// Quorvel's engine beyond the stable functions of <quorvel/quorvel.h>, for
// the project's own front ends and for programs that need more: the
// generator component the window owns, folder patches made as a plan, jobs
// and a join on many machines, keys and signatures, and a patch's listing.
// These may change between minor versions, as the stable header may not.
// The promises of <quorvel/quorvel.h> hold here too; failures throw
// PatchError unless a function says otherwise.
#pragma once

#include <quorvel/quorvel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Held only; never raised.
using tonorderprogress = std::function<void(const std::string& progress)>;



// The patch generator: describes NewFile as literal and copy records taken
// from OldFile, writes that stream beside PatchFile and packs it into the
// archive there. Two folders make a folder patch. Compress packs OldFile
// into an archive of its own at NewFile.
class Tquorvel {
public:
    // Published properties, with their values at construction.
    int32_t scanspeed = 4;
    std::string OldFile;
    std::string NewFile;
    std::string PatchFile = "patch.ptc";
    std::string orderfile;   // held only; nothing reads it
    int32_t BufferSize = 1024;
    Progress onprogress;
    tonorderprogress onorderprogress; // held only; never raised
    ItemProgress onitem;              // folder patches: the file being made

    // Failures of the archive step, in plain words; they are never exceptions.
    ArchiveMessage onmessage;
    // Raised while an archive is written, so that a front end can stay responsive.
    Progress onpackprogress;
    SearchMethod search = SearchMethod::Indexed;
    // The smallest patch of the kind instead of the generator's exact
    // first-fit stream (BufferSize and scanspeed are then not used).
    bool best = false;
    PatchFormat format = PatchFormat::Default;

    // Writes the patch archive. Failures while the stream is computed throw
    // PatchError; the archive step reports through onmessage. Returns true
    // when the archive was written. An exception thrown by onprogress or
    // onpackprogress (a stop) ends the run as it is, never as a message.
    bool MakePatch();
    // Packs OldFile into a new archive at NewFile; reports through onmessage.
    bool Compress();

    const PatchStats& Stats() const { return stats_; }

private:
    PatchStats stats_;
};

// The share of a make's progress that its stream takes, the archive's
// packing the rest: nearly all where the member is stored and its packing a
// copy (the diff kind, files past 2 GiB, folders), half where it is deflated.
double StreamShareOf(const std::string& oldFile, const std::string& newFile, PatchFormat format);

// --- Paths and the process

// True for a folder (a link to one too).
bool IsFolder(const std::string& path);
// True when `path` is a patch archive: a readable ZIP archive whose only
// member is the patch stream (its name in any letter case).
bool IsPatchArchive(const std::string& path);
// What a file holds, for front ends that set their fields by it: a folder
// patch, one file's patch (either kind, archive or bare stream), or neither
// (no such file, or not a patch).
enum class PatchKind { None, File, Folder };
PatchKind PatchKindOf(const std::string& path);
// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// file the engine opens becomes standard output; false when that fails.
bool OpenStandardDescriptors();
// Removes the run's scratch files when a signal ends the process.
void RemoveScratchOnSignals();

// --- Folder patches as a plan, jobs and a join

struct PlanSummary {
    std::size_t members = 0, jobs = 0, waiting = 0; // waiting: jobs whose part is not yet made
    std::string jobList;                            // the file of the commands that make them
    std::string skipped; // what the new tree holds that a folder patch cannot carry, or empty
};

// Writes the plan of the folder patch from oldRoot to newRoot into planDir:
// the plan, and one command per job that `program` runs (with `cache`,
// parts made before are taken from there).
PlanSummary WritePlan(const std::string& oldRoot, const std::string& newRoot, const std::string& planDir,
                      const PlanOptions& options, const std::string& program, const std::string& cache,
                      const Progress& onprogress = {});
// Makes job `job` of the plan in planDir; the roots default to the plan's.
// Returns the part's file.
std::string MakeJob(const std::string& planDir, int32_t job, const std::string& oldRoot = {},
                    const std::string& newRoot = {}, const std::string& cache = {});
// Joins the plan's parts into the patch archive, byte for byte what one make
// writes. Returns the plan's trees (for a signature's trusted comment).
struct PlanRoots {
    std::string oldRoot, newRoot;
};
PlanRoots JoinPlan(const std::string& planDir, const std::string& patchFile, const Progress& onprogress = {});

// --- Keys and signatures (minisign's formats)

// Writes a new key pair; the secret key sealed by password ("" for none).
// Existing files are kept unless `force`. Returns the key ID in hex.
std::string WriteKeyPair(const std::string& publicKey, const std::string& secretKey, const std::string& password,
                         bool force);

// Writes `program`, a self-applying patch: the applier program's bytes, then
// the patch archive's, its offsets moved past the program so that ZIP
// readers find it there (a ZIP64 archive is put behind it as it is, which
// they find too); executable, written whole beside it and then put in place.
// Throws PatchError.
void WriteSelfApplying(const std::string& applier, const std::string& patchFile, const std::string& program);
// The applier a self-applying patch for `system` ("linux", "windows") starts
// with: the first of `places` that is a file. Throws PatchError saying which
// is missing.
std::string FindApplier(const std::string& system, const std::vector<std::string>& places);
// Makes maker.PatchFile a self-applying patch of `applier`: the archive is
// made under a hidden name beside it (removed whatever ends the run), then
// the program written from both. Returns what MakePatch returns.
bool MakeSelfApplying(Tquorvel& maker, const std::string& applier);

// A secret key, loaded and unsealed before any work, so that a wrong
// password costs no run.
class Signer {
public:
    Signer(const std::string& secretKeyFile, const std::function<std::string()>& askPassword);
    ~Signer();
    Signer(Signer&&) noexcept;
    Signer& operator=(Signer&&) noexcept;
    std::string Id() const;
    // Claims the patch's name for this run, before the patch is made, until
    // the signer ends: a second signed run to the same name is refused, so
    // that an archive and its signature never come from two runs.
    void Claim(const std::string& patchFile);
    // Signs the finished patch ("PATCH.minisig" beside it), with a trusted
    // comment naming oldName and newName and what the patch carries.
    void Sign(const std::string& patchFile, const std::string& oldName, const std::string& newName) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// The signature file beside a patch.
std::string SignatureName(const std::string& patchFile);
// The key ID the signature beside a patch names, unchecked; none when unsigned.
std::optional<std::string> SignerOf(const std::string& patchFile);
// With no keys, "" and nothing checked; else the patch must be signed by one
// of the public key files and its signature match. Returns the signer's ID.
std::string CheckedSigner(const std::string& patchFile, const std::vector<std::string>& publicKeys);

// What a patch holds, as lines for people: its kind, sizes, records or
// lists of files by change, the checks it carries and its signature
// (checked first, as for ApplyOptions::publicKeys, when keys are named).
std::vector<std::string> DescribePatch(const std::string& patchFile, const std::vector<std::string>& publicKeys = {});

} // namespace quorvel
