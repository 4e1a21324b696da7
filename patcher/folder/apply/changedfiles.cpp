/*
 * Finds files whose content an apply would lose, by comparing what stands in the tree with the
 * digests in the manifest. FilesReplacedUnread makes the list, ChangedSinceMade digests each file
 * and records its state, and ChangedSinceSeen later needs that same list to spot changes made in
 * between. The list points into the manifest, which must outlive it unchanged.
 */
#include "folder/apply/changedfiles.h"

#include "base/digest.h"
#include "folder/folderapply.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/jobpool.h"
#include "base/platform.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace quorvel::apply {

bool AsExpected(const Seen& s, const std::string& full)
{
    int64_t size = 0;
    const Digest found = DigestOfFile(full, size);
    // A null digest means that this alternative cannot match. Where the patch adds a file, only
    // the new content passes; for a removal, only the old content does.
    const bool asMade = s.digest != nullptr && size == s.size && found == *s.digest;
    const bool asNew = s.now != nullptr && found == *s.now;
    return asMade || asNew;
}

std::vector<Seen> FilesReplacedUnread(const Manifest& m)
{
    std::vector<Seen> list;
    for (const ManifestEntry& e : m.entries) {
        if (e.kind != EntryKind::File || e.source == Source::Keep)
            continue;
        // A Patch entry without `replaces` is left out, and so is a whole or copied one in a
        // manifest below version 2.
        if (e.replaces)
            list.push_back({&e.path, e.replacedSize, &e.replacedDigest, &e.digest});
        else if (m.version >= 2 && (e.source == Source::Whole || e.source == Source::Copy))
            list.push_back({&e.path, -1, nullptr, &e.digest}); // the old tree had nothing here
    }
    for (const Removal& r : m.removals)
        if (r.kind == EntryKind::File && r.known)
            list.push_back({&r.path, r.size, &r.digest, nullptr});
    return list;
}

std::vector<std::string> ChangedSinceMade(std::vector<Seen>& seen, const std::string& root)
{
    // Chars rather than vector<bool>, whose packed bits cannot be written from several threads at
    // once.
    std::vector<char> changed(seen.size(), 0);
    OnEveryCore(seen.size(), [&](std::size_t i) {
        const std::string full = Join(root, *seen[i].path);
        // The state is taken before the digest. A file saved while it is being digested then no
        // longer matches the recorded times, and ChangedSinceSeen reads it again.
        seen[i].there = os::InfoOf(full, seen[i].st);
        if (!seen[i].there || !seen[i].st.file())
            return; // what stands there otherwise is checked with the steps
        changed[i] = !AsExpected(seen[i], full);
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (changed[i])
            out.push_back(*seen[i].path);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ChangedSinceSeen(const std::vector<Seen>& seen, const std::string& root)
{
    std::vector<std::string> out;
    for (const Seen& s : seen) {
        const std::string full = Join(root, *s.path);
        os::Info st;
        if (!os::InfoOf(full, st) || !st.file())
            continue; // gone, or of another kind: checked with the steps
        // Equal identity, size and times spare a second read of the file. If any differs, the
        // digest decides, so a file merely touched or saved with the same bytes is not reported.
        const bool same = s.there && st.device == s.st.device && st.inode == s.st.inode &&
                          st.size == s.st.size && st.modified == s.st.modified && st.changed == s.st.changed;
        if (!same && !AsExpected(s, full))
            out.push_back(*s.path);
    }
    return out;
}

std::string NameList(const std::vector<std::string>& paths)
{
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < 10; ++i)
        list += (i > 0 ? ", " : "") + Shown(paths[i]);
    if (paths.size() > 10)
        list += ", ...";
    return list;
}

bool AlreadyNew(const Manifest& m, const std::string& root)
{
    for (const Removal& r : m.removals) {
        os::Info st;
        if (!os::InfoOf(Join(root, r.path), st))
            continue;
        const EntryKind kind = st.folder() ? EntryKind::Folder : st.link() ? EntryKind::Link : EntryKind::File;
        // Something of another kind at a removed path does not count as left over, since the new
        // tree may have, say, a folder where a file was removed.
        if (kind == r.kind)
            return false;
    }
    try {
        // No value means that no difference was found. A PatchError during the check counts as
        // "not already new".
        return !CheckTreeAgainst(m, root, {}, nullptr).has_value();
    } catch (const PatchError&) {
        return false;
    }
}

} // namespace quorvel::apply
