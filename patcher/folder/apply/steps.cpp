#include "folder/apply/steps.h"

#include "base/fileio.h"
#include "base/platform.h"

#include <map>
#include <set>
#include <string_view>

namespace quorvel::apply {

namespace {

// True for a hard link of the new tree that the tree at `root` does not have
// yet: the file stands there under its own inode, or its first name changes.
bool SeparateFrom(const std::map<std::string_view, const ManifestEntry*>& files, const ManifestEntry& e,
                  const std::string& root)
{
    if (e.linkedTo.empty())
        return false;
    const auto first = files.find(e.linkedTo);
    if (first == files.end() || first->second == nullptr || first->second->source != Source::Keep)
        return true;
    os::Info a, b;
    return !os::InfoOf(Join(root, e.path), a) || !os::InfoOf(Join(root, e.linkedTo), b) ||
           a.device != b.device || a.inode != b.inode;
}

// Named by step; the plain append keeps g++ 12's -Wrestrict false alarm away.
std::string StepFile(const std::string& work, char kind, std::size_t i)
{
    std::string name(1, kind);
    name.append(std::to_string(i));
    return Join(work, name);
}

} // namespace

std::string Staged(const std::string& work, std::size_t i) { return StepFile(work, 's', i); }
std::string Backup(const std::string& work, std::size_t i) { return StepFile(work, 'b', i); }

bool Exists(const std::string& path, os::Info* out)
{
    os::Info st;
    const bool there = os::InfoOf(path, st);
    if (out != nullptr)
        *out = st;
    return there;
}

std::vector<Step> StepsFor(const Manifest& m, const std::string& rootNow, bool inPlace)
{
    std::vector<Step> steps;
    const auto here = [&](const std::string& path, Step& s) {
        os::Info now;
        s.existed = Exists(Join(rootNow, path), &now);
        s.oldMode = s.existed ? now.mode & 0777 : 0;
    };
    if (inPlace)
        for (const Removal& r : m.removals) {
            Step s;
            s.kind = Step::Remove;
            s.path = r.path;
            s.removed = r.kind;
            here(r.path, s);
            steps.push_back(s);
        }
    std::set<std::string> removed;
    if (inPlace)
        for (const Removal& r : m.removals)
            removed.insert(r.path);
    std::map<std::string_view, const ManifestEntry*> files; // hard links' first names
    for (const ManifestEntry& e : m.entries)
        if (!e.linkedTo.empty())
            files.emplace(e.linkedTo, nullptr);
    for (const ManifestEntry& e : m.entries)
        if (const auto f = files.find(e.path); f != files.end())
            f->second = &e;
    for (const ManifestEntry& e : m.entries) {
        Step s;
        s.path = e.path;
        s.mode = e.mode;
        here(e.path, s);
        // What stood there is of another kind, and its own removal step puts it back.
        if (removed.count(e.path) != 0)
            s.existed = false, s.oldMode = 0;
        if (e.kind == EntryKind::Folder) {
            s.kind = Step::Folder;
        } else if (e.kind == EntryKind::Link) {
            s.kind = Step::Link;
            s.target = e.target;
        } else if (inPlace && e.source == Source::Keep && !SeparateFrom(files, e, rootNow)) {
            if (s.oldMode == e.mode)
                continue;
            s.kind = Step::Mode;
        } else {
            s.kind = Step::File;
        }
        steps.push_back(s);
    }
    return steps;
}

} // namespace quorvel::apply
