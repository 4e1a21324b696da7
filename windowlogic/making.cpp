/*
 * Turns the state of a make or compress run into finished sentences: refusals and questions before
 * it, progress while it goes on, and a result line at its end. The functions keep no state and
 * touch no files; each works from its arguments alone, so they can be called in any order. Facts
 * such as whether a file stands at the target must therefore be found out by the caller.
 * WrittenWords prints the size text as it is given and uses the byte count only for the
 * percentage, so the caller must fill both, for instance with Grouped.
 */
#include "making.h"

#include <cmath>
#include <cstdio>

namespace making {

namespace {

std::string Fixed2(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

} // namespace

std::optional<std::string> EmptyFieldRefusal(Run run, const Fields& fields)
{
    const bool compress = run == Run::Compress;
    if (fields.old.empty())
        return compress ? "Old file is empty: name the file to pack"
                        : "Old file is empty: name the old file (or folder) the patch starts from";
    if (fields.neu.empty())
        return compress ? "New file is empty: name the ZIP archive to write"
                        : "New file is empty: name the new file (or folder) the patch makes";
    // For compress the ZIP archive's path is in the new field, so the patch field is ignored there
    // even when filled.
    if (!compress && fields.patch.empty())
        return "Patch File is empty: name the patch archive to write";
    return std::nullopt;
}

std::string ReplaceWithPatchQuestion(const std::string& patch)
{
    return patch + " exists and is not a patch. Replace it with the patch?";
}

std::string ReplaceWithArchiveQuestion(const std::string& archive, const std::string& old)
{
    return archive + " exists. Replace it with a ZIP archive of " + old + "? Its present contents are lost.";
}

std::string StopAndCloseQuestion() { return "A run is in progress. Stop it and close?"; }

std::string ProgressWords(const std::string& stage, const std::string& path, std::size_t done, std::size_t total,
                          double fraction, int64_t elapsedMs)
{
    std::string text = stage;
    if (!path.empty())
        text += " " + path + " (" + std::to_string(done) + " of " + std::to_string(total) + ")";
    // Said only once the share done is large enough for a fair guess.
    if (fraction >= 0.05 && fraction < 1 && elapsedMs >= 3000) {
        // Assumes the rest goes at the pace so far: 60 s for a quarter leaves 60 * 0.75 / 0.25 =
        // 180 s, shown as 3:00. The lower bound on the fraction also keeps the divisor from being
        // zero.
        const auto left = static_cast<int64_t>(std::lround(double(elapsedMs) / 1000.0 * (1 - fraction) / fraction));
        char clock[32];
        std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(left / 60),
                      static_cast<long long>(left % 60));
        text += std::string(", about ") + clock + " left";
    }
    return text;
}

std::string StoppingWords() { return "stopping…"; }

std::string StoppedWords(const std::string& target, bool stands)
{
    // Nothing was written: what stands there now stood there before.
    return stands ? "Stopped: nothing was written, " + target + " is as it was" : "Stopped: nothing was written";
}

std::string WrittenWords(const Written& w)
{
    std::string share;
    // The folder case comes first, so a folder's sourceBytes is never used. For a file, the test
    // for more than zero guards the division.
    if (w.sourceIsFolder)
        share = ", a folder patch to " + w.sourceName;
    else if (w.sourceBytes > 0)
        share = ", " + Fixed2(100.0 * double(w.bytes) / double(w.sourceBytes)) + "% of " + w.sourceName;
    std::string text = "Wrote " + w.archive + ": " + w.size + " bytes" + share + ", in " + Fixed2(w.seconds) + " s";
    if (w.diffAnyway)
        text += "; the diff kind, as the single-file stream takes files of at most 2 GiB";
    if (w.selfApplying)
        text += "; self-applying (" + w.programName + " --help says how to run it)";
    return text;
}

std::string Grouped(uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 2555000 has seven, so
        // commas fall before the second, with six left, and the fifth, with three. Without the
        // test on i, 999 would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace making
