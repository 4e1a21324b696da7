/*
 * Turns a Journal into a small text file in the work folder and back. WriteJournal lays out a
 * header, the patch id, the old root, the phase and one line for each step, closes with "end", and
 * puts the result in place by a rename. ReadJournal takes the lines in that same fixed order and
 * throws on the first that does not fit, so a change to either side's layout needs the other
 * changed too.
 */
#include "folder/journal.h"

#include "base/error.h"
#include "base/platform.h"
#include "base/fileio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorvel {

namespace {

constexpr const char* kJournalHeader = "quorvel-apply 1";
// Indexed by Phase, so the order must follow the enum: "done" is at 2, as Phase::Done is.
constexpr const char* kPhaseNames[] = {"staging", "committing", "done", "rolling-back", "rolled-back"};
std::string StepLine(const Step& s)
{
    char modes[32];
    std::snprintf(modes, sizeof modes, "%03o %03o %d %d", s.mode, s.oldMode, s.existed ? 1 : 0, int(s.removed));
    // A folder step to mode 755 over one that had 700 starts "step 2 755 700 1 0". An empty target
    // becomes "-", since the reader needs seven fields.
    return "step " + std::to_string(int(s.kind)) + " " + modes + " " + EscapeName(s.path) + " " +
           (s.target.empty() ? "-" : EscapeName(s.target)) + "\n";
}

} // namespace

void WriteJournal(const std::string& work, const Journal& j)
{
    std::string text = std::string(kJournalHeader) + "\npatch " + j.patchId + "\nold-root " + EscapeName(j.oldRoot) +
                       "\nstate " + kPhaseNames[int(j.phase)] + "\n";
    for (const Step& s : j.steps)
        text += StepLine(s);
    // Marks the text as complete: a journal cut short runs out of lines before "end" and is
    // refused.
    text += "end\n";
    const std::string temp = Join(work, "journal.new");
    os::RemoveFile(temp); // a killed run's
    const auto write = [&](int fd) {
        if (!WriteAll(fd, text.data(), text.size()))
            throw PatchError(ErrorKind::Output, "Cannot write " + Shown(temp) + ": " + ErrnoText(errno));
    };
    if (!WriteNewFile(temp, 0600, write))
        throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(temp)) + ": " + ErrnoText(EEXIST));
    // The rename swaps in the whole new text at once, so a kill before it leaves the previous
    // journal as it was.
    if (!os::Rename(temp, Join(work, "journal")))
        throw PatchError(ErrorKind::Output, "Cannot write the journal in " + Shown(work) + ": " + ErrnoText(errno));
    SyncFolder(work);
}

std::optional<Journal> ReadJournal(const std::string& work)
{
    const std::string path = Join(work, "journal");
    if (!os::InfoOf(path))
        return std::nullopt;
    const FileBuffer file = LoadFile(path);
    const std::string text(reinterpret_cast<const char*>(file.data.get()), size_t(file.size));
    const auto bad = [&] { return PatchError(ErrorKind::Interrupted, Shown(path) + " is damaged: finish or roll back by hand"); };
    Journal j;
    std::size_t at = 0;
    const auto line = [&]() {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            throw bad();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        return l;
    };
    if (line() != kJournalHeader)
        throw bad();
    std::string l = line();
    if (l.rfind("patch ", 0) != 0)
        throw bad();
    j.patchId = l.substr(6);
    l = line();
    if (l.rfind("old-root ", 0) != 0 || !UnescapeName(l.substr(9), j.oldRoot))
        throw bad();
    l = line();
    const auto phase = std::find_if(std::begin(kPhaseNames), std::end(kPhaseNames),
                                    [&](const char* name) { return l == std::string("state ") + name; });
    if (phase == std::end(kPhaseNames))
        throw bad();
    j.phase = Phase(phase - std::begin(kPhaseNames));
    while ((l = line()) != "end") {
        Step s;
        int kind = 0, existed = 0, removed = 0;
        unsigned mode = 0, oldMode = 0;
        // Each buffer holds the whole line and its terminator, so neither unbounded %s can
        // overrun.
        std::vector<char> path(l.size() + 1), target(l.size() + 1);
        if (std::sscanf(l.c_str(), "step %d %o %o %d %d %s %s", &kind, &mode, &oldMode, &existed, &removed, path.data(),
                        target.data()) != 7 ||
            kind < 0 || kind > 4 || !UnescapeName(path.data(), s.path) || !SafeRelativePath(s.path))
            throw bad();
        s.kind = Step::Kind(kind);
        s.mode = mode & 0777;
        s.oldMode = oldMode & 0777;
        s.existed = existed != 0;
        // Clamped before the cast, so 7 becomes 2, while a kind outside 0 to 4 is refused above.
        s.removed = EntryKind(std::clamp(removed, 0, 2));
        if (std::strcmp(target.data(), "-") != 0 && !UnescapeName(target.data(), s.target))
            throw bad();
        j.steps.push_back(s);
    }
    return j;
}


} // namespace quorvel
