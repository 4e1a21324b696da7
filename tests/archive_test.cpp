// Archives read back with libzip, unzip and Python; replacement only when the
// new archive is complete; refusals that keep every file.
#include <quorvel/advanced.h>
#include "testutil.h"

#include <zip.h>
#include <zlib.h>

#include <ctime>
#include <random>
#include <thread>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Puts the archive before two independent readers. The path goes to the shell inside single
// quotes, so it must not hold a single quote itself.
void ExpectValidZip(const std::string& path)
{
    const ShellResult unzip = Shell("unzip -t '" + path + "'");
    EXPECT_EQ(unzip.code, 0) << unzip.out << unzip.err;
    // The text of both streams is searched as well as the exit code, so an archive that unzip
    // reads but grumbles about still fails. This matters for archives with a stub in front, where
    // wrong offsets make unzip warn of extra bytes.
    EXPECT_EQ((unzip.out + unzip.err).find("warning"), std::string::npos) << unzip.out << unzip.err;
    // testzip() returns None when every member's CRC is right and otherwise the name of the first
    // bad member, so the script exits with 1 on a bad member. An exception while opening the
    // archive also gives a non-zero code.
    const ShellResult python =
        Shell("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
              "sys.exit(z.testzip() is not None)\" '" + path + "'");
    EXPECT_EQ(python.code, 0) << python.out << python.err;
}

class ArchiveTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        // Messages pile up over all the calls of a test, so a test that checks several calls has
        // to clear messages_ between them.
        q_.onmessage = [this](const std::string& m) { messages_.push_back(m); };
    }

    quorvel::Tquorvel q_;
    std::vector<std::string> messages_;
};

TEST_F(ArchiveTest, PatchArchiveHoldsTheStreamAsItsOnlyMember)
{
    const Bytes old = Random(50000, 1, 4);
    Bytes neu = old;
    // One flipped bit is the whole difference between the two files.
    neu[100] ^= 1;
    WriteAll("old", old);
    WriteAll("new", neu);
    // The target already exists and is no archive at all, so MakePatch has to replace it without
    // trying to read it.
    WriteAll("patch.ptc", FromString("not an archive"));
    q_.OldFile = "old";
    q_.NewFile = "new";
    ASSERT_TRUE(q_.MakePatch());
    EXPECT_TRUE(messages_.empty());
    const Bytes stream = ReadMember("patch.ptc", "Patch.$$$");
    EXPECT_EQ(Rebuild(old, ParseStream(stream), 1024), neu);
    ExpectValidZip("patch.ptc");
    // Besides the two inputs and the archive nothing may remain, neither a loose Patch.$$$ nor a
    // temporary file.
    EXPECT_EQ(LeftoverFiles(dir_, {"old", "new", "patch.ptc"}), std::vector<std::string>{});
}

TEST_F(ArchiveTest, ExistingArchiveIsReplacedNotAddedTo)
{
    WriteAll("a", FromString("first file"));
    WriteAll("b", FromString("second file"));
    q_.OldFile = "a";
    q_.NewFile = "out.zip";
    ASSERT_TRUE(q_.Compress());
    // Only the source changes. NewFile still names out.zip, so this second call meets the archive
    // the first one wrote.
    q_.OldFile = "b";
    ASSERT_TRUE(q_.Compress());
    EXPECT_EQ(ReadMember("out.zip", "b"), FromString("second file"));
}

TEST_F(ArchiveTest, CompressStoresTheBareNameAndLeavesTheSourceAlone)
{
    fs::create_directories("deep/er");
    const Bytes data = Random(300000, 2, 4);
    WriteAll("deep/er/data.bin", data);
    // The source is given by its absolute path, yet the member is looked up as plain data.bin
    // below: no folder part may get into the entry.
    q_.OldFile = (dir_ / "deep/er/data.bin").string();
    q_.NewFile = "deep/out.zip";
    ASSERT_TRUE(q_.Compress());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ReadMember("deep/out.zip", "data.bin"), data);
    EXPECT_EQ(ReadAll("deep/er/data.bin"), data);
    // For these 300000 bytes the archive must stay under 150000, which shows that the member is
    // really compressed and not just stored.
    EXPECT_LT(fs::file_size("deep/out.zip"), data.size() / 2);
    ExpectValidZip("deep/out.zip");
}

// The entry of a packed file says what unzip and Python show of it: its name
// (flagged UTF-8 when it is), its time (a year before 1980 as 1980, the rest
// kept), its mode, and a Unix maker.
TEST_F(ArchiveTest, CompressKeepsNameTimeAndModeInTheEntry)
{
    struct Case {
        std::string name, touch;
        mode_t mode;
        std::string shown; // by Python: date_time, mode, the UTF-8 flag
    };
    // ZIP times count in steps of two seconds, so 13:14:15 is shown as 14 and 23:59:59 as 58. The
    // 0o100000 in each mode is the regular file type, to which the permission bits are added. 2048
    // is 0x800, the UTF-8 name flag, expected only for the name that is not ASCII.
    const std::vector<Case> cases{
        {"plain.bin", "2024-02-29 13:14:15", 0644, "(2024, 2, 29, 13, 14, 14) 0o100644 0"},
        {"tool", "2030-12-31 23:59:59", 0755, "(2030, 12, 31, 23, 59, 58) 0o100755 0"},
        {"na\xc3\xafve.txt", "2001-01-01 00:00:00", 0600, "(2001, 1, 1, 0, 0, 0) 0o100600 2048"},
        {"old", "1975-06-01 10:20:30", 0644, "(1980, 6, 1, 10, 20, 30) 0o100644 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(c.name, FromString("content of " + c.name));
        fs::permissions(c.name, fs::perms(c.mode));
        // touch runs in its own process with its own TZ, so the file's time is fixed in UTC
        // whatever the zone of the machine.
        ASSERT_EQ(Shell("TZ=UTC touch -d '" + c.touch + "' '" + c.name + "'").code, 0);
        q_.OldFile = c.name;
        q_.NewFile = "out.zip";
        // Compress runs inside this process, so the zone has to be changed here, and tzset makes
        // the C library take it up. It is unset again right after the call.
        ASSERT_TRUE(::setenv("TZ", "UTC", 1) == 0); // the entry's time is local time
        ::tzset();
        ASSERT_TRUE(q_.Compress());
        ::unsetenv("TZ");
        ::tzset();
        ExpectValidZip("out.zip");
        // The upper 16 bits of external_attr hold the Unix mode. The name is compared inside
        // Python, so that the output is plain ASCII and does not depend on the encoding of the
        // terminal.
        const ShellResult python = Shell(
            "python3 -c \"import zipfile; i = zipfile.ZipFile('out.zip').infolist()[0]; "
            "print(i.filename == '" + std::string(c.name == "na\xc3\xafve.txt" ? "na\u00efve.txt" : c.name) +
            "', i.date_time, oct(i.external_attr >> 16), i.flag_bits & 0x800, i.create_system, i.create_version)\"");
        // For the first case the full line is "True (2024, 2, 29, 13, 14, 14) 0o100644 0 3 63".
        // The 3 is the Unix maker and 63 is version 6.3 of the ZIP specification.
        EXPECT_EQ(python.out, "True " + c.shown + " 3 63\n") << python.err;
    }
}

// The member is deflated in pieces of 1 MiB and more, two per core in a round,
// and joined; every size around the pieces' and the rounds' borders, of
// compressible and of incompressible bytes, must read back as one stream.
TEST_F(ArchiveTest, MembersOfAnySizeReadBackWhole)
{
    const size_t MiB = 1 << 20;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one. With 4
    // cores a round is 8 MiB, with 16 cores 32 MiB.
    const size_t round = 2 * std::max(1u, std::thread::hardware_concurrency()) * MiB;
    // Sized for the rounds of every core count, so that no size runs past it.
    const size_t largest = std::max(9 * MiB + 5, round + 1);
    const Bytes text = Random(largest, 3, 16);
    // Noise reaches one MiB past a round, enough for every size tied to the round. Larger sizes
    // are skipped below: with 4 cores there are 9 MiB of noise, so 8 MiB is tested and the largest
    // size, 9 MiB + 5, is not.
    const Bytes noise = Random(round + MiB, 4);
    for (const size_t size : {size_t(0), size_t(1), MiB - 1, MiB, MiB + 1, 2 * MiB, 3 * MiB, round - 1, round,
                              round + 1, 8 * MiB, largest}) {
        SCOPED_TRACE(size);
        if (size <= noise.size()) {
            WriteAll("noise", Bytes(noise.begin(), noise.begin() + size));
            q_.OldFile = "noise";
            q_.NewFile = "noise.zip";
            ASSERT_TRUE(q_.Compress());
            EXPECT_EQ(ReadMember("noise.zip", "noise"), Bytes(noise.begin(), noise.begin() + size));
            ExpectValidZip("noise.zip");
        }
        const Bytes data(text.begin(), text.begin() + size);
        WriteAll("data", data);
        q_.OldFile = "data";
        q_.NewFile = "data.zip";
        ASSERT_TRUE(q_.Compress());
        EXPECT_EQ(ReadMember("data.zip", "data"), data);
        ExpectValidZip("data.zip");
    }
    // The loop ends on the largest size, so data.zip still holds that one. Reordering the sizes
    // would break this comparison.
    EXPECT_LT(fs::file_size("data.zip"), largest * 6 / 10);
    EXPECT_TRUE(messages_.empty());
}

// The archive's "level 9" promise: never larger than zlib's level 9 makes of
// the same bytes; here on real binaries (this test program, the command line).
TEST_F(ArchiveTest, MembersAreNoLargerThanZlibsLevelNine)
{
    for (const fs::path& program : {fs::read_symlink("/proc/self/exe"), fs::path(QUORVEL_CLI)}) {
        SCOPED_TRACE(program);
        const Bytes data = ReadAll(program);
        // Both programs are copied to the same name, so the second copy must be allowed to
        // overwrite the first.
        fs::copy_file(program, "program", fs::copy_options::overwrite_existing);
        q_.OldFile = "program";
        q_.NewFile = "program.zip";
        ASSERT_TRUE(q_.Compress());
        // compress2 takes the room in the buffer through zlibSize and puts the size really used
        // back into it. compressBound gives room enough for the worst case.
        uLongf zlibSize = compressBound(uLong(data.size()));
        Bytes zlib(zlibSize);
        ASSERT_EQ(compress2(zlib.data(), &zlibSize, data.data(), uLong(data.size()), 9), Z_OK);
        zip_stat_t st;
        int error = 0;
        zip_t* za = zip_open("program.zip", ZIP_RDONLY, &error);
        ASSERT_NE(za, nullptr);
        ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
        // The archive was only read, so it is discarded, not closed with a write. The numbers in
        // st were filled in before and stay valid.
        zip_discard(za);
        // comp_size counts the bare deflate data, while compress2 adds a header of 2 bytes and a
        // checksum of 4.
        EXPECT_LE(st.comp_size, zlibSize - 6); // the zlib wrapper's 6 bytes aside
    }
}

TEST_F(ArchiveTest, CompressOntoItsOwnSourceIsRefused)
{
    WriteAll("data", FromString("precious"));
    fs::create_directory("sub");
    // A link's target is read from the folder the link lies in, so ../data in sub means the data
    // file beside sub.
    fs::create_symlink("../data", "sub/link");
    fs::create_hard_link("data", "hard");
    // Six ways to name the same file. Comparing names would catch only the first, and resolving
    // the paths would still miss the hard link, which is another name for the same file and not a
    // path to it.
    for (const std::string& target :
         std::vector<std::string>{"data", "./data", "sub/../data", (dir_ / "data").string(), "sub/link", "hard"}) {
        messages_.clear();
        q_.OldFile = "data";
        q_.NewFile = target;
        EXPECT_FALSE(q_.Compress()) << target;
        // This one is an ASSERT because the next line reads messages_[0], which must exist.
        ASSERT_EQ(messages_.size(), 1u) << target;
        EXPECT_EQ(messages_[0], "Cannot pack data into " + target + ": the archive would replace the file being packed");
        EXPECT_EQ(ReadAll("data"), FromString("precious"));
    }
    // The link itself must survive as a link and not be replaced by an archive.
    EXPECT_TRUE(fs::is_symlink("sub/link"));
}

TEST_F(ArchiveTest, MissingSourceIsReportedAndTheTargetKept)
{
    WriteAll("out.zip", FromString("previous"));
    q_.OldFile = "missing.bin";
    q_.NewFile = "out.zip";
    EXPECT_FALSE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot pack missing.bin into out.zip: No such file or directory"});
    EXPECT_EQ(ReadAll("out.zip"), FromString("previous"));
    // An empty name leaves two spaces in the expected message, one from each side of it.
    q_.OldFile = "";
    messages_.clear();
    EXPECT_FALSE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot pack  into out.zip: no file to pack was given"});
    q_.OldFile = ".";
    messages_.clear();
    EXPECT_FALSE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot pack . into out.zip: it is a folder"});
    // Now out.zip is the source and the target is empty, so the message has no "into" part. The
    // source must keep its content here too.
    q_.OldFile = "out.zip";
    q_.NewFile = "";
    messages_.clear();
    EXPECT_FALSE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot pack out.zip: no archive file name was given"});
    EXPECT_EQ(ReadAll("out.zip"), FromString("previous"));
}

TEST_F(ArchiveTest, FailedWriteKeepsThePreviousArchiveAndLeavesNoTemporaryFile)
{
    WriteAll("big", Random(400000, 3, 4));
    WriteAll("out.zip", FromString("previous"));
    q_.OldFile = "big";
    q_.NewFile = "out.zip";
    // Starts as true, so the check below fails if the limited block never runs or never stores a
    // result.
    bool written = true;
    WithFileSizeLimit(4096, [&] { written = q_.Compress(); });
    EXPECT_FALSE(written);
    ASSERT_EQ(messages_.size(), 1u);
    // Only the beginning is compared, since rfind with position 0 matches nowhere else. The reason
    // that follows is left open.
    EXPECT_EQ(messages_[0].rfind("Cannot pack big into out.zip: ", 0), 0u) << messages_[0];
    EXPECT_EQ(ReadAll("out.zip"), FromString("previous"));
    EXPECT_EQ(LeftoverFiles(dir_, {"big", "out.zip"}), std::vector<std::string>{});
}

TEST_F(ArchiveTest, NewExeTargetFollowsTheStubAndStaysAValidArchive)
{
    // 3000 letters and 8 bytes of ending make a stub of 3008 bytes, so the archive's offsets have
    // to be counted from behind it.
    const Bytes stub = FromString(std::string(3000, 'S') + "stub end");
    WriteAll("ZipSFX.bin", stub);
    const Bytes data = Random(100000, 4, 4);
    WriteAll("data", data);
    q_.OldFile = "data";
    // The capital letters check that the ending is recognised in any case.
    q_.NewFile = "setup.EXE";
    ASSERT_TRUE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{"The self-extracting stub " + (dir_ / "ZipSFX.bin").string() +
                                                  " is put in front of setup.EXE"});
    const Bytes whole = ReadAll("setup.EXE");
    // Must hold before the comparison below, which reads as many bytes from the file as the stub
    // has and would run past the end of a shorter one.
    ASSERT_GT(whole.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), whole.begin()));
    EXPECT_EQ(ReadMember("setup.EXE", "data"), data);
    ExpectValidZip("setup.EXE");
    EXPECT_EQ(LeftoverFiles(dir_, {"ZipSFX.bin", "data", "setup.EXE"}), std::vector<std::string>{});

    // An existing .exe target is simply replaced: no stub in front.
    ASSERT_TRUE(q_.Compress());
    const Bytes again = ReadAll("setup.EXE");
    // These four bytes begin a ZIP member's local header, so the file starts directly with the
    // archive.
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 4), Hex("50 4B 03 04"));
}

TEST_F(ArchiveTest, StubBesideTheProgramIsFound)
{
    // This is the folder of the running test program, outside the scratch folder. A stub already
    // lying there would be overwritten and then deleted by the test, so the test is skipped
    // instead.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "ZipSFX.bin";
    if (fs::exists(beside))
        GTEST_SKIP() << beside << " already exists";
    WriteAll(beside, FromString("STUB"));
    WriteAll("data", FromString("payload"));
    q_.OldFile = "data";
    q_.NewFile = "app.exe";
    // The result is kept and checked only after the stub is removed. A failing ASSERT leaves the
    // test at once, and the stub would stay behind for later tests.
    const bool written = q_.Compress();
    fs::remove(beside);
    ASSERT_TRUE(written);
    const Bytes whole = ReadAll("app.exe");
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), FromString("STUB"));
    ExpectValidZip("app.exe");
}

// A stub that another user could have placed or changed is passed over:
// their bytes would run as the user's program, or a link would copy a
// private file into the archive.
TEST_F(ArchiveTest, StubsOthersControlAreNotTaken)
{
    WriteAll("secret", FromString("PRIVATE KEY"));
    WriteAll("data", FromString("payload"));
    // plant puts one unacceptable stub in place. Cases with needsRoot are left out when the test
    // runs as an ordinary user.
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"a link to a private file", [] { fs::create_symlink("secret", "ZipSFX.bin"); }, false},
        {"writable by others", [] { WriteAll("ZipSFX.bin", FromString("STUB")); fs::permissions("ZipSFX.bin", fs::perms(0666)); }, false},
        {"in a folder others may write", [] {
             WriteAll("ZipSFX.bin", FromString("STUB"));
             fs::permissions(".", fs::perms(01777));
         }, false},
        {"another user's", [] {
             WriteAll("ZipSFX.bin", FromString("STUB"));
             // An ASSERT that fails here leaves only this lambda, not the whole test.
             ASSERT_EQ(::chown("ZipSFX.bin", 65534, 65534), 0);
         }, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // giving a file away needs root
        // Each case starts afresh. app.exe has to go because an existing .exe target is replaced
        // without looking for a stub, and then the expected message would not come. The folder's
        // mode is put back because an earlier case opens it to everybody.
        fs::remove("ZipSFX.bin");
        fs::remove("app.exe");
        fs::permissions(".", fs::perms(0700));
        c.plant();
        messages_.clear();
        q_.OldFile = "data";
        q_.NewFile = "app.exe";
        // Passing over a stub is no failure: the archive is still written, as plain ZIP and with
        // the same message as when there is no stub at all.
        ASSERT_TRUE(q_.Compress()) << c.name;
        EXPECT_EQ(messages_, std::vector<std::string>{"No self-extracting stub ZipSFX.bin was found; app.exe is "
                                                      "written as a plain ZIP archive"})
            << c.name;
        const Bytes whole = ReadAll("app.exe");
        EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), Hex("50 4B 03 04")) << c.name;
    }
    // The loop restores the mode only when a case begins. Without root the open folder is the last
    // case to run, so it is closed again here.
    fs::permissions(".", fs::perms(0700));
}

TEST_F(ArchiveTest, NewExeTargetWithoutStubIsAPlainArchiveAndSaysSo)
{
    WriteAll("data", FromString("payload"));
    q_.OldFile = "data";
    q_.NewFile = "app.exe";
    ASSERT_TRUE(q_.Compress());
    EXPECT_EQ(messages_, std::vector<std::string>{
                             "No self-extracting stub ZipSFX.bin was found; app.exe is written as a plain ZIP archive"});
    // The message is a notice and not an error, so the member must still be complete.
    EXPECT_EQ(ReadMember("app.exe", "data"), FromString("payload"));
    ExpectValidZip("app.exe");
}

} // namespace
