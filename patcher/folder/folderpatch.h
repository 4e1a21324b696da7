// Making folder patches. A make is three steps that may also run apart:
// the plan (both trees scanned and digested, files matched by path, by
// content anywhere in the old tree, and by similarity; one job for each new
// content that needs data), the jobs (each a pure function of the plan and
// the two files it names, writing one part: a patch stream or the whole
// file, deflated in fixed pieces), and the join (the manifest and the parts
// in a fixed order). The same plan and files give the same archive bytes,
// whether the jobs ran here in one process or on many machines.
#pragma once

#include "base/digest.h"
#include "folder/manifest.h"

#include <quorvel/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The folder floor's make options are the public ones.
using FolderOptions = PlanOptions;

struct PlanJob {
    int32_t id = 0; // the archive member it makes
    std::string newPath;
    int64_t newSize = 0;
    Digest newDigest{};
    bool hasOld = false; // else the whole file
    std::string oldPath;
    int64_t oldSize = 0;
    Digest oldDigest{};
};

// Which share of its one member's blocks a job makes: a file past 2 GiB is
// cut into pieces of kPieceBytes of the new file, each a job of its own, for
// plan/job/join (make takes the whole file in one job: the same bytes).
struct JobPiece {
    uint32_t index = 0, count = 1; // count 1: the whole of every member of the job
};
inline constexpr uint64_t kPieceBytes = uint64_t(1) << 30;

// True for a member past 2 GiB made from an old file: always the diff kind's
// stream, stored, never weighed against the whole file (its pieces cannot be).
bool IsLarge(const PlanJob& member);

struct Plan {
    FolderOptions options;
    std::string oldRoot, newRoot;
    Manifest draft; // data entries say Patch where a member has an old file; the part decides
    std::vector<PlanJob> members;            // by id: one for each new content that needs data
    std::vector<std::vector<int32_t>> jobs;  // each a run of members in order
    std::vector<JobPiece> pieces;            // by job
    std::vector<std::string> skipped;        // the new tree's pipes, sockets and devices, left out
    std::string id;                          // PlanId, once the plan is made or read
};

// Cuts every large member's job into its pieces (plans kept for jobs elsewhere).
void CutLargeMembers(Plan& plan);


// Scans and matches; throws PatchError naming the entry it cannot take.
Plan MakePlan(const std::string& oldDir, const std::string& newDir, const FolderOptions& options,
              const Progress& onprogress);

// One job's part as a file: a line that names the plan and the job, the
// member's kind and sizes, then its deflated bytes.
inline constexpr const char* kPartsFolder = "parts";
std::string PlanId(const Plan& plan);
std::string PartName(int32_t id);

// Writes job `id`'s part at partPath (through a file beside it), the trees
// at oldRoot and newRoot: one record for each of its members. With a cache
// folder, a member's record made before from the same files and options is
// taken from it, and a new one is kept there. Refuses input files that are
// not those the plan names.
void MakePart(const Plan& plan, int32_t id, const std::string& oldRoot, const std::string& newRoot,
              const std::string& partPath, const std::string& cache, const Progress& onprogress);
// True when the cache holds every record of job `id`; its part is then written at partPath.
bool PartFromCache(const Plan& plan, int32_t id, const std::string& cache, const std::string& partPath);

// Writes the archive from the plan and its parts (partPath(id) for each
// job), checking that each is there and belongs to this plan.
// `openPart`, when given, opens a part in place of its path (which then only names it).
void JoinParts(const Plan& plan, const std::function<std::string(int32_t)>& partPath, const std::string& patchFile,
               const Progress& onprogress, const std::function<int(int32_t)>& openPart = {});
// Writes job `id`'s part into the open file `out`, with scratch files in
// `scratch`; `onprogress` hears the job's share done, `onmember` each member done.
void WritePart(const Plan& plan, int32_t id, const std::string& oldRoot, const std::string& newRoot,
               const std::string& scratch, int out, const std::string& cache, const Progress& onprogress,
               const std::function<void()>& onmember = {});

// The plan kept in a folder for jobs elsewhere: PLANDIR/plan, PLANDIR/parts/,
// PLANDIR/jobs.txt (one command a line, largest jobs first, the ones the
// cache already held left out). `program` is how the commands start.
void WritePlanFolder(const Plan& plan, const std::string& planDir, const std::string& program,
                     const std::string& cache);
Plan ReadPlanFolder(const std::string& planDir);

// Shared by the plan, its folder and the cache: a path made absolute (its
// folders resolved), the patch kind as they name it, the cache folder made
// (the user's own).
std::string Absolute(const std::string& path);
std::string FormatWord(PatchFormat format);
void MakeCacheFolder(const std::string& cache);

// make: plan, jobs on every core, and join in one process; `onprogress`
// tells of the scan and the parts, `onpackprogress` of the join.
// Named pipes, sockets and devices of the new tree are left out, said once through `onmessage`.
void MakeFolderPatch(const std::string& oldDir, const std::string& newDir, const std::string& patchFile,
                     const FolderOptions& options, const Progress& onprogress, const Progress& onpackprogress,
                     const std::function<void(const std::string&)>& onmessage = {}, const ItemProgress& onitem = {});
// The one line that names the entries a scan left out; empty when none.
std::string SkippedMessage(const std::string& newDir, const std::vector<std::string>& skipped);


} // namespace quorvel
