// What the windows say, without a toolkit: the same words for the Qt and the
// Win32 windows.
#include "lists.h"
#include "making.h"
#include "patching.h"
#include "placing.h"

#include <gtest/gtest.h>

namespace {

// The first row leaves all three fields empty and expects only the old file to be named, because
// EmptyFieldRefusal checks old, new and patch in that order and returns at the first empty one.
// The texts are compared word for word, so a change of wording there needs the same change here.
TEST(MakingWordsTest, TheFirstEmptyFieldARunNeedsIsNamed)
{
    using making::Run;
    const struct { Run run; making::Fields fields; const char* refusal; } cases[] = {
        {Run::Make, {"", "", ""}, "Old file is empty: name the old file (or folder) the patch starts from"},
        {Run::Make, {"a", "", "p"}, "New file is empty: name the new file (or folder) the patch makes"},
        {Run::Make, {"a", "b", ""}, "Patch File is empty: name the patch archive to write"},
        {Run::Compress, {"", "b", ""}, "Old file is empty: name the file to pack"},
        {Run::Compress, {"a", "", ""}, "New file is empty: name the ZIP archive to write"},
    };
    // value_or turns a missing refusal into empty text, which matches no row, so it shows up as a
    // plain mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(making::EmptyFieldRefusal(c.run, c.fields).value_or(""), c.refusal);
    // The patch field is empty here and still nothing is refused, as compress does not look at it.
    EXPECT_FALSE(making::EmptyFieldRefusal(Run::Compress, {"a", "b", ""}));
    EXPECT_FALSE(making::EmptyFieldRefusal(Run::Make, {"a", "b", "p"}));
}

TEST(MakingWordsTest, TheResultLineSaysWhatWasWritten)
{
    making::Written w;
    w.archive = "/home/u/app.ptc";
    w.bytes = 2555000;
    w.size = making::Grouped(2555000);
    w.sourceName = "app-1.1";
    w.sourceBytes = 100000000;
    w.seconds = 1.234;
    // 100 * 2,555,000 / 100,000,000 is 2.555, and the double nearest to that lies just above it,
    // so two decimals give 2.56 and not 2.55.
    EXPECT_EQ(making::WrittenWords(w), "Wrote /home/u/app.ptc: 2,555,000 bytes, 2.56% of app-1.1, in 1.23 s");
    // sourceBytes keeps its value from above, yet the percentage goes: the folder wording is
    // chosen before the size is looked at.
    w.sourceIsFolder = true;
    w.diffAnyway = true; // said after the rest
    w.selfApplying = true;
    w.programName = "update";
    EXPECT_EQ(making::WrittenWords(w), "Wrote /home/u/app.ptc: 2,555,000 bytes, a folder patch to app-1.1, in 1.23 s"
                                       "; the diff kind, as the single-file stream takes files of at most 2 GiB"
                                       "; self-applying (update --help says how to run it)");
    // sourceBytes stays at its default of 0, which makes WrittenWords skip the division.
    making::Written empty;
    empty.archive = w.archive;
    empty.size = making::Grouped(0);
    EXPECT_EQ(making::WrittenWords(empty), "Wrote /home/u/app.ptc: 0 bytes, in 0.00 s"); // an empty source has no share
}

TEST(MakingWordsTest, GroupedCountsAndTheTimeLeft)
{
    // 999 and 1000 stand on either side of the first comma.
    const struct { uint64_t n; const char* text; } counts[] = {{0, "0"}, {999, "999"}, {1000, "1,000"},
                                                               {1234567, "1,234,567"}};
    for (const auto& c : counts)
        EXPECT_EQ(making::Grouped(c.n), c.text);
    // Half is done, but 2999 ms is one short of the 3000 needed before a time is shown.
    EXPECT_EQ(making::ProgressWords("making", "", 0, 0, 0.5, 2999), "making");
    // 3 s spent on half the work leaves 3 * 0.5 / 0.5 = 3 s.
    EXPECT_EQ(making::ProgressWords("packing", "a/b", 3, 9, 0.5, 3000), "packing a/b (3 of 9), about 0:03 left");
    // 400 s for a tenth leaves 400 * 0.9 / 0.1 = 3600 s, shown as 60:00 because minutes are not
    // carried into hours.
    EXPECT_EQ(making::ProgressWords("making", "", 0, 0, 0.1, 400000), "making, about 60:00 left");
}

} // namespace

namespace {

TEST(PatchingWordsTest, RefusalsQuestionsAndResults)
{
    EXPECT_EQ(patching::EmptyFieldRefusal({"", "p", "n"}).value_or(""),
              "Old file is empty: name the file the patch was made for");
    EXPECT_EQ(patching::EmptyFieldRefusal({"o", "", "n"}).value_or(""), "Patch File is empty: name the patch to apply");
    EXPECT_EQ(patching::EmptyFieldRefusal({"o", "p", ""}).value_or(""),
              "New file is empty: name the file to write or compare");
    EXPECT_FALSE(patching::EmptyFieldRefusal({"o", "p", "n"}));
    EXPECT_EQ(patching::ProposedNew("app.bin"), "app.bin.new");
    // With no old file named there is nothing to propose, not a bare ".new".
    EXPECT_EQ(patching::ProposedNew(""), "");
    // The engine's "nothing was changed" is left out of the question: the answer decides that.
    EXPECT_EQ(patching::ChangedQuestion("tree: 2 files were changed since the patch was made; nothing was changed"),
              "tree: 2 files were changed since the patch was made.\n\nReplace or remove them anyway? Their present "
              "contents are lost.");
    // Two arguments give three outcomes: an empty first with an ID in the second is a signature
    // not checked, an ID in the first is a signer, and neither, as used for the result line below,
    // is an unsigned patch.
    EXPECT_EQ(patching::SignatureWords("", "ABCD"), "its signature (key ID ABCD) was not checked: no public key is set");
    EXPECT_EQ(patching::SignatureWords("ABCD", std::nullopt), "signed by key ID ABCD");
    patching::Applied a;
    a.target = "/t/app";
    a.size = "1,000";
    a.seconds = 0.5;
    a.signature = patching::SignatureWords("", std::nullopt);
    EXPECT_EQ(patching::AppliedWords(a), "Wrote /t/app: 1,000 bytes, in 0.50 s; the patch is not signed");
    // The size is still set but no longer appears; a folder's line carries the changes in its
    // place.
    a.folder = true;
    a.changes = "3 files changed";
    EXPECT_EQ(patching::AppliedWords(a), "Wrote /t/app: the new folder (3 files changed), in 0.50 s; the patch is not signed");
}

TEST(ListsTest, TheRecentListKeepsTheLatestFirstOnceEach)
{
    std::vector<std::string> recent;
    for (const char* path : {"a", "b", "a", "", "c"})
        recent = lists::WithFirst(recent, path);
    EXPECT_EQ(recent, (std::vector<std::string>{"c", "a", "b"}));
    for (int i = 0; i < 20; ++i) {
        std::string path = "p";
        path += std::to_string(i);
        recent = lists::WithFirst(recent, path);
    }
    ASSERT_EQ(recent.size(), lists::kRecentKept);
    EXPECT_EQ(recent.front(), "p19");
    EXPECT_EQ(recent.back(), "p12");
    // Kept in one setting and read back; a setting of one path (an older start's) is a list of one.
    EXPECT_EQ(lists::Split(lists::Joined(recent)), recent);
    EXPECT_EQ(lists::Split("C:\\old.bin"), (std::vector<std::string>{"C:\\old.bin"}));
    EXPECT_TRUE(lists::Split("").empty());
}

TEST(ListsTest, TheFindGoesOnFromTheCursorAndWrapsInEitherCase)
{
    const std::string text = "member app.bin\nmember lib.DLL\nApp.bin again";
    const struct { const char* wanted; std::size_t from; std::optional<std::size_t> at; } cases[] = {
        {"app", 0, 7}, {"app", 8, 30}, {"app", 31, 7}, {"dll", 0, 26}, {"LIB", 0, 22},
        {"none", 0, std::nullopt}, {"", 0, std::nullopt}, {"app", 1000, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lists::FindWrapping(text, std::string(c.wanted), c.from), c.at) << c.wanted << " from " << c.from;
    // Wide text, as the Win32 edit control holds it.
    EXPECT_EQ(lists::FindWrapping(std::wstring(L"a\r\nB\u00e9b"), std::wstring(L"b"), 2), 3u);
}

TEST(PlacingTest, AWindowGoesBesideTheOtherWhereTheScreenHasRoom)
{
    const placing::Rect screen{0, 0, 1000, 800}, size{0, 0, 300, 400};
    const struct { placing::Rect other; int x, y; } cases[] = {
        {{100, 100, 400, 300}, 500, 100}, // to the right
        {{600, 50, 300, 300}, 300, 50},   // no room right: to the left
        {{100, 600, 850, 100}, 700, 400}, // room on neither side: as far right as the screen allows, kept on it
    };
    for (const auto& c : cases) {
        const placing::Point at = placing::Beside(screen, c.other, size);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
    }
}

} // namespace

