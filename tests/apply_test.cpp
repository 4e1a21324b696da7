// Reading and applying patches: every broken rule refused with its place,
// round trips through the generator, and refusals that write nothing.
#include "search/bestwalk.h"
#include "base/fileio.h"
#include "file/patchapply.h"
#include "base/error.h"
#include "stream/patchstream.h"
#include <quorvel/advanced.h>
#include "stream/streamchecksum.h"
#include "testutil.h"

#include <atomic>
#include <set>
#include <thread>
#include <zip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// The stream of the format's worked example: "WXYZ" then old bytes 2..8 of "0123456789".
const char* kExample = "54 50 46 30 02 0A 04 9C 9F 9E A1 07 01 4E 02 04 57 58 59 5A 07 01 4F 02 02 02 07 07 01 45";

std::string ParseError(const Bytes& stream)
{
    try {
        quorvel::ParsePatchStream(stream, "p");
    } catch (const quorvel::PatchError& e) {
        return e.what();
    }
    return "";
}

class PathTest : public ScratchDir {};

TEST_F(PathTest, PathsArePartedAndJoinedAsTheSystemDoes)
{
    const struct { const char* path; const char* folder; const char* name; } parts[] = {
        {"a/b", "a", "b"}, {"b", ".", "b"}, {"/b", "/", "b"}, {"a/b/", "a/b", ""}, {"a//b", "a", "b"}, {"/", "/", ""},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(quorvel::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(quorvel::FileNameOf(c.path), c.name) << c.path;
    }
    const struct { const char* folder; const char* name; const char* joined; } joins[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"/", "b", "/b"}, {"a", "/x", "/x"}, {".", "b", "./b"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(quorvel::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;

    // Two names of one file not made yet (a key pair's two halves, say) are one file.
    EXPECT_TRUE(quorvel::SameFile("k.pub", "./k.pub"));
    EXPECT_TRUE(quorvel::SameFile("k.pub", dir_.string() + "/k.pub"));
    EXPECT_FALSE(quorvel::SameFile("k.pub", "k.sec"));
}

TEST(PatchReaderTest, ReadsTheWorkedExample)
{
    const quorvel::PatchStream s = quorvel::ParsePatchStream(Hex(kExample), "p");
    EXPECT_EQ(s.oldSize, 10);
    EXPECT_EQ(s.oldChecksum, -1583439972);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_FALSE(s.records[0].copy);
    EXPECT_EQ(s.records[0].length, 4);
    EXPECT_EQ(s.records[0].from, 16); // its bytes' place in the stream
    EXPECT_TRUE(s.records[1].copy);
    EXPECT_EQ(s.records[1].from, 2);
    EXPECT_EQ(s.records[1].length, 7);
    EXPECT_EQ(s.newSize, 11);
    EXPECT_EQ(s.literalBytes, 4);
    EXPECT_EQ(s.copiedBytes, 7);
}

TEST(PatchReaderTest, IntegersInAnyFormAndAnEmptyNewFile)
{
    // The old size 10 in the 4-byte form, the checksum in the 2-byte form, a copy in mixed forms.
    const quorvel::PatchStream s =
        quorvel::ParsePatchStream(Hex("54 50 46 30 04 0A 00 00 00 03 05 00 07 01 4F 04 01 00 00 00 03 09 00 07 01 45"), "p");
    EXPECT_EQ(s.oldSize, 10);
    EXPECT_EQ(s.oldChecksum, 5);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].from, 1);
    EXPECT_EQ(s.records[0].length, 9);
    EXPECT_TRUE(quorvel::ParsePatchStream(Hex("54 50 46 30 02 00 02 00 07 01 45"), "p").records.empty());
}

// Each broken rule with the message's place and words.
TEST(PatchReaderTest, BrokenStreamsAreRefusedWithTheirPlace)
{
    const struct {
        const char* stream;
        const char* message;
    } cases[] = {
        {"", "p is damaged at byte 0: it does not begin with the signature"},
        {"54 50 46 31 02 00 02 00 07 01 45", "at byte 0: it does not begin with the signature 54 50 46 30 (\"TPF0\"), found 54 50 46 31"},
        {"54 50 46 30", "at byte 4: the stream ends where the old file's size should follow"},
        {"54 50 46 30 05 00", "at byte 4: the old file's size should be an integer (code 02, 03 or 04), found code 05"},
        {"54 50 46 30 02 FF 02 00 07 01 45", "at byte 4: the old file's size is negative (-1)"},
        {"54 50 46 30 02 0A 04 9C 9F", "at byte 6: the stream ends inside the old file's checksum"},
        {"54 50 46 30 02 0A 02 00", "at byte 8: the stream ends without its end record (07 01 45)"},
        {"54 50 46 30 02 0A 02 00 07 01 51", "at byte 8: expected a record marker (07 01 and 4E, 4F or 45), found 07 01 51"},
        {"54 50 46 30 02 0A 02 00 09", "at byte 8: expected a record marker (07 01 and 4E, 4F or 45), found 09"},
        {"54 50 46 30 02 0A 02 00 07 01 4E 02 00 07 01 45", "at byte 11: the literal count is 0, not at least 1"},
        {"54 50 46 30 02 0A 02 00 07 01 4E 02 FE 07 01 45", "at byte 11: the literal count is -2, not at least 1"},
        {"54 50 46 30 02 0A 02 00 07 01 4E 02 01 41 07 01 4E 02 01 42 07 01 45",
         "at byte 14: a literal record follows a literal record"},
        {"54 50 46 30 02 0A 02 00 07 01 4F 02 FF 02 01 07 01 45", "at byte 11: the copy offset is negative (-1)"},
        {"54 50 46 30 02 0A 02 00 07 01 4F 02 00 02 00 07 01 45", "at byte 13: the copy length is 0, not at least 1"},
        {"54 50 46 30 02 0A 02 00 07 01 4F 02 04 02 07 07 01 45",
         "at byte 11: the copy of 7 bytes from offset 4 reaches past the old file's 10 bytes"},
        {"54 50 46 30 02 0A 02 00 07 01 4F 02 00 02 0A 07 01 45 00", "at byte 18: 1 bytes follow the end record"},
        {"54 50 46 30 02 0A 02 00 07 01 4F 02 00 02 0A", "at byte 15: the stream ends without its end record"},
        // A forged count is checked against the bytes that are there, before anything is taken.
        {"54 50 46 30 02 0A 02 00 07 01 4E 04 FF FF FF 7F 41 42 07 01 45",
         "at byte 11: the literal count is 2147483647 but only 5 bytes follow"},
        // Copies that together describe more than any file the generator reads.
        {"54 50 46 30 04 FF FF FF 7F 02 00 07 01 4F 02 00 04 FF FF FF 7F 07 01 4F 02 00 02 01 07 01 45",
         "at byte 21: the records describe more than 2147483647 bytes"},
    };
    for (const auto& c : cases) {
        const std::string message = ParseError(Hex(c.stream));
        EXPECT_NE(message.find(c.message), std::string::npos) << c.stream << "\n  gave: " << message;
        EXPECT_EQ(message.rfind("p is damaged at byte ", 0), 0u) << message;
    }
}

// ---- applying, on real files

class ApplyTest : public ScratchDir {
protected:
    void MakePatch(const Bytes& old, const Bytes& neu, int32_t bufferSize = 1024, int32_t speed = 4)
    {
        WriteAll("old", old);
        WriteAll("new", neu);
        quorvel::Tquorvel q;
        q.OldFile = "old";
        q.NewFile = "new";
        q.BufferSize = bufferSize;
        q.scanspeed = speed;
        ASSERT_TRUE(q.MakePatch());
    }

    static std::string Failure(const std::function<void()>& body)
    {
        try {
            body();
        } catch (const quorvel::PatchError& e) {
            return e.what();
        }
        return "";
    }

    // Every name in the scratch folder, so that a refusal can be seen to leave nothing.
    static std::set<std::string> Names()
    {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator("."))
            out.insert(e.path().filename().string());
        return out;
    }
};

Bytes Edited(const Bytes& old, uint32_t seed)
{
    Bytes neu = old;
    const Bytes extra = Random(3000, seed + 1);
    neu.insert(neu.begin() + neu.size() / 3, extra.begin(), extra.end());
    neu.erase(neu.begin() + neu.size() / 2, neu.begin() + neu.size() / 2 + 5000);
    for (size_t i = 0; i < neu.size(); i += 9001)
        neu[i] ^= 0x5A;
    return neu;
}

TEST_F(ApplyTest, RoundTripsRebuildTheNewFileAndVerifyAgrees)
{
    struct Pair {
        Bytes old, neu;
        int32_t bufferSize, speed;
    };
    const Bytes random = Random(200000, 7);
    const Bytes text = Random(100000, 8, 4);
    const std::vector<Pair> pairs = {
        {random, Edited(random, 1), 1024, 4},
        {random, Edited(random, 2), 16, 1},
        {text, Edited(text, 3), 64, 7},
        {random, random, 1024, 4},
        {random, {}, 1024, 4},
        {{}, Random(5000, 9), 32, 4},
        {Random(1000, 10), Random(1000, 11), 1024, 4},
        {Bytes(50000, 0), Bytes(70000, 0), 100, 3},
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        MakePatch(pairs[i].old, pairs[i].neu, pairs[i].bufferSize, pairs[i].speed);
        quorvel::ApplyPatch("old", "patch.ptc", "rebuilt");
        EXPECT_EQ(ReadAll("rebuilt"), pairs[i].neu);
        EXPECT_EQ(quorvel::VerifyPatch("old", "new", "patch.ptc"), std::nullopt);
        fs::remove("rebuilt");
    }
}

TEST_F(ApplyTest, AcceptsABareStreamAndAnyLetterCaseOfTheMember)
{
    const Bytes old = Random(50000, 3);
    MakePatch(old, Edited(old, 4));
    const Bytes stream = ReadMember("patch.ptc", "Patch.$$$");
    WriteAll("patch.$$$", stream);
    quorvel::ApplyPatch("old", "patch.$$$", "a");
    EXPECT_EQ(ReadAll("a"), ReadAll("new"));
    WriteAll("pack.py", FromString("import zipfile\n"
                                   "zipfile.ZipFile('upper.zip', 'w', zipfile.ZIP_DEFLATED).write('patch.$$$', 'PATCH.$$$')\n"));
    ASSERT_EQ(Shell("python3 pack.py").code, 0);
    quorvel::ApplyPatch("old", "upper.zip", "b");
    EXPECT_EQ(ReadAll("b"), ReadAll("new"));
}

TEST_F(ApplyTest, ASelfExtractingPatchAppliesLikeAnyArchive)
{
    const Bytes old = Random(40000, 21);
    WriteAll("ZipSFX.bin", Random(3000, 22));
    WriteAll("old", old);
    WriteAll("new", Edited(old, 23));
    quorvel::Tquorvel q;
    q.OldFile = "old";
    q.NewFile = "new";
    q.PatchFile = "p.exe";
    ASSERT_TRUE(q.MakePatch());
    quorvel::ApplyPatch("old", "p.exe", "rebuilt");
    EXPECT_EQ(ReadAll("rebuilt"), ReadAll("new"));

    // A stub put in front by plain concatenation, its offsets unmoved, as unzip accepts it.
    q.PatchFile = "p.ptc";
    ASSERT_TRUE(q.MakePatch());
    Bytes concatenated = Random(5000, 24);
    const Bytes archive = ReadAll("p.ptc");
    concatenated.insert(concatenated.end(), archive.begin(), archive.end());
    WriteAll("cat.exe", concatenated);
    ASSERT_LE(Shell("unzip -tq cat.exe").code, 1); // 1: a warning of the extra bytes, the data tested good
    fs::remove("rebuilt");
    quorvel::ApplyPatch("old", "cat.exe", "rebuilt");
    EXPECT_EQ(ReadAll("rebuilt"), ReadAll("new"));
    EXPECT_TRUE(quorvel::ReadPatchFacts("cat.exe").digests);
}

TEST_F(ApplyTest, NewMayNameTheOldFileAndKeepsItsPermissions)
{
    const Bytes old = Random(40000, 5);
    MakePatch(old, Edited(old, 6));
    ASSERT_EQ(::chmod("old", 0750), 0);
    quorvel::ApplyPatch("old", "patch.ptc", "old");
    EXPECT_EQ(ReadAll("old"), ReadAll("new"));
    struct stat st;
    ASSERT_EQ(::stat("old", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(ApplyTest, VerifySaysWhereTheFirstDifferenceIs)
{
    const Bytes old = Random(40000, 12);
    const Bytes neu = Edited(old, 13);
    MakePatch(old, neu);
    Bytes other = neu;
    other[12345] ^= 1;
    WriteAll("other", other);
    EXPECT_EQ(quorvel::VerifyPatch("old", "other", "patch.ptc"),
              "other differs from what the patch rebuilds, first at byte 12345 (other has " +
                  std::to_string(neu.size()) + " bytes, the patch rebuilds " + std::to_string(neu.size()) + ")");
    WriteAll("short", Bytes(neu.begin(), neu.end() - 10));
    EXPECT_EQ(quorvel::VerifyPatch("old", "short", "patch.ptc"),
              "short differs from what the patch rebuilds, first at byte " + std::to_string(neu.size() - 10) +
                  " (short has " + std::to_string(neu.size() - 10) + " bytes, the patch rebuilds " +
                  std::to_string(neu.size()) + ")");
    Bytes longer = neu;
    longer.push_back(0);
    WriteAll("long", longer);
    EXPECT_NE(quorvel::VerifyPatch("old", "long", "patch.ptc")->find("first at byte " + std::to_string(neu.size())),
              std::string::npos);
}

// Each refusal leaves the folder as it was: the file at NEW untouched, no temporary file.
TEST_F(ApplyTest, RefusalsWriteNothing)
{
    const Bytes old = Random(30000, 14);
    MakePatch(old, Edited(old, 15));
    WriteAll("target", FromString("what stood here"));
    WriteAll("wrong-old", Edited(old, 16));
    WriteAll("garbage", FromString("not a patch at all"));
    const Bytes archive = ReadAll("patch.ptc");
    WriteAll("truncated.ptc", Bytes(archive.begin(), archive.end() - 30));
    const Bytes stream = ReadMember("patch.ptc", "Patch.$$$");
    WriteAll("cut-stream", Bytes(stream.begin(), stream.end() - 3));
    quorvel::Tquorvel packer;
    packer.OldFile = "garbage";
    packer.NewFile = "not-a-stream.zip";
    ASSERT_TRUE(packer.Compress());
    ASSERT_EQ(Shell("python3 -c \"import zipfile; z=zipfile.ZipFile('two.zip','w'); z.write('old'); z.write('new')\"").code, 0);
    const std::set<std::string> before = Names();

    const struct {
        const char *old, *patch, *target, *message;
    } cases[] = {
        {"wrong-old", "patch.ptc", "target",
         "wrong-old is not the file this patch was made for: it has "},
        {"old", "truncated.ptc", "target", "truncated.ptc is incomplete: it begins as a ZIP archive, but its end is missing"},
        {"old", "garbage", "target", "garbage is neither a patch stream"},
        {"old", "not-a-stream.zip", "target", "not-a-stream.zip is damaged at byte 0: it does not begin with the signature"},
        {"old", "two.zip", "target", "two.zip holds 2 members; a patch archive holds exactly one"},
        {"old", "cut-stream", "target", "cut-stream is damaged at byte "},
        {"old", "missing.ptc", "target", "Cannot open file missing.ptc"},
        {"missing", "patch.ptc", "target", "Cannot open file missing"},
        {"old", "patch.ptc", "no-such-folder/new", "Cannot create file no-such-folder/new: No such file or directory"},
        // Names that cannot be targets are refused before any work.
        {"old", "patch.ptc", "", "Cannot write : no file name was given"},
        {"old", "patch.ptc", "-", "Cannot write -: - stands for standard input, never for a file to write"},
    };
    for (const auto& c : cases) {
        const std::string message = Failure([&] { quorvel::ApplyPatch(c.old, c.patch, c.target); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.patch << ": " << message;
        EXPECT_EQ(ReadAll("target"), FromString("what stood here"));
        EXPECT_EQ(Names(), before);
    }
    // The wrong old file's refusal names both sizes and checksums.
    const std::string message = Failure([&] { quorvel::ApplyPatch("wrong-old", "patch.ptc", "target"); });
    EXPECT_NE(message.find(", the patch needs 30000 bytes and checksum " +
                           std::to_string(uint32_t(quorvel::ParsePatchStream(stream, "s").oldChecksum))),
              std::string::npos)
        << message;
}

TEST_F(ApplyTest, AWriteThatFailsPartWayKeepsWhatStoodAtNew)
{
    const Bytes old = Random(300000, 17);
    MakePatch(old, Edited(old, 18));
    WriteAll("target", FromString("what stood here"));
    const std::set<std::string> before = Names();
    std::string message;
    WithFileSizeLimit(100000, [&] {
        message = Failure([] { quorvel::ApplyPatch("old", "patch.ptc", "target"); });
    });
    EXPECT_EQ(message.rfind("Cannot write target: ", 0), 0u) << message;
    EXPECT_EQ(ReadAll("target"), FromString("what stood here"));
    EXPECT_EQ(Names(), before);
}

TEST_F(ApplyTest, NewNamingAFolderIsRefused)
{
    const Bytes old = Random(30000, 19);
    MakePatch(old, Edited(old, 20));
    fs::create_directory("folder");
    fs::create_directory("folder/inside");
    const std::set<std::string> before = Names();
    const std::string message = Failure([] { quorvel::ApplyPatch("old", "patch.ptc", "folder"); });
    EXPECT_EQ(message, "Cannot write folder: it is a folder");
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(fs::is_directory("folder/inside"));
}

// NEW may be the old file, never the patch; what is not a regular file is
// refused; a symbolic link is written through, so it keeps pointing at the result.
TEST_F(ApplyTest, TargetsThatAreNotFilesAreRefusedAndLinksAreWrittenThrough)
{
    const Bytes old = Random(30000, 24);
    MakePatch(old, Edited(old, 25));
    fs::create_hard_link("patch.ptc", "patch-link");
    const Bytes archive = ReadAll("patch.ptc");
    const struct {
        const char *target, *message;
    } refused[] = {
        {"/dev/null", "Cannot write /dev/null: it is a device, not a file"},
        {"patch.ptc", "Cannot write patch.ptc: it is the patch being applied"},
        {"./patch-link", "Cannot write ./patch-link: it is the patch being applied"},
    };
    const std::set<std::string> before = Names();
    for (const auto& c : refused) {
        EXPECT_EQ(Failure([&] { quorvel::ApplyPatch("old", "patch.ptc", c.target); }), c.message);
        EXPECT_EQ(Names(), before);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(ReadAll("patch.ptc"), archive);

    fs::create_directory("real");
    WriteAll("real/file", FromString("before"));
    fs::create_symlink("real/file", "link");
    fs::create_symlink("real/not-yet", "dangling");
    quorvel::ApplyPatch("old", "patch.ptc", "link");
    quorvel::ApplyPatch("old", "patch.ptc", "dangling");
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_TRUE(fs::is_symlink("dangling"));
    EXPECT_EQ(ReadAll("real/file"), ReadAll("new"));
    EXPECT_EQ(ReadAll("real/not-yet"), ReadAll("new"));
}

// Two 4-byte words swapped keep the size and the word sum: only the digest
// tells this old file from the right one. Without digests (a bare stream) the
// stream's own check is all there is, and the right old file still applies.
TEST_F(ApplyTest, AnOldFileWithTheSameChecksumIsRefusedByItsDigest)
{
    const Bytes old = Random(30000, 26);
    MakePatch(old, Edited(old, 27));
    Bytes swapped = old;
    std::swap_ranges(swapped.begin() + 100, swapped.begin() + 104, swapped.begin() + 200);
    ASSERT_EQ(quorvel::StreamChecksum(swapped.data(), swapped.size()), quorvel::StreamChecksum(old.data(), old.size()));
    WriteAll("swapped", swapped);
    WriteAll("target", FromString("what stood here"));
    const std::set<std::string> before = Names();
    const std::string expected = "swapped is not the file this patch was made for: its size and checksum match, but "
                                 "its XXH3-128 digest is ";
    EXPECT_EQ(Failure([] { quorvel::ApplyPatch("swapped", "patch.ptc", "target"); }).rfind(expected, 0), 0u);
    EXPECT_EQ(Failure([] { quorvel::VerifyPatch("swapped", "new", "patch.ptc"); }).rfind(expected, 0), 0u);
    EXPECT_EQ(ReadAll("target"), FromString("what stood here"));
    EXPECT_EQ(Names(), before);

    WriteAll("bare", ReadMember("patch.ptc", "Patch.$$$"));
    quorvel::ApplyPatch("old", "bare", "target");
    EXPECT_EQ(ReadAll("target"), ReadAll("new"));
}

// An old file of another size is refused from the stream's header, before
// the rest of the patch is inflated: an archive damaged past its header
// says "damaged" to the right old file and "not the file" to a wrong one.
TEST_F(ApplyTest, AnOldFileOfAnotherSizeIsRefusedBeforeThePatchIsRead)
{
    const Bytes old = Random(30000, 28);
    MakePatch(old, Random(30000, 29)); // literal bytes: the archive is mostly the member's data
    Bytes archive = ReadAll("patch.ptc");
    archive[archive.size() / 2] ^= 0x55;
    WriteAll("cut", archive);
    WriteAll("shorter", Bytes(old.begin(), old.begin() + 20000));
    for (const auto& [oldFile, expected] : {std::pair{"old", "Cannot read the member of cut"},
                                            std::pair{"shorter", "shorter is not the file this patch was made for: it "
                                                                 "has 20000 bytes and checksum "}}) {
        SCOPED_TRACE(oldFile);
        EXPECT_EQ(Failure([&] { quorvel::ApplyPatch(oldFile, "cut", "target"); }).rfind(expected, 0), 0u)
            << Failure([&] { quorvel::ApplyPatch(oldFile, "cut", "target"); });
        EXPECT_EQ(Failure([&] { quorvel::VerifyPatch(oldFile, "new", "cut"); }).rfind(expected, 0), 0u);
        EXPECT_FALSE(fs::exists("target"));
    }
}

// Rewrites the digest field of an archive's member: `fields` are put in the
// central directory in order, `local` in the local header.
void SetDigestFields(const std::string& archive, const std::vector<Bytes>& fields, const std::vector<Bytes>& local)
{
    int code = 0;
    zip_t* za = zip_open(archive.c_str(), 0, &code);
    ASSERT_NE(za, nullptr);
    ASSERT_GE(zip_file_extra_field_delete_by_id(za, 0, quorvel::kDigestFieldId, ZIP_EXTRA_FIELD_ALL,
                                                ZIP_FL_CENTRAL | ZIP_FL_LOCAL), 0);
    for (const auto& [list, flag] : {std::pair{&fields, ZIP_FL_CENTRAL}, std::pair{&local, ZIP_FL_LOCAL}})
        for (const Bytes& field : *list)
            ASSERT_EQ(zip_file_extra_field_set(za, 0, quorvel::kDigestFieldId, ZIP_EXTRA_FIELD_NEW, field.data(),
                                               zip_uint16_t(field.size()), flag),
                      0);
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// A digest field that is there but cannot be read is never taken as "no
// digests": an old file that only matches by size and checksum would pass.
TEST_F(ApplyTest, UnreadableDigestFieldsAreRefused)
{
    const Bytes old = Random(30000, 30);
    MakePatch(old, Edited(old, 31));
    Bytes swapped = old;
    std::swap_ranges(swapped.begin() + 100, swapped.begin() + 104, swapped.begin() + 200);
    WriteAll("swapped", swapped);
    WriteAll("target", FromString("what stood here"));
    const quorvel::PatchDigests digests = *quorvel::PatchReader("patch.ptc").Digests();
    const Bytes good = quorvel::EncodeDigests(digests);
    Bytes version2 = good, cut(good.begin(), good.begin() + 40), algorithm = good;
    version2[0] = 2;
    algorithm[1] = 7;
    const Bytes made = ReadAll("patch.ptc");
    const struct {
        const char* name;
        std::vector<Bytes> central, local;
        const char* why;
    } cases[] = {
        {"another version", {version2}, {}, "it is of version 2, and this program reads version 1"},
        {"another algorithm", {algorithm}, {}, "it names digest algorithm 7"},
        {"cut short", {cut}, {}, "it holds 40 bytes instead of 50"},
        {"a bad copy before a good one", {cut, good}, {}, "the member carries 2 of them"},
        {"only in the local header", {}, {good}, "it stands in the member's local header"},
    };
    for (const auto& c : cases) {
        WriteAll("forged.ptc", made);
        SetDigestFields("forged.ptc", c.central, c.local);
        const std::set<std::string> before = Names();
        const std::string expected = "forged.ptc is refused: its digest field cannot be read (" + std::string(c.why);
        for (const std::string& message :
             {Failure([] { quorvel::ApplyPatch("swapped", "forged.ptc", "target"); }),
              Failure([] { quorvel::VerifyPatch("swapped", "new", "forged.ptc"); }),
              Failure([] { quorvel::ReadPatchFacts("forged.ptc"); })})
            EXPECT_EQ(message.rfind(expected, 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(ReadAll("target"), FromString("what stood here")) << c.name;
        EXPECT_EQ(Names(), before) << c.name;
    }
}

// A patch whose digest promises another new size: one that rebuilds more is
// stopped at the promise, one that rebuilds less names both sizes.
TEST_F(ApplyTest, TheNewSizeThePatchPromisesIsHeldTo)
{
    const Bytes old = Random(300000, 32);
    const Bytes neu = Random(200000, 33); // mostly literal: the rebuild writes as it goes
    MakePatch(old, neu);
    WriteAll("target", FromString("what stood here"));
    quorvel::PatchDigests digests = *quorvel::PatchReader("patch.ptc").Digests();
    const Bytes made = ReadAll("patch.ptc");
    for (const int64_t promised : {int64_t(10), int64_t(250000)}) {
        digests.newSize = promised;
        WriteAll("forged.ptc", made);
        SetDigestFields("forged.ptc", {quorvel::EncodeDigests(digests)}, {});
        const std::string message = Failure([] { quorvel::ApplyPatch("old", "forged.ptc", "target"); });
        const std::string expected =
            promised < int64_t(neu.size())
                ? "forged.ptc is damaged: it rebuilds more than the 10 bytes of the new file it was made from"
                : "forged.ptc is damaged: the file it rebuilds has 200000 bytes, the new file it was made from 250000";
        EXPECT_EQ(message, expected);
        EXPECT_EQ(ReadAll("target"), FromString("what stood here"));
    }
}

// ApplyPatch from many threads at once leaves the process's umask alone:
// files that other threads make meanwhile get the mode it gives them.
TEST_F(ApplyTest, ApplyingFromManyThreadsLeavesTheUmaskAlone)
{
    const Bytes old = Random(30000, 34);
    MakePatch(old, Edited(old, 35));
    const mode_t saved = ::umask(022);
    std::atomic<bool> done{false};
    std::vector<std::thread> appliers;
    for (int t = 0; t < 4; ++t)
        appliers.emplace_back([t, &done] {
            for (int i = 0; i < 40; ++i)
                quorvel::ApplyPatch("old", "patch.ptc", "out" + std::to_string(t));
            done = true;
        });
    int wrong = 0;
    for (int i = 0; !done; ++i) {
        const std::string probe = "probe" + std::to_string(i % 8);
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644)
            ++wrong;
        ::close(fd);
        ::unlink(probe.c_str());
    }
    for (auto& t : appliers)
        t.join();
    EXPECT_EQ(::umask(saved), 022u);
    EXPECT_EQ(wrong, 0);
}

// The smallest-patch mode: every stream it writes passes the reader's checks
// and rebuilds the new file exactly; on edited files it is smaller than the
// generator's first fit.
TEST_F(ApplyTest, BestPatchesRebuildTheNewFileExactly)
{
    const Bytes random = Random(200000, 30);
    const Bytes text = Random(100000, 31, 4);
    const std::vector<std::pair<Bytes, Bytes>> pairs = {
        {random, Edited(random, 32)}, {text, Edited(text, 33)}, {random, random}, {random, {}},
        {{}, Random(5000, 34)},       {Random(9, 35), Random(12, 36)}, {Bytes(50000, 0), Bytes(70000, 0)},
        {random, Bytes(random.begin() + 5, random.begin() + 16)}, // a copy shorter than any buffer size
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        WriteAll("old", pairs[i].first);
        WriteAll("new", pairs[i].second);
        quorvel::Tquorvel q;
        q.OldFile = "old";
        q.NewFile = "new";
        ASSERT_TRUE(q.MakePatch());
        const auto firstFit = fs::file_size("patch.ptc");
        q.best = true;
        q.PatchFile = "best.ptc";
        ASSERT_TRUE(q.MakePatch());
        quorvel::ApplyPatch("old", "best.ptc", "rebuilt");
        EXPECT_EQ(ReadAll("rebuilt"), pairs[i].second);
        EXPECT_EQ(quorvel::VerifyPatch("old", "new", "best.ptc"), std::nullopt);
        if (i < 2) {
            EXPECT_LT(fs::file_size("best.ptc"), firstFit);
        }
        fs::remove("rebuilt");
    }
}

// Old files above a size index every k-th offset only; the matches still
// show, one to k-1 bytes late, and reaching back finds where they start, so
// the stream stays nearly as small and rebuilds the file exactly.
TEST_F(ApplyTest, ASparseIndexStillFindsTheCopies)
{
    const Bytes old = Random(300000, 37, 16);
    Bytes neu = Edited(old, 38);
    for (size_t i = 7; i < neu.size(); i += 97) // short copies between small changes
        neu[i] ^= 0x20;
    size_t dense = 0;
    for (const int stride : {1, 2, 3, 8}) {
        SCOPED_TRACE(stride);
        const quorvel::ScopedFd fd(::open(".", O_TMPFILE | O_RDWR, 0600));
        ASSERT_TRUE(fd.ok());
        quorvel::WriteBestStream(fd.get(), old.data(), int32_t(old.size()), neu.data(), int32_t(neu.size()), {},
                                 stride == 1 ? quorvel::kBestDenseLimit : int64_t(old.size()) / stride + 1);
        Bytes bytes(size_t(::lseek(fd.get(), 0, SEEK_END)));
        ASSERT_EQ(::pread(fd.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        const quorvel::PatchStream stream = quorvel::ParsePatchStream(bytes, "best");
        Bytes rebuilt;
        for (const quorvel::PatchRecord& r : stream.records) {
            const uint8_t* from = r.copy ? old.data() + r.from : stream.bytes.data() + r.from;
            rebuilt.insert(rebuilt.end(), from, from + r.length);
        }
        EXPECT_EQ(rebuilt, neu);
        if (stride == 1)
            dense = bytes.size();
        EXPECT_LT(bytes.size(), dense + dense / 10);
        EXPECT_LT(stream.literalBytes, int64_t(neu.size() / 10));
    }
}

// The new file gets the old file's permission bits as cp gives them: less the
// umask, never setuid or setgid.
TEST_F(ApplyTest, TheNewFilesModeFollowsTheUmaskWithoutSetuid)
{
    const Bytes old = Random(30000, 28);
    MakePatch(old, Edited(old, 29));
    ASSERT_EQ(::chmod("old", 06755), 0);
    const mode_t saved = ::umask(027);
    quorvel::ApplyPatch("old", "patch.ptc", "rebuilt");
    ::umask(saved);
    struct stat st;
    ASSERT_EQ(::stat("rebuilt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

} // namespace
