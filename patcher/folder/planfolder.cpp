// The plan kept in a folder for jobs elsewhere: its plan file's text, the
// parts folder and the list of job commands, written and read back.
#include "folder/folderpatch.h"

#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace quorvel {

namespace {

// Turns a plan into a line-based text file and a list of shell commands, and turns that text back
// into a plan. The text holds this header, the options, the two roots, the member lines, the job
// lines and last the manifest, which runs to the end of the file. Reading goes through the same
// order with one cursor: member lines have to come before the jobs that use them, because a job is
// checked against the members read so far. What is read is accepted only if jobs, members and
// manifest agree at the end.
constexpr const char* kPlanHeader = "quorvel-plan 1";

} // namespace

// The plan file is committed before jobs.txt, so the commands listed there name a plan that is
// already in place. Both folders may exist from an earlier call.
void WritePlanFolder(const Plan& plan, const std::string& planDir, const std::string& program,
                     const std::string& cache)
{
    if (!os::MakeFolder(planDir, 0777) && errno != EEXIST)
        throw PatchError("Cannot make the plan folder " + Shown(planDir) + ": " + ErrnoText(errno));
    CheckOwnedByUser(planDir, "plan folder");
    const std::string parts = Join(planDir, kPartsFolder);
    if (!os::MakeFolder(parts, 0777) && errno != EEXIST)
        throw PatchError("Cannot make " + Shown(parts) + ": " + ErrnoText(errno));
    std::string text = std::string(kPlanHeader) + "\n";
    // FormatWord's text is joined on without a blank here, so a word it gives has to bring its own
    // for ReadOptions to split it from the scan speed.
    text += "options " + std::to_string(plan.options.best) + " " + std::to_string(plan.options.bufferSize) + " " +
            std::to_string(plan.options.scanSpeed) + FormatWord(plan.options.format) + "\n";
    text += "old-root " + EscapeName(plan.oldRoot) + "\nnew-root " + EscapeName(plan.newRoot) + "\n";
    for (const PlanJob& j : plan.members) {
        // Word by word: one long sum of strings here trips a false warning of GCC 12.
        text += "member";
        // ReadMember splits the line at blanks, which is why a path goes in escaped.
        for (const std::string& word :
             {std::to_string(j.id), std::to_string(j.newSize), HexOf(j.newDigest), EscapeName(j.newPath)})
            text += " " + word;
        // The old file's three fields are written together or not at all: the reader accepts 4 or
        // 7 fields, nothing between.
        if (j.hasOld)
            for (const std::string& word : {std::to_string(j.oldSize), HexOf(j.oldDigest), EscapeName(j.oldPath)})
                text += " " + word;
        text += "\n";
    }
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        // Only the first id and the count are kept, so a job's members must have consecutive ids:
        // 5, 6, 7 becomes "job 5 3".
        text += "job " + std::to_string(plan.jobs[job].front()) + " " + std::to_string(plan.jobs[job].size());
        if (plan.pieces[job].count > 1)
            text += " piece " + std::to_string(plan.pieces[job].index) + " " + std::to_string(plan.pieces[job].count);
        text += "\n";
    }
    text += "manifest\n" + EncodeManifest(plan.draft, ManifestUse::Plan);
    const std::string planFile = Join(planDir, "plan");
    ReplacingFile out(planFile, planFile);
    out.Write(text.data(), text.size());
    out.Commit(MaskedMode(0666));

    MakeCacheFolder(cache);
    // Largest jobs first, so that the last to finish are short; the cache's jobs are done here.
    std::vector<std::pair<int64_t, int32_t>> order;
    const std::string absolutePlan = Absolute(planDir);
    for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
        // A job whose part the cache supplies gets no line in jobs.txt.
        if (PartFromCache(plan, int32_t(job), cache, Join(parts, PartName(int32_t(job)))))
            continue;
        int64_t cost = 0;
        for (const int32_t m : plan.jobs[job])
            cost += plan.members[size_t(m)].newSize + plan.members[size_t(m)].oldSize;
        // Pieces share their member's cost: 600 new and 400 old bytes in 4 pieces count as 250 for
        // each piece. The count must be at least 1 here.
        order.push_back({cost / plan.pieces[job].count, int32_t(job)});
    }
    // Stable, so jobs of equal cost stay in job order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // jobs.txt holds a job a line (GNU parallel runs each line): a name with a
    // line break would split a job in two commands.
    for (const std::string& name : {program, absolutePlan, cache})
        if (name.find_first_of("\n\r") != std::string::npos)
            throw PatchError("Cannot list the jobs of " + Shown(planDir) + ": " + Shown(name) +
                             " holds a line break, and jobs.txt lists one job a line; rename it");
    std::string jobs;
    // Plan and cache are given as absolute paths, so these arguments do not depend on the folder a
    // line is run from. Quoting keeps a name with blanks one argument.
    for (const auto& [cost, job] : order)
        jobs += os::QuotedForShell(program) + " job " + (cache.empty() ? "" : "--cache " + os::QuotedForShell(Absolute(cache)) + " ") +
                os::QuotedForShell(absolutePlan) + " " + std::to_string(job) + "\n";
    const std::string jobsFile = Join(planDir, "jobs.txt");
    ReplacingFile list(jobsFile, jobsFile);
    list.Write(jobs.data(), jobs.size());
    list.Commit(MaskedMode(0666));
}

namespace {

std::string ReadPlanText(const std::string& planDir, const std::string& planFile)
{
    CheckOwnedByUser(planDir, "plan folder");
    ScopedFd fd(os::OpenForReading(planFile));
    // The facts come from the open descriptor, so the owner check and the size below concern the
    // very file that is read, even if the name is replaced meanwhile.
    const auto st = fd.ok() ? os::InfoOf(fd.get()) : std::nullopt;
    if (!st)
        throw PatchError(ErrorKind::Input, "Cannot read the plan " + Shown(planFile) + ": " + ErrnoText(errno));
    CheckOwnedByUser(planFile, *st, "plan");
    std::string text(size_t(st->size), '\0');
    std::size_t got = 0;
    // A file that shrank after its size was taken gives fewer bytes and is refused.
    if (!ReadFull(fd.get(), text.data(), text.size(), got) || got != text.size())
        throw PatchError(ErrorKind::Input, "Cannot read the plan " + Shown(planFile) + ": " + ErrnoText(errno));
    return text;
}

// The plan file's lines in turn, and its refusal.
struct PlanLines {
    // Both members are references: the text and the name must outlive this object.
    const std::string& text;
    const std::string& planFile;
    std::size_t at = 0;

    PatchError Bad(const std::string& what) const { return PatchError(Shown(planFile) + " is damaged: " + what); }
    // Each line needs its line break, the last one too. Afterwards `at` is the start of the unread
    // text, which ReadPlanFolder relies on to find the manifest.
    std::string Next()
    {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            throw Bad("it is cut short");
        std::string line = text.substr(at, end - at);
        at = end + 1;
        return line;
    }
    // Takes two hex digits a byte, so "0a" gives 10. It looks up to 30 characters in, whatever the
    // string's length, so `hex` must point into a buffer at least that long, zeroed after its
    // text.
    Digest DigestOf(const char* hex) const
    {
        Digest d{};
        for (int i = 0; i < 16; ++i) {
            unsigned b = 0;
            if (std::sscanf(hex + 2 * i, "%2x", &b) != 1)
                throw Bad("a digest is unreadable");
            d[size_t(i)] = uint8_t(b);
        }
        return d;
    }
};

void ReadOptions(PlanLines& lines, FolderOptions& options)
{
    int best = 0;
    char format[16] = "";
    const int fields = std::sscanf(lines.Next().c_str(), "options %d %d %d %15s", &best, &options.bufferSize,
                                   &options.scanSpeed, format);
    if (fields < 3 || options.bufferSize < 1 || options.scanSpeed < 1)
        throw lines.Bad("its options line is unreadable");
    options.best = best != 0;
    // An options line that names no kind is a plan of the TPF0 kind.
    if (fields == 3)
        options.format = PatchFormat::Tpf0;
    else if (std::strcmp(format, "smallest") == 0)
        options.format = PatchFormat::Default;
    else if (std::strcmp(format, "diff") == 0)
        options.format = PatchFormat::Diff;
    else
        throw lines.Bad("its options line names an unknown patch kind");
}

void ReadRoot(PlanLines& lines, const char* word, std::string& into)
{
    const std::string line = lines.Next();
    const std::string prefix = std::string(word) + " ";
    if (line.rfind(prefix, 0) != 0 || !UnescapeName(line.substr(prefix.size()), into))
        throw lines.Bad(std::string("its ") + word + " line is unreadable");
}

// "job FIRST COUNT [piece INDEX PIECES]": the jobs take the members in turn,
// and a member's pieces follow each other to the last.
void ReadJob(const PlanLines& lines, const std::string& line, Plan& plan, int32_t& next)
{
    int first = 0, count = 0, used = 0;
    unsigned index = 0, pieces = 1;
    // %n stores how many characters were matched, so comparing it with the line's length refuses
    // trailing text. "job 4 1 piece 0 3" also yields two numbers here, but `used` is 7, so it is
    // left to the piece form.
    const bool whole = std::sscanf(line.c_str(), "job %d %d%n", &first, &count, &used) == 2 &&
                       std::size_t(used) == line.size();
    const bool piece = !whole &&
                       std::sscanf(line.c_str(), "job %d %d piece %u %u%n", &first, &count, &index, &pieces, &used) ==
                           4 &&
                       std::size_t(used) == line.size() && count == 1 && pieces > 1 && index < pieces;
    // A piece goes on with the member the one before it began, until its last.
    const bool open = !plan.pieces.empty() && plan.pieces.back().index + 1 < plan.pieces.back().count;
    // With `next` at 4, "job 4 1 piece 0 3" is accepted and moves it to 5. The following line must
    // then be piece 1 of 3 and name member 4, that is next - 1; a new job is refused until piece 2
    // has come.
    const bool expected = piece && index > 0 ? open && first == next - 1 && plan.pieces.back().count == pieces &&
                                                   plan.pieces.back().index + 1 == index
                                             : !open && first == next;
    // `expected` is tested before the casts: by then `first` is next or next - 1 and cannot be
    // negative.
    if ((!whole && !piece) || !expected || count < 1 || size_t(first) + size_t(count) > plan.members.size())
        throw lines.Bad("a job line is unreadable: " + Shown(line.substr(0, 80)));
    std::vector<int32_t> job;
    for (int i = 0; i < count; ++i)
        job.push_back(first + i);
    plan.jobs.push_back(job);
    plan.pieces.push_back({index, pieces});
    next = first + count;
}

// "member ID SIZE DIGEST PATH [OLD_SIZE OLD_DIGEST OLD_PATH]", the ids in turn.
PlanJob ReadMember(const PlanLines& lines, const std::string& line, int32_t id)
{
    PlanJob j;
    // Zeroed and 40 long, which is what DigestOf needs when a digest is too short: it then meets
    // an empty string and throws.
    char newDigest[40] = {}, oldDigest[40] = {};
    // As long as the whole line plus the terminator, so the unbounded %s below cannot run past
    // them.
    std::vector<char> newPath(line.size() + 1), oldPath(line.size() + 1);
    long long newSize = 0, oldSize = 0;
    const int n = std::sscanf(line.c_str(), "member %d %lld %39s %s %lld %39s %s", &j.id, &newSize, newDigest,
                              newPath.data(), &oldSize, oldDigest, oldPath.data());
    // The id must equal the member's position, since jobs use ids as indexes into plan.members.
    if ((n != 4 && n != 7) || j.id != id || !UnescapeName(newPath.data(), j.newPath) || !SafeRelativePath(j.newPath))
        throw lines.Bad("a member line is unreadable: " + Shown(line.substr(0, 80)));
    j.newSize = newSize;
    j.newDigest = lines.DigestOf(newDigest);
    if (n == 7) {
        j.hasOld = true;
        j.oldSize = oldSize;
        if (!UnescapeName(oldPath.data(), j.oldPath) || !SafeRelativePath(j.oldPath))
            throw lines.Bad("a member's old file is unreadable");
        j.oldDigest = lines.DigestOf(oldDigest);
    }
    return j;
}

} // namespace

Plan ReadPlanFolder(const std::string& planDir)
{
    const std::string planFile = Join(planDir, "plan");
    const std::string text = ReadPlanText(planDir, planFile);
    PlanLines lines{text, planFile};
    Plan plan;
    if (lines.Next() != kPlanHeader)
        throw lines.Bad("it is not a plan of version 1");
    ReadOptions(lines, plan.options);
    ReadRoot(lines, "old-root", plan.oldRoot);
    ReadRoot(lines, "new-root", plan.newRoot);
    int32_t next = 0;
    // A text without a "manifest" line ends in the exception from Next, not in an endless loop.
    for (std::string line; (line = lines.Next()) != "manifest";) {
        if (line.rfind("job ", 0) == 0)
            ReadJob(lines, line, plan, next);
        else
            plan.members.push_back(ReadMember(lines, line, int32_t(plan.members.size())));
    }
    plan.draft = DecodeManifest(text.substr(lines.at), Shown(planFile), ManifestUse::Plan);
    // `next` must have reached the member count, so each member has a job. The last test is needed
    // besides: a member cut in 3 already moves `next` at its first piece, so missing later pieces
    // would not show in it.
    if (plan.draft.members != int32_t(plan.members.size()) || size_t(next) != plan.members.size() ||
        (!plan.pieces.empty() && plan.pieces.back().index + 1 < plan.pieces.back().count))
        throw lines.Bad("its jobs, members and manifest differ");
    // The id is not stored in the file but worked out from the plan just read, so it comes after
    // everything else is filled in.
    plan.id = PlanId(plan);
    return plan;
}

} // namespace quorvel
