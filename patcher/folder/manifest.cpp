/*
 * Turns a manifest into line-based text and back, refusing text that breaks the format.
 * EncodeManifest chooses the version, then writes the entries, the removals, the member count and
 * an end line. DecodeManifest splits each line into words and hands them, in a shared LineReader,
 * to ReadEntry or ReadRemoval; what a single line can show is checked there, and what depends on
 * other lines is left to CheckPaths at the end. Names are escaped, so spaces and newlines in them
 * cannot be taken for separators. Writer and reader must be given the same ManifestUse, which
 * decides whether a patch may carry "replaces".
 */
#include "folder/manifest.h"

#include <map>

#include "base/fileio.h"
#include "base/error.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <type_traits>

namespace quorvel {

namespace {

// Version 2 adds what the old tree held where a file is replaced whole or
// removed (so that a whole or copied file without it replaces nothing); a
// manifest with none of these is still written as version 1.
constexpr const char* kHeader1 = "quorvel-folder-patch 1";
constexpr const char* kHeader2 = "quorvel-folder-patch 2";
// Also the bound on member numbers, which keeps them within int32_t, and entry positions within
// the uint32_t index of CheckPaths.
constexpr std::size_t kMaxEntries = 10'000'000;
// In bytes after unescaping; it bounds tree paths and link targets alike.
constexpr std::size_t kMaxPath = 4096;

const char* KindWord(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Folder: return "folder";
    case EntryKind::Link: return "link";
    case EntryKind::File: return "file";
    }
    return "";
}

// Each single space separates, so "a  b" gives "a", "" and "b", and a doubled space upsets the
// word counts the readers test. An empty line gives one empty word, so w[0] can be read without a
// check.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Accepts plain digits from 0 to `limit`, without sign or space; leading zeros pass within the 19
// characters. On failure `value` may hold a partial result. With base 8 and limit 0777 (511),
// "777" passes, as its last step has 63 <= (511 - 7) / 8 = 63, while "1000" stops at 64 > 511 / 8
// = 63.
bool Number(const std::string& text, int64_t limit, int64_t& value, int base = 10)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        // Refused before it grows past the limit: a long number never overflows.
        if (digit < 0 || digit >= base || value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

bool DigestFrom(const std::string& text, Digest& digest)
{
    if (text.size() != 32)
        return false;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned byte = 0;
        // sscanf alone would take a sign or skip a space, as in "+f"; the isxdigit tests demand
        // two real hex digits.
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &byte) != 1 || !std::isxdigit(uint8_t(text[2 * i])) ||
            !std::isxdigit(uint8_t(text[2 * i + 1])))
            return false;
        digest[i] = uint8_t(byte);
    }
    return HexOf(digest) == text; // lower case only: one spelling per digest
}

// "a/b/c" gives "a/b"; a name directly in the root gives the empty string, which CheckPaths takes
// as the root.
std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

FileChange ChangeOf(const ManifestEntry& file)
{
    if (file.source == Source::Keep)
        return FileChange::Kept;
    if (file.source == Source::Whole)
        return FileChange::Whole;
    // Copies and patches both end here: what separates the two counts is whether the old file has
    // the same path, not whether its content changed.
    return file.oldPath == file.path ? FileChange::Patched : FileChange::Moved;
}

ChangeCounts CountChanges(const Manifest& manifest)
{
    ChangeCounts c;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.kind != EntryKind::File)
            continue;
        // Adds up the new tree's file sizes, kept files included, so this is not the amount of
        // data a patch carries.
        c.bytes += e.size;
        switch (ChangeOf(e)) {
        case FileChange::Kept: ++c.kept; break;
        case FileChange::Moved: ++c.moved; break;
        case FileChange::Patched: ++c.patched; break;
        case FileChange::Whole: ++c.whole; break;
        }
    }
    return c;
}

// Six digits are a minimum, not a limit: 7 gives "data/000007" and 1234567 gives "data/1234567".
// The buffer has room for any int32_t.
std::string MemberName(int32_t member)
{
    char name[32];
    std::snprintf(name, sizeof name, "data/%06d", member);
    return name;
}

// Leaves only visible ASCII, with "%" itself escaped so that the result can be read back: "a b%"
// becomes "a%20b%25". Bytes of UTF-8 names are escaped one by one.
std::string EscapeName(const std::string& name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        // Plain char may be signed; without the cast a byte of 0x80 or more could be negative and
        // give a wrong index into `digits`.
        const auto b = uint8_t(c);
        if (b <= 0x20 || b >= 0x7f || c == '%')
            out += {'%', digits[b >> 4], digits[b & 15]};
        else
            out += c;
    }
    return out;
}

bool UnescapeName(const std::string& text, std::string& name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = uint8_t(text[i]);
        // EscapeName would have escaped these bytes, so finding one raw means the text did not
        // come from it.
        if (b <= 0x20 || b >= 0x7f)
            return false;
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Two digits must follow the "%": in "%2" the index i + 2 is 2, the size, and the name is
        // refused; in "%20" the size is 3 and it goes on.
        if (i + 2 >= text.size())
            return false;
        // Upper case alone, as EscapeName writes it.
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        name += char(high * 16 + low);
        // Skips the two digits; the loop's own step skips the "%".
        i += 2;
    }
    return true;
}

bool SafeRelativePath(const std::string& path)
{
    if (path.empty() || path.size() > kMaxPath || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t at = 0;
    bool first = true;
    // Running while `at` equals the size makes a trailing slash yield one more, empty part, so
    // "a/" is refused just like "a//b".
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        // The apply's folder is refused as the first part alone, since it lies directly in the
        // root; deeper down the name is allowed.
        if (part.empty() || part == "." || part == ".." || part.size() > 255 || (first && part == kApplyFolder))
            return false;
        first = false;
        at = end + 1;
    }
    return true;
}

namespace {

// The manifest's text built by appending; no stream, so the self-applying
// program links no locale.
struct TextOut {
    std::string text;
    TextOut& operator<<(const std::string& s) { text += s; return *this; }
    TextOut& operator<<(const char* s) { text += s; return *this; }
    // Chosen over the template for a char, so ' ' is written as a space and not as the number 32.
    TextOut& operator<<(char c) { text += c; return *this; }
    template <typename N>
    requires std::is_integral_v<N> TextOut& operator<<(N n)
    {
        text += std::to_string(n);
        return *this;
    }
};

} // namespace

std::string EncodeManifest(const Manifest& manifest, ManifestUse use)
{
    // The version says what is written, never more.
    const auto writesReplaced = [&](const ManifestEntry& e) {
        // A patch's "replaces" is written for a plan alone. ReadFile applies the same rule, and in
        // another use its word count would not fit a patch line.
        return e.replaces && (e.source == Source::Whole || e.source == Source::Copy ||
                              (use == ManifestUse::Plan && e.source == Source::Patch));
    };
    TextOut out;
    bool second = false;
    // A whole or copied file makes it version 2 too: there, no "replaces" says
    // that the old tree held nothing at its path, which an in-place apply checks.
    for (const ManifestEntry& e : manifest.entries)
        second = second || writesReplaced(e) || !e.linkedTo.empty() ||
                 (e.kind == EntryKind::File && (e.source == Source::Whole || e.source == Source::Copy));
    // A removed file's size and digest have no place in a version 1 line.
    for (const Removal& r : manifest.removals)
        second = second || r.known;
    out << (second ? kHeader2 : kHeader1) << "\n";
    char mode[16];
    for (const ManifestEntry& e : manifest.entries) {
        // Octal with at least three digits, so 0644 gives "644" and 5 gives "005"; ModeAt reads it
        // back in base 8.
        std::snprintf(mode, sizeof mode, "%03o", e.mode);
        switch (e.kind) {
        case EntryKind::Folder:
            out << "folder " << mode << ' ' << EscapeName(e.path) << "\n";
            break;
        case EntryKind::Link:
            out << "link " << EscapeName(e.path) << ' ' << EscapeName(e.target) << "\n";
            break;
        case EntryKind::File:
            out << "file " << mode << ' ' << e.size << ' ' << HexOf(e.digest) << ' ' << EscapeName(e.path);
            switch (e.source) {
            case Source::Keep: out << " keep"; break;
            // No old size or digest follows, because a copy has the new file's content; ReadFile
            // fills them in from the new ones.
            case Source::Copy: out << " copy " << EscapeName(e.oldPath); break;
            case Source::Patch:
                out << " patch " << e.member << ' ' << EscapeName(e.oldPath) << ' ' << e.oldSize << ' '
                    << HexOf(e.oldDigest);
                break;
            case Source::Whole: out << " whole " << e.member; break;
            }
            // The order of the two tails matters: ReadFile takes them off from the end, "linked"
            // first and then "replaces".
            if (writesReplaced(e))
                out << " replaces " << e.replacedSize << ' ' << HexOf(e.replacedDigest);
            if (!e.linkedTo.empty())
                out << " linked " << EscapeName(e.linkedTo);
            out << "\n";
            break;
        }
    }
    // Must come after the entries, since DecodeManifest refuses an entry once it has seen a
    // removal.
    for (const Removal& r : manifest.removals)
    {
        out << "remove " << KindWord(r.kind) << ' ' << EscapeName(r.path);
        if (r.known && r.kind == EntryKind::File)
            out << ' ' << r.size << ' ' << HexOf(r.digest);
        out << "\n";
    }
    // Must come before the end line, which is refused when no member count has been read.
    out << "members " << manifest.members << "\n";
    // Counts entries and removals but not the header or the members line: three entries and one
    // removal give "end 4".
    out << "end " << manifest.entries.size() + manifest.removals.size() << "\n";
    // A member of a local is not moved by a plain return; without std::move the whole text would
    // be copied.
    return std::move(out.text);
}

namespace {

// One manifest line at a time: its number for the refusals, and its words.
struct LineReader {
    // A reference, so the caller's string must outlive the reader.
    const std::string& shown;
    std::size_t lineNumber = 0;
    std::vector<std::string> w;

    // Builds the error and leaves the throw to the caller, so the compiler sees that the path ends
    // there.
    PatchError Damaged(const std::string& what) const
    {
        return PatchError(shown + " is damaged: its manifest, line " + std::to_string(lineNumber) + ", " + what);
    }
    // Unescapes before it checks, so "%2E%2E" is seen as ".." and refused. Neither this nor the
    // two readers below test the index: the caller has to have checked the word count.
    void PathAt(std::size_t i, std::string& path) const
    {
        if (!UnescapeName(w[i], path) || !SafeRelativePath(path))
            throw Damaged("names an unsafe path (absolute, with \"..\", or the apply's own folder): " + Shown(w[i]));
    }
    // Checks the general bound alone, because the manifest's own member count is normally written
    // after the entries; CheckPaths compares against it later.
    int32_t MemberAt(std::size_t i) const
    {
        int64_t value = 0;
        if (!Number(w[i], kMaxEntries, value))
            throw Damaged("names a member out of bounds");
        return int32_t(value);
    }
    uint32_t ModeAt(std::size_t i) const
    {
        int64_t value = 0;
        if (!Number(w[i], 0777, value, 8))
            throw Damaged("has a mode beyond the permission bits");
        return uint32_t(value);
    }
};

Removal ReadRemoval(const LineReader& in, bool second)
{
    const std::vector<std::string>& w = in.w;
    Removal r;
    // The five-word form exists for files in version 2; a link, a folder or any version 1 removal
    // has exactly three words.
    const bool withFile = second && w.size() == 5 && w[1] == "file";
    if ((w.size() != 3 && !withFile) || (w[1] != "file" && w[1] != "link" && w[1] != "folder"))
        throw in.Damaged("is not a removal");
    r.kind = w[1] == "file" ? EntryKind::File : w[1] == "link" ? EntryKind::Link : EntryKind::Folder;
    in.PathAt(2, r.path);
    if (withFile) {
        r.known = true;
        if (!Number(w[3], kMaxTreeFileSize, r.size) || !DigestFrom(w[4], r.digest))
            throw in.Damaged("has a removed file's size or digest out of bounds");
    }
    return r;
}

// "file MODE SIZE DIGEST PATH HOW ..." with version 2's "replaces" and "linked" at its end.
ManifestEntry ReadFile(const LineReader& in, bool second, ManifestUse use)
{
    const std::vector<std::string>& w = in.w;
    ManifestEntry e;
    e.kind = EntryKind::File;
    e.mode = in.ModeAt(1);
    if (!Number(w[2], kMaxTreeFileSize, e.size) || !DigestFrom(w[3], e.digest))
        throw in.Damaged("has a file size or digest out of bounds");
    in.PathAt(4, e.path);
    // The words left once the optional tails are taken off, so that each form below can demand an
    // exact count.
    std::size_t words = w.size();
    // Version 2: "linked PATH" last, then "replaces SIZE DIGEST" after a whole or a copy.
    if (second && words >= 8 && w[words - 2] == "linked") {
        in.PathAt(words - 1, e.linkedTo);
        words -= 2;
    }
    // A whole file with both tails has 12 words: "linked" takes 2 and "replaces" 3, leaving the 7
    // tested below. The minimum of 10 is the shortest whole or copy line with this tail.
    if (second && words >= 10 && w[words - 3] == "replaces" &&
        (w[5] == "whole" || w[5] == "copy" || (use == ManifestUse::Plan && w[5] == "patch"))) {
        e.replaces = true;
        if (!Number(w[words - 2], kMaxTreeFileSize, e.replacedSize) || !DigestFrom(w[words - 1], e.replacedDigest))
            throw in.Damaged("has a replaced file's size or digest out of bounds");
        words -= 3;
    }
    const std::string& how = w[5];
    if (how == "keep" && words == 6) {
        e.source = Source::Keep;
        // A kept file is its own old file, so the old fields are filled in here and later code
        // need not treat it apart.
        e.oldPath = e.path;
        e.oldSize = e.size;
        e.oldDigest = e.digest;
    } else if (how == "copy" && words == 7) {
        e.source = Source::Copy;
        in.PathAt(6, e.oldPath);
        // A copy changes the path but not the content, so size and digest hold for the old file
        // too.
        e.oldSize = e.size;
        e.oldDigest = e.digest;
    } else if (how == "patch" && words == 10) {
        e.source = Source::Patch;
        e.member = in.MemberAt(6);
        in.PathAt(7, e.oldPath);
        if (!Number(w[8], kMaxTreeFileSize, e.oldSize) || !DigestFrom(w[9], e.oldDigest))
            throw in.Damaged("has an old file size or digest out of bounds");
    } else if (how == "whole" && words == 7) {
        e.source = Source::Whole;
        e.member = in.MemberAt(6);
    } else {
        throw in.Damaged("says nothing readable of where a file comes from");
    }
    return e;
}

ManifestEntry ReadEntry(const LineReader& in, const std::string& line, bool second, ManifestUse use)
{
    const std::vector<std::string>& w = in.w;
    // ReadFile uses w[5] without a test, so a shorter file line must not get there; it is refused
    // below as no entry.
    if (w[0] == "file" && w.size() >= 6)
        return ReadFile(in, second, use);
    ManifestEntry e;
    if (w[0] == "folder" && w.size() == 3) {
        e.kind = EntryKind::Folder;
        e.mode = in.ModeAt(1);
        in.PathAt(2, e.path);
    } else if (w[0] == "link" && w.size() == 3) {
        e.kind = EntryKind::Link;
        in.PathAt(1, e.path);
        // A target is text stored in a link, not a place in the tree, so PathAt's rules are not
        // applied; it must be non-empty, within kMaxPath and without a zero byte.
        if (!UnescapeName(w[2], e.target) || e.target.empty() || e.target.size() > kMaxPath ||
            e.target.find('\0') != std::string::npos)
            throw in.Damaged("has a link without a readable target");
    } else {
        // Cut to 80 bytes so that a very long line does not fill the message.
        throw in.Damaged("is not an entry: " + Shown(line.substr(0, 80)));
    }
    return e;
}

// The entries' paths as a whole: each once, each in a folder listed before
// it, links to a file before them, members in bounds, no path both kept and
// removed. Over one sorted index (4 bytes an entry, where sets of the paths
// took several copies of each: a manifest at the bounds would take gigabytes).
void CheckPaths(const Manifest& manifest, LineReader& in)
{
    const std::vector<ManifestEntry>& entries = manifest.entries;
    // The index is sorted in place of the entries, because their own order carries meaning for the
    // checks below.
    std::vector<uint32_t> sorted(entries.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = uint32_t(i);
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return entries[a].path < entries[b].path; });
    // Returns a pointer into `entries`, so comparing two such pointers tells which entry is listed
    // first.
    const auto find = [&](const std::string& path) -> const ManifestEntry* {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                                         [&](uint32_t i, const std::string& p) { return entries[i].path < p; });
        return it != sorted.end() && entries[*it].path == path ? &entries[*it] : nullptr;
    };
    // Equal paths are neighbours once sorted, so comparing each with the one before finds any
    // repeat.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (entries[sorted[i]].path == entries[sorted[i - 1]].path) {
            in.lineNumber = std::max(sorted[i], sorted[i - 1]) + 2;
            throw in.Damaged("names " + Shown(entries[sorted[i]].path) + " twice");
        }
    // Every entry lies in the root or in a folder named before it, never under a link or a file.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string parent = Parent(entries[i].path);
        if (parent.empty())
            continue;
        const ManifestEntry* folder = find(parent);
        // Testing the direct parent is enough: "a/b/c" needs "a/b" listed before it, and that
        // entry needs "a" by the same loop.
        if (folder == nullptr || folder->kind != EntryKind::Folder || folder > &entries[i]) {
            in.lineNumber = i + 2;
            throw in.Damaged("names " + Shown(entries[i].path) + " outside the folders it lists (under a link, a file, or "
                                                                 "a folder not listed before it)");
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& e = entries[i];
        if (e.linkedTo.empty())
            continue;
        const ManifestEntry* first = find(e.linkedTo);
        // A link to itself fails on `first >= &e`, and the test of linkedTo rules out chains, so
        // each linked name leads straight to a file that has its own source.
        if (first == nullptr || first >= &e || first->kind != EntryKind::File || !first->linkedTo.empty() ||
            first->mode != e.mode || first->size != e.size || first->digest != e.digest) {
            in.lineNumber = i + 2;
            throw in.Damaged("links " + Shown(e.path) + " to " + Shown(e.linkedTo) +
                             ", which is not a file named before it with the same mode and content");
        }
    }
    // Members count from 0: with 3 of them, 2 is the last valid number.
    for (const ManifestEntry& e : manifest.entries)
        if (e.member >= manifest.members)
            throw in.Damaged("names member " + std::to_string(e.member) + " of " + std::to_string(manifest.members));
    // A path may be removed and given again only as another kind (a file
    // that becomes a folder, a link that becomes a file): the removal goes first.
    for (const Removal& r : manifest.removals)
        if (const ManifestEntry* e = find(r.path); e != nullptr && e->kind == r.kind)
            throw PatchError(ErrorKind::Damaged, in.shown + " is damaged: its manifest both keeps and removes " + Shown(r.path));
}

} // namespace

Manifest DecodeManifest(const std::string& text, const std::string& shown, ManifestUse use)
{
    LineReader in{shown, 0, {}};
    Manifest manifest;
    bool ended = false, counted = false, second = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line needs its newline too, so text cut in the middle of a line is refused
        // here.
        if (end == std::string::npos)
            throw in.Damaged("has no line end");
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++in.lineNumber;
        if (in.lineNumber == 1) {
            // The header must match to the byte; the version read here decides which optional
            // words later lines may hold.
            if (line != kHeader1 && line != kHeader2)
                throw in.Damaged("is not a folder manifest of version 1 or 2 (a patch of a later Quorvel?)");
            second = line == kHeader2;
            manifest.version = second ? 2 : 1;
            continue;
        }
        // Nothing may follow the end line, not even an empty line.
        if (ended)
            throw in.Damaged("follows the end line");
        in.w = Words(line);
        const std::vector<std::string>& w = in.w;
        if (w[0] == "end") {
            int64_t count = 0;
            // The count catches whole lines lost from the middle, which would otherwise leave
            // readable text.
            if (w.size() != 2 || !Number(w[1], int64_t(kMaxEntries), count) ||
                std::size_t(count) != manifest.entries.size() + manifest.removals.size() || !counted)
                throw in.Damaged("ends with a count that does not match its entries");
            ended = true;
            continue;
        }
        // Tested before the line is parsed, so the two lists together cannot grow past the bound.
        if (manifest.entries.size() + manifest.removals.size() >= kMaxEntries)
            throw in.Damaged("has more than " + std::to_string(kMaxEntries) + " entries");
        if (w[0] == "members") {
            int64_t count = 0;
            // A second members line is refused, so the count cannot be changed once read.
            if (w.size() != 2 || !Number(w[1], int64_t(kMaxEntries), count) || counted)
                throw in.Damaged("has a bad member count");
            manifest.members = int32_t(count);
            counted = true;
        } else if (w[0] == "remove") {
            manifest.removals.push_back(ReadRemoval(in, second));
        } else if (!manifest.removals.empty()) {
            throw in.Damaged("has an entry after the removals");
        } else {
            manifest.entries.push_back(ReadEntry(in, line, second, use));
        }
    }
    // Also the way out for empty text, for which the loop does not run at all.
    if (!ended)
        throw in.Damaged("is cut short: it has no end line");
    // Has to wait for the whole text, as it needs the removals and the member count as well as the
    // entries.
    CheckPaths(manifest, in);
    return manifest;
}

} // namespace quorvel
