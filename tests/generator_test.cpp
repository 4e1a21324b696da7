// The generator's walk: exact streams for the telling cases, round trips on
// many pairs, progress, and failures that leave nothing behind.
#include "file/patchapply.h"
#include "base/error.h"
#include <quorvel/advanced.h>
#include "testutil.h"

#include <fstream>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Makes patches with quorvel::Tquorvel from files the tests write, then reads the stream back out
// of the archive and checks it. Make is the path for runs that must succeed: it writes old and
// new, sets the tuning, calls MakePatch and returns the member's bytes, which ParseStream splits
// into records and Rebuild turns back into the new file. GeneratorFailure shares q_ but prepares
// its inputs and a previous archive in SetUp, then calls MakePatch directly, catching thrown
// errors through Failure and reported ones in messages_. Settings stay on q_ between runs, so a
// test with several runs must put back what it changed.
class GeneratorTest : public ScratchDir {
protected:
    // Runs MakePatch on the two files and returns the stream from the archive.
    Bytes Make(const Bytes& old, const Bytes& neu, int32_t bufferSize = 1024, int32_t speed = 4)
    {
        WriteAll("old", old);
        WriteAll("new", neu);
        q_.OldFile = "old";
        q_.NewFile = "new";
        q_.BufferSize = bufferSize;
        q_.scanspeed = speed;
        // A message here means trouble the test did not expect, so it fails the test at once. Make
        // installs this handler on each call and would replace one set earlier by a test.
        q_.onmessage = [](const std::string& m) { ADD_FAILURE() << "archive message: " << m; };
        EXPECT_TRUE(q_.MakePatch());
        // The name belongs to the archive's member alone; no file of that name may appear on disk.
        // These checks do not stop the function, so the member is read even after a failed run.
        EXPECT_FALSE(fs::exists("Patch.$$$"));
        return ReadMember("patch.ptc", "Patch.$$$");
    }

    // The stream's records as (kind, offset or count, length) triples.
    static std::vector<std::tuple<char, int32_t, int32_t>> Records(const Stream& s)
    {
        // The literal bytes are left out: a literal of 8 bytes becomes (N, 8, 0) and a copy of 4
        // bytes from offset 6 becomes (O, 6, 4). Tests that care about content also compare
        // Rebuild's result or the record's bytes.
        std::vector<std::tuple<char, int32_t, int32_t>> out;
        for (const auto& r : s.records)
            out.emplace_back(r.kind, r.kind == 'O' ? r.offset : r.length, r.kind == 'O' ? r.length : 0);
        return out;
    }

    quorvel::Tquorvel q_;
};

using Shape = std::vector<std::tuple<char, int32_t, int32_t>>;

Bytes Letters(char from, char to)
{
    // Both ends are included, so 'A' to 'J' gives 10 distinct bytes, and a match can begin at one
    // place only.
    Bytes out;
    for (char c = from; c <= to; ++c)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

TEST_F(GeneratorTest, ConstructionValues)
{
    const quorvel::Tquorvel q;
    EXPECT_EQ(q.scanspeed, 4);
    EXPECT_EQ(q.BufferSize, 1024);
    EXPECT_EQ(q.PatchFile, "patch.ptc");
    EXPECT_TRUE(q.OldFile.empty() && q.NewFile.empty() && q.orderfile.empty());
    EXPECT_FALSE(q.onprogress);
    EXPECT_FALSE(q.onorderprogress);
}

TEST_F(GeneratorTest, EmptyNewFileGivesHeaderAndEndRecord)
{
    EXPECT_EQ(Make(FromString("abc"), {}), Hex("54 50 46 30 02 03 04 61 62 63 00 07 01 45"));
}

TEST_F(GeneratorTest, OneByteNewFileIsOneLiteral)
{
    EXPECT_EQ(Make(FromString("abc"), FromString("a")),
              Hex("54 50 46 30 02 03 04 61 62 63 00 07 01 4E 02 01 61 07 01 45"));
}

TEST_F(GeneratorTest, EmptyOldFileGivesOneLiteralOfTheWholeNewFile)
{
    // With nothing to copy from, the literal must not be split at the buffer size: 5000 bytes stay
    // one record although the buffer size is 32.
    const Bytes neu = Random(5000, 1);
    const Stream s = ParseStream(Make({}, neu, 32, 4));
    EXPECT_EQ(Records(s), (Shape{{'N', 5000, 0}}));
    EXPECT_EQ(Rebuild({}, s, 32), neu);
}

TEST_F(GeneratorTest, OldFileNoLongerThanBufferSizeStillCopiesNearTheEnd)
{
    Bytes neu(30, 'x');
    const Bytes old = Letters('A', 'J');
    neu.insert(neu.end(), old.begin(), old.end());
    const Stream s = ParseStream(Make(old, neu, 16, 4));
    // The new file has 30 + 10 = 40 bytes. The literal takes the first 36, running over A to F,
    // and the last 4 bytes, G to J, come from offset 6 of the old file.
    EXPECT_EQ(Records(s), (Shape{{'N', 36, 0}, {'O', 6, 4}}));
    EXPECT_EQ(Rebuild(old, s, 16), neu);
}

TEST_F(GeneratorTest, IdenticalFilesAreOneCopy)
{
    // Two sizes are left out because they give other streams: a single byte becomes a literal, and
    // a size equal to the buffer size, 1024 here, opens with one. 1023 and 1025 sit on either side
    // of that case.
    for (const size_t size : {2, 3, 100, 1023, 1025, 70000}) {
        const Bytes data = Random(size, static_cast<uint32_t>(size));
        EXPECT_EQ(Records(ParseStream(Make(data, data))), (Shape{{'O', 0, int32_t(size)}})) << size;
    }
}

TEST_F(GeneratorTest, IdenticalFilesOfBufferSizeOpenWithALiteral)
{
    const Bytes data = Letters('A', 'Z');
    const Stream s = ParseStream(Make(data, data, 26, 4));
    // The old offset equals the position in the new file, so the copy goes on where the literal
    // ends: 8 + 18 = 26 bytes.
    EXPECT_EQ(Records(s), (Shape{{'N', 8, 0}, {'O', 8, 18}}));
    EXPECT_EQ(Rebuild(data, s, 26), data);
}

TEST_F(GeneratorTest, OneChangedByteIsALiteralOfTwiceTheScanSpeed)
{
    const Bytes old = Random(10000, 7);
    Bytes neu = old;
    neu[5000] ^= 0xFF;
    const Stream s = ParseStream(Make(old, neu, 1024, 4));
    // Only byte 5000 differs, but the literal is 2 * 4 = 8 bytes long and so also carries seven
    // bytes the old file has. The second copy starts at 5008, and 5000 + 8 + 4992 gives the full
    // 10000.
    EXPECT_EQ(Records(s), (Shape{{'O', 0, 5000}, {'N', 8, 0}, {'O', 5008, 4992}}));
    EXPECT_EQ(s.records[1].bytes[0], neu[5000]);
}

TEST_F(GeneratorTest, MatchEndingOneByteBeforeTheEndLeavesALastLiteral)
{
    const Bytes old = Random(3000, 9);
    Bytes neu(old.begin(), old.begin() + 2000);
    // Flipping one bit guarantees a byte unlike old[2000], so the copy cannot run on past 2000
    // bytes.
    neu.push_back(static_cast<uint8_t>(old[2000] ^ 1));
    const Stream s = ParseStream(Make(old, neu, 1024, 4));
    EXPECT_EQ(Records(s), (Shape{{'O', 0, 2000}, {'N', 1, 0}}));
    EXPECT_EQ(Rebuild(old, s, 1024), neu);
}

TEST_F(GeneratorTest, BlockTwiceInTheOldFileIsTakenFromTheLowerOffset)
{
    const Bytes block = Random(2000, 3);
    Bytes old = Random(500, 4);
    old.insert(old.end(), block.begin(), block.end());
    const Bytes gap = Random(700, 5);
    old.insert(old.end(), gap.begin(), gap.end());
    old.insert(old.end(), block.begin(), block.end());
    // The block stands at offset 500 and again at 500 + 2000 + 700 = 3200. This extra byte keeps
    // the second one from ending exactly at the end of the old file.
    old.push_back(1);
    const Stream s = ParseStream(Make(old, block, 1024, 4));
    EXPECT_EQ(Records(s), (Shape{{'O', 500, 2000}}));
}

TEST_F(GeneratorTest, RepeatRunsOnOneInstanceAreIdentical)
{
    const Bytes old = Random(20000, 11);
    Bytes neu = old;
    neu.erase(neu.begin() + 3000, neu.begin() + 3500);
    neu.insert(neu.begin() + 9000, 300, 0x55);
    const Bytes first = Make(old, neu, 64, 3);
    // The first run is the reference, so no stream is spelled out here. State left on q_ by one
    // run that changed the next would show as a difference.
    EXPECT_EQ(Make(old, neu, 64, 3), first);
}

TEST_F(GeneratorTest, ProgressRisesAndStopsBeforeTheTail)
{
    const Bytes old = Random(40000, 21);
    Bytes neu = Random(3000, 22);
    // The new file is 3000 unrelated bytes, 20000 bytes from the start of the old file and 100
    // unrelated bytes, 23100 in all. The walk thus passes through literal, copy and literal again.
    neu.insert(neu.end(), old.begin(), old.begin() + 20000);
    const Bytes tail = Random(100, 23);
    neu.insert(neu.end(), tail.begin(), tail.end());
    std::vector<double> seen;
    q_.onprogress = [&](double p) { seen.push_back(p); };
    const Stream s = ParseStream(Make(old, neu, 256, 4));
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0.0);
        EXPECT_LE(seen[i], 1.0);
        if (i > 0) {
            // Equal neighbours are allowed; only a step back fails.
            EXPECT_GE(seen[i], seen[i - 1]);
        }
    }
    // The walk ends in the tail: the last report is the position where the
    // final literal began, never the tail's own end.
    ASSERT_EQ(s.records.back().kind, 'N');
    // Positions become fractions of the new file's size, the same scale as the reported values.
    const double tailStart = double(s.records.back().newPos) / double(neu.size());
    EXPECT_LT(seen.back(), 1.0);
    EXPECT_LE(seen.back(), tailStart + double(s.records.back().length) / double(neu.size()));
    EXPECT_EQ(Rebuild(old, s, 256), neu);
}

TEST_F(GeneratorTest, RoundTripOnManyPairs)
{
    // A fixed seed lets a failing round be repeated. Adding, removing or reordering draws changes
    // the data of the rounds that follow.
    std::mt19937 rng(2024);
    for (int round = 0; round < 150; ++round) {
        const size_t oldSize = rng() % 6000;
        // Every third round uses only the bytes 0 and 1, where short matches are found nearly
        // everywhere and the choice between them is put to work.
        const int alphabet = round % 3 == 0 ? 2 : 256; // low-entropy data too
        Bytes old(oldSize);
        for (auto& b : old)
            b = static_cast<uint8_t>(rng() % alphabet);
        Bytes neu = old;
        const int edits = static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // An edit can leave the file empty, and a remainder by zero must not be taken then.
            // Position 0 still suits all four edits, which change nothing or only insert.
            const size_t at = neu.empty() ? 0 : rng() % neu.size();
            switch (rng() % 4) {
            case 0: // insert
                neu.insert(neu.begin() + at, rng() % 300, static_cast<uint8_t>(rng()));
                break;
            case 1: // delete
                // The end is clamped to the file's size, since a position near the end plus up to
                // 299 bytes could pass it.
                neu.erase(neu.begin() + at, neu.begin() + std::min(neu.size(), at + rng() % 300));
                break;
            case 2: // overwrite
                for (size_t i = at; i < std::min(neu.size(), at + rng() % 50); ++i)
                    neu[i] = static_cast<uint8_t>(rng());
                break;
            default: { // move a block to the front
                const size_t len = std::min(neu.size() - at, size_t(rng() % 2000));
                // The block is copied out first because the erase invalidates iterators into that
                // part of the vector. On an empty file the length is 0 and the move does nothing.
                Bytes block(neu.begin() + at, neu.begin() + at + len);
                neu.erase(neu.begin() + at, neu.begin() + at + len);
                neu.insert(neu.begin(), block.begin(), block.end());
            }
            }
        }
        if (round % 10 == 0)
            neu = Random(rng() % 3000, static_cast<uint32_t>(round)); // unrelated
        // Adding 1 keeps both settings in the accepted range, 1 to 200 here and 1 to 20 for the
        // scan speed, as a value below 1 is refused.
        const int32_t bufferSize = 1 + static_cast<int32_t>(rng() % 200);
        const int32_t speed = 1 + static_cast<int32_t>(rng() % 20);
        const Stream s = ParseStream(Make(old, neu, bufferSize, speed));
        // Rebuild must be given the buffer size the stream was made with.
        ASSERT_EQ(Rebuild(old, s, bufferSize), neu) << "round " << round;
        // The engine's applier agrees with the tests' own reading.
        quorvel::ApplyPatch("old", "patch.ptc", "rebuilt");
        ASSERT_EQ(ReadAll("rebuilt"), neu) << "round " << round;
        // An empty optional means that the patch was found to turn old into new.
        ASSERT_EQ(quorvel::VerifyPatch("old", "new", "patch.ptc"), std::nullopt) << "round " << round;
        // The checks inside Make do not end the test, so this stops at the first bad round and
        // prints the tuning needed to repeat it.
        if (HasFailure())
            FAIL() << "round " << round << ", buffer size " << bufferSize << ", scan speed " << speed;
    }
}

TEST_F(GeneratorTest, StatsCountTheStream)
{
    const Bytes old = Random(10000, 7);
    Bytes neu = old;
    neu[5000] ^= 0xFF;
    // This is the pair from the changed-byte test under the default tuning, so the counts must
    // match its stream: copy, literal of 8 bytes, copy.
    Make(old, neu);
    EXPECT_EQ(q_.Stats().copyRecords, 2);
    EXPECT_EQ(q_.Stats().literalRecords, 1);
    EXPECT_EQ(q_.Stats().literalBytes, 8);
}

// ---- failures: the message, and nothing lost or left behind

class GeneratorFailure : public GeneratorTest {
protected:
    void SetUp() override
    {
        // The base setup has to come first, as the files below are written into what it prepares.
        GeneratorTest::SetUp();
        WriteAll("old", Random(5000, 1));
        WriteAll("new", Random(5000, 2));
        // The text is no real archive, so a run that replaced the file, even with a valid patch,
        // would show in ExpectNothingLost.
        WriteAll("patch.ptc", FromString("previous archive"));
        q_.OldFile = "old";
        q_.NewFile = "new";
        // Messages are collected instead of failing the test. Make is not used in these tests,
        // because it would install its own handler over this one.
        q_.onmessage = [this](const std::string& m) { messages_.push_back(m); };
    }

    std::string Failure()
    {
        try {
            q_.MakePatch();
        } catch (const quorvel::PatchError& e) {
            return e.what();
        }
        // An empty string means that nothing was thrown, whether MakePatch returned true or false.
        // A failure that is only reported has to be looked up in messages_.
        return "";
    }

    void ExpectNothingLost()
    {
        EXPECT_EQ(ReadAll("patch.ptc"), FromString("previous archive"));
        // The status is taken without following links, so even a link to nowhere left under this
        // name is found.
        EXPECT_FALSE(fs::exists(fs::symlink_status("Patch.$$$")));
        // Random gives the same bytes for the same size and seed, so the expected content can be
        // made again instead of being stored.
        EXPECT_EQ(ReadAll("old"), Random(5000, 1));
    }

    std::vector<std::string> messages_;
};

TEST_F(GeneratorFailure, MissingInputsNameThePath)
{
    q_.OldFile = "nowhere/old file";
    EXPECT_EQ(Failure(), "Cannot open file nowhere/old file: No such file or directory");
    ExpectNothingLost();
    q_.OldFile = "old";
    q_.NewFile = "";
    EXPECT_EQ(Failure(), "Cannot open file : no file name was given");
    q_.NewFile = ".";
    EXPECT_EQ(Failure(), "Cannot open file .: it is a folder, and old is not (a folder patch is made from two folders)");
    q_.NewFile = "line\nbreak";
    // The line break in the name appears as a backslash and an n, which keeps the message on one
    // line.
    EXPECT_EQ(Failure(), "Cannot open file line\\nbreak: No such file or directory");
    ExpectNothingLost();
}

TEST_F(GeneratorFailure, MissingInputDoesNotTouchAnExistingTemporaryFile)
{
    WriteAll("Patch.$$$", FromString("keep"));
    q_.NewFile = "missing";
    EXPECT_EQ(Failure(), "Cannot open file missing: No such file or directory");
    EXPECT_EQ(ReadAll("Patch.$$$"), FromString("keep"));
}

TEST_F(GeneratorFailure, TuningBelowOneIsRefused)
{
    for (const int32_t bad : {0, -1, INT32_MIN}) {
        q_.BufferSize = bad;
        EXPECT_EQ(Failure(), "Buffer size must be at least 1, not " + std::to_string(bad));
        // The good value goes back before the other setting is tried, so each message can come
        // only from the setting under test.
        q_.BufferSize = 1024;
        q_.scanspeed = bad;
        EXPECT_EQ(Failure(), "Scan speed must be at least 1, not " + std::to_string(bad));
        q_.scanspeed = 4;
    }
    ExpectNothingLost();
}

TEST_F(GeneratorFailure, HugeTuningDoesNotOverflow)
{
    // Doubling this scan speed, as the literal in the changed-byte test does, gives 4294967294,
    // which does not fit in int32_t.
    q_.BufferSize = INT32_MAX;
    q_.scanspeed = INT32_MAX;
    EXPECT_TRUE(q_.MakePatch());
    EXPECT_EQ(Rebuild(ReadAll("old"), ParseStream(ReadMember("patch.ptc", "Patch.$$$")), INT32_MAX),
              ReadAll("new"));
}

TEST_F(GeneratorFailure, FileTooLargeIsRefusedBeforeReading)
{
    {
        std::ofstream("big");
    }
    fs::resize_file("big", (uint64_t(1) << 31)); // sparse: 2^31 bytes, one too many for the single-file format
    q_.NewFile = "big";
    q_.format = quorvel::PatchFormat::Tpf0; // without it, the diff kind takes the file
    EXPECT_EQ(Failure(), "File big is too large for the single-file format: 2147483648 bytes, where it describes at "
                         "most 2147483647; the diff kind takes files of any size");
    ExpectNothingLost();
}

// The stream's file is unnamed: whatever stands under the old temporary
// name, a file of the user's (even the old or new file), a folder or a planted
// link, is neither opened nor replaced nor removed.
TEST_F(GeneratorFailure, FilesUnderTheTemporaryNameAreLeftAlone)
{
    WriteAll("victim", FromString("precious"));
    const Bytes mine = Random(5000, 3);
    // The planted entries are a plain file, a folder, a symbolic link and a hard link. Writing
    // through either link would change victim, which is why its content is checked after each run.
    const std::vector<std::function<void()>> plant = {
        [&] { WriteAll("Patch.$$$", mine); },
        [] { fs::create_directory("Patch.$$$"); },
        [] { fs::create_symlink("victim", "Patch.$$$"); },
        [] { fs::create_hard_link("victim", "Patch.$$$"); },
    };
    for (size_t i = 0; i < plant.size(); ++i) {
        SCOPED_TRACE(i);
        plant[i]();
        // The link itself is looked at, not its target, so a symbolic link replaced by a plain
        // file counts as a change.
        const auto type = fs::symlink_status("Patch.$$$").type();
        ASSERT_TRUE(q_.MakePatch());
        EXPECT_EQ(fs::symlink_status("Patch.$$$").type(), type);
        EXPECT_EQ(ReadAll("victim"), FromString("precious"));
        EXPECT_EQ(Rebuild(ReadAll("old"), ParseStream(ReadMember("patch.ptc", "Patch.$$$")), 1024), ReadAll("new"));
        if (i == 0) {
            EXPECT_EQ(ReadAll("Patch.$$$"), mine);
            // As the new file it is read, and still left as it was.
            q_.NewFile = "Patch.$$$";
            ASSERT_TRUE(q_.MakePatch());
            EXPECT_EQ(Rebuild(ReadAll("old"), ParseStream(ReadMember("patch.ptc", "Patch.$$$")), 1024), mine);
            EXPECT_EQ(ReadAll("Patch.$$$"), mine);
            // The remaining rounds compare with new again, so the name must be put back.
            q_.NewFile = "new";
        }
        // Clears the name for the next entry. For a link this removes only the link, and victim
        // stays for the later rounds.
        fs::remove("Patch.$$$");
    }
}

TEST_F(GeneratorFailure, WriteErrorRemovesThePartialTemporaryFile)
{
    std::string message;
    // The listing already holds the inputs and the previous archive, so comparing it afterwards
    // finds a leftover under any name, not just the known temporary one.
    const auto before = LeftoverFiles(dir_, {});
    // Two unrelated random files of 5000 bytes share almost nothing, so the stream is mostly
    // literal and passes 2048 bytes while it is being written.
    WithFileSizeLimit(2048, [&] { message = Failure(); });
    EXPECT_EQ(message, "Stream write error: File too large (the patch stream for patch.ptc)");
    ExpectNothingLost();
    EXPECT_EQ(LeftoverFiles(dir_, {}), before);
}

// An archive that would replace an input, by any name, is refused before any work.
TEST_F(GeneratorFailure, PatchFileNamingAnInputIsRefused)
{
    // A hard link has a path of its own and nothing to resolve, so comparing names cannot reveal
    // that it is the new file.
    fs::create_hard_link("new", "hard-link-to-new");
    fs::create_symlink("old", "link-to-old");
    const struct {
        std::string name, input;
    } cases[] = {
        {"old", "old"},
        {"./old", "old"},
        {(dir_ / "old").string(), "old"},
        {"link-to-old", "old"},
        {"new", "new"},
        {"hard-link-to-new", "new"},
    };
    for (const auto& c : cases) {
        // The comparison below expects exactly one message, so those of earlier cases must go.
        messages_.clear();
        q_.PatchFile = c.name;
        EXPECT_FALSE(q_.MakePatch());
        // The message repeats the archive name as it was given, but calls the input old or new
        // whichever path led to it.
        EXPECT_EQ(messages_, std::vector<std::string>{"Cannot write the patch archive " + c.name + ": it is the " +
                                                      c.input + " file"});
        EXPECT_EQ(ReadAll("old"), Random(5000, 1));
        EXPECT_EQ(ReadAll("new"), Random(5000, 2));
    }
}

TEST_F(GeneratorFailure, EmptyPatchFileIsReportedNotThrown)
{
    q_.PatchFile = "";
    EXPECT_FALSE(q_.MakePatch());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot write the patch: no patch file name was given"});
    ExpectNothingLost();
}

TEST_F(GeneratorFailure, ArchiveThatCannotBeWrittenKeepsThePreviousOne)
{
    q_.PatchFile = "no such dir/patch.ptc";
    // A missing folder is thrown as an error, while a folder or device as the target, below, makes
    // MakePatch return false with a message.
    EXPECT_EQ(Failure(), "Cannot create file no such dir/patch.ptc: No such file or directory");
    ExpectNothingLost();
    fs::create_directory("folder");
    q_.PatchFile = "folder";
    EXPECT_FALSE(q_.MakePatch());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot write the patch archive folder: it is a folder"});
    q_.PatchFile = "/dev/null";
    messages_.clear();
    EXPECT_FALSE(q_.MakePatch());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot write the patch archive /dev/null: it is a device, not a file"});
    // A finished archive renamed over the device would turn it into a plain file, which a process
    // with enough rights could do.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    ExpectNothingLost();
}

// Files up to 2^31 - 1 bytes work. Sparse files keep the disk out of it.
TEST_F(GeneratorTest, HugeLargestFilesWork)
{
    // Two 2 GiB files and 4.8 GiB of memory: only when asked for.
    if (std::getenv("QUORVEL_HUGE") == nullptr)
        GTEST_SKIP() << "set QUORVEL_HUGE=1 to run it";
    for (const char* name : {"old", "new"}) {
        // The stream is a temporary, closed at the end of this statement, so the file exists and
        // is fully written before it is resized.
        std::ofstream(name).put('\0');
        fs::resize_file(name, INT32_MAX);
    }
    q_.OldFile = "old";
    q_.NewFile = "new";
    // Both files are all zeros and 2147483647 bytes long, so the whole new file can be described
    // by a single copy.
    ASSERT_TRUE(q_.MakePatch());
    EXPECT_EQ(ReadMember("patch.ptc", "Patch.$$$"),
              Hex("54 50 46 30 04 FF FF FF 7F 02 00 07 01 4F 02 00 04 FF FF FF 7F 07 01 45"));
}

} // namespace

namespace {

#ifndef __SANITIZE_ADDRESS__ // the sanitizer reserves far more address space than any limit allows
TEST_F(GeneratorFailure, MemoryRunningOutWhileLoadingIsReported)
{
    {
        std::ofstream("big").put('\0');
    }
    // At 1073741824 bytes the file is within the single-file format's size limit but twice the
    // 536870912 bytes of address space allowed below, so memory is what runs out.
    fs::resize_file("big", uint64_t(1) << 30); // sparse
    q_.NewFile = "big";
    rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 512ull << 20;
    setrlimit(RLIMIT_AS, &small);
    const std::string message = Failure();
    // The limit holds for the whole process, so it is lifted before the checks and later tests
    // need memory.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(message, "Out of memory while expanding memory stream: big needs 1073741824 bytes");
    ExpectNothingLost();
}
#endif

} // namespace
