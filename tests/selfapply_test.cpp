// Self-applying patches: made by quorvel-cli, run alone in an empty folder
// with an empty environment (no Quorvel program or library to be found), for
// a file and a folder of each kind; still a patch for info, apply and unzip.
#include "testutil.h"

#include <map>
#include <string>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// The macro comes from the build, so the tests run the quorvel-cli it names instead of searching
// PATH for one.
const std::string kCli = QUORVEL_CLI;

// Single quotes keep spaces and other special characters in a path from being split or expanded by
// the shell. Nothing is escaped, so s must not itself contain a single quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Every file of a tree with its bytes, the apply's own folder left out.
std::map<std::string, Bytes> TreeOf(const fs::path& root)
{
    // Keys are paths relative to root, so trees in different places compare equal when their files
    // do. Only regular files are entered, so an empty folder makes no difference to the result.
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().string().find(".quorvel-apply") == std::string::npos)
            out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
    return out;
}

// Gives the two trees one file for each case: lib/core.bin changes, readme.txt stays the same,
// gone.txt is removed and docs/new.txt is added in a folder that v1 lacks.
void TwoReleases(const fs::path& v1, const fs::path& v2)
{
    fs::create_directories(v1 / "lib");
    fs::create_directories(v2 / "lib");
    fs::create_directories(v2 / "docs");
    const Bytes core = Random(90000, 1, 8);
    Bytes changed = core;
    // Grows the file from 90000 to 92000 bytes; everything from offset 30000 on moves by 2000 but
    // keeps its content.
    changed.insert(changed.begin() + 30000, 2000, 'x');
    WriteAll(v1 / "lib/core.bin", core);
    WriteAll(v2 / "lib/core.bin", changed);
    WriteAll(v1 / "readme.txt", FromString("first\n"));
    WriteAll(v2 / "readme.txt", FromString("first\n"));
    WriteAll(v1 / "gone.txt", FromString("gone\n"));
    WriteAll(v2 / "docs/new.txt", Random(3000, 2, 8));
}

// The tests use relative names both in C++ calls and in shell commands, so both must work from the
// same current directory.
class SelfApplyTest : public ScratchDir {};

TEST_F(SelfApplyTest, AFilePatchAppliesItselfAloneInAnEmptyFolder)
{
    const Bytes old = Random(120000, 3, 8);
    Bytes neu = old;
    neu.insert(neu.begin() + 50000, 3000, 'y');
    // Flips bits of one byte ahead of the insertion, so the patch has to carry a change in place
    // as well as the 3000 added bytes. XOR with a nonzero value guarantees that the byte differs.
    neu[100] ^= 0x55;
    WriteAll("old", old);
    WriteAll("new", neu);
    for (const std::string format : {"tpf0", "diff"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Shell(Quoted(kCli) + " make --self-applying --format " + format + " old new patch-" + format).code, 0);
        const fs::path program = "patch-" + format;
        EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        const fs::path alone = "alone-" + format;
        fs::create_directory(alone);
        // copy_file carries the permission bits over, which is what lets the copy be started as
        // ./update.
        fs::copy_file(program, alone / "update");
        fs::copy_file("old", alone / "file");
        fs::copy_file("old", alone / "old");
        // --check says it applies and changes nothing; PROGRAM FILE replaces it; PROGRAM OLD NEW writes NEW.
        const std::string in = "cd " + alone.string() + " && env -i ./update ";
        const ShellResult check = Shell(in + "--check file");
        EXPECT_EQ(check.code, 0);
        EXPECT_NE(check.out.find("the patch applies"), std::string::npos) << check.out;
        // Must be looked at before the next run replaces the file, or a --check that already wrote
        // the new content would go unnoticed.
        EXPECT_EQ(ReadAll(alone / "file"), old);
        EXPECT_EQ(Shell(in + "file").code, 0);
        EXPECT_EQ(ReadAll(alone / "file"), neu);
        EXPECT_EQ(Shell(in + "old made").code, 0);
        EXPECT_EQ(ReadAll(alone / "made"), neu);
        EXPECT_EQ(ReadAll(alone / "old"), old);
        // Run again on the new file: nothing to do, said so.
        const ShellResult again = Shell(in + "file");
        EXPECT_EQ(again.code, 0);
        EXPECT_NE(again.err.find("already is the new file"), std::string::npos) << again.err;
        // A wrong old file: the words of apply, exit 1, nothing changed.
        WriteAll(alone / "wrong", Random(120000, 4, 8));
        EXPECT_EQ(Shell(in + "--check wrong").code, 1);
        const ShellResult wrong = Shell(in + "wrong");
        EXPECT_EQ(wrong.code, 1);
        EXPECT_NE(wrong.err.find("is not the file this patch was made for"), std::string::npos) << wrong.err;
        // Relies on Random giving the same bytes for the same arguments, so the expected content
        // is simply made again.
        EXPECT_EQ(ReadAll(alone / "wrong"), Random(120000, 4, 8));
        // The list must name everything the steps above put in the folder; anything beyond it,
        // such as a temporary file, fails the test.
        EXPECT_EQ(LeftoverFiles(alone, {"update", "file", "old", "made", "wrong"}), std::vector<std::string>{});
        // Still a patch: quorvel-cli and ZIP readers read the archive after the program.
        EXPECT_EQ(Shell(Quoted(kCli) + " apply old " + program.string() + " by-cli").code, 0);
        EXPECT_EQ(ReadAll("by-cli"), neu);
        EXPECT_EQ(Shell(Quoted(kCli) + " info " + program.string()).code, 0);
        EXPECT_EQ(Shell("unzip -tq " + program.string()).code, 0);
        // testzip returns None when every member reads correctly, so the comparison gives False
        // and exit code 0; the name of a bad member gives True and exit code 1.
        EXPECT_EQ(Shell("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                        program.string()).code, 0);
    }
}

TEST_F(SelfApplyTest, AFolderPatchPatchesTheCurrentFolderAndFinishesOrRollsBackAfterAKill)
{
    TwoReleases("v1", "v2");
    ASSERT_EQ(Shell(Quoted(kCli) + " make --self-applying v1 v2 update").code, 0);
    const auto before = TreeOf("v1"), after = TreeOf("v2");
    // The current folder when none is named.
    fs::copy("v1", "tree", fs::copy_options::recursive);
    // The path resolves to the folder beside tree. Inside tree, the program would show up in
    // TreeOf and spoil the comparisons.
    fs::copy_file("update", "tree/../update-copy");
    EXPECT_EQ(Shell("cd tree && env -i ../update-copy --check").code, 0);
    EXPECT_EQ(TreeOf("tree"), before);
    // Needs its own check, because TreeOf skips this folder and would not show that it was left
    // behind.
    EXPECT_FALSE(fs::exists("tree/.quorvel-apply"));
    EXPECT_EQ(Shell("cd tree && env -i ../update-copy").code, 0);
    EXPECT_EQ(TreeOf("tree"), after);
    EXPECT_FALSE(fs::exists("tree/.quorvel-apply"));
    // A wrong folder is refused, nothing changed.
    fs::create_directories("other/lib");
    // Only this file differs from v1; the other two match, so one wrong file must be enough to
    // refuse the whole folder.
    WriteAll("other/lib/core.bin", FromString("not the old one\n"));
    WriteAll("other/gone.txt", FromString("gone\n"));
    WriteAll("other/readme.txt", FromString("first\n"));
    const auto otherBefore = TreeOf("other");
    EXPECT_EQ(Shell("env -i ./update --check other").code, 1);
    EXPECT_EQ(Shell("env -i ./update other").code, 1);
    EXPECT_EQ(TreeOf("other"), otherBefore);
    // Ended at a staged or a step point: the program finishes the apply, or rolls it back.
    for (const std::string point : {"staged:1", "step:2"}) {
        for (const bool back : {false, true}) {
            SCOPED_TRACE(point + (back ? " then --rollback" : " then again"));
            // Each of the four combinations starts from a fresh v1 tree, since the previous one
            // ended patched or rolled back.
            fs::remove_all("tree");
            fs::copy("v1", "tree", fs::copy_options::recursive);
            // The command has to fail here: a completed apply would leave nothing to finish or
            // roll back.
            ASSERT_NE(Shell(Quoted(QUORVEL_INTERRUPTED) + " " + point + " apply tree update tree").code, 0);
            ASSERT_TRUE(fs::exists("tree/.quorvel-apply/journal"));
            // Finishing takes no option of its own: the same command as a first run picks up the
            // interrupted apply.
            EXPECT_EQ(Shell(std::string("env -i ./update ") + (back ? "--rollback " : "") + "tree").code, 0);
            EXPECT_EQ(TreeOf("tree"), back ? before : after);
            EXPECT_FALSE(fs::exists("tree/.quorvel-apply"));
        }
    }
}

TEST_F(SelfApplyTest, ASignedOneIsCheckedWithTheKeyGivenAndSaysWhenItIsNot)
{
    WriteAll("old", Random(20000, 7, 8));
    WriteAll("new", Random(20000, 8, 8));
    ASSERT_EQ(Shell(Quoted(kCli) + " keygen --no-password k.pub k.sec").code, 0);
    // A second, unrelated key pair, used below as a well-formed key that did not sign the program.
    ASSERT_EQ(Shell(Quoted(kCli) + " keygen --no-password other.pub other.sec").code, 0);
    ASSERT_EQ(Shell(Quoted(kCli) + " make --self-applying --sign k.sec old new update").code, 0);
    // The signature covers the whole program, so that stock minisign checks it too.
    EXPECT_EQ(Shell("minisign -Vqm update -p k.pub").code, 0);
    fs::copy_file("old", "a");
    const ShellResult checked = Shell("env -i ./update --public-key k.pub a");
    EXPECT_EQ(checked.code, 0);
    EXPECT_NE(checked.out.find("(checked)"), std::string::npos) << checked.out;
    EXPECT_EQ(ReadAll("a"), ReadAll("new"));
    fs::copy_file("old", "b");
    // Without a key the patch is still applied and the exit code stays 0; only the message on the
    // error stream tells that the signature was not verified.
    const ShellResult unchecked = Shell("env -i ./update b");
    EXPECT_EQ(unchecked.code, 0);
    EXPECT_NE(unchecked.err.find("not checked"), std::string::npos) << unchecked.err;
    fs::copy_file("old", "c");
    const ShellResult foreign = Shell("env -i ./update --public-key other.pub c");
    EXPECT_EQ(foreign.code, 1);
    EXPECT_NE(foreign.err.find("not trusted"), std::string::npos) << foreign.err;
    EXPECT_EQ(ReadAll("c"), ReadAll("old"));
}

TEST_F(SelfApplyTest, TheProgramSaysHowItIsUsedAndRefusesWhatItCannotDo)
{
    WriteAll("old", Random(5000, 5, 8));
    WriteAll("new", Random(5000, 6, 8));
    ASSERT_EQ(Shell(Quoted(kCli) + " make --self-applying old new update").code, 0);
    const ShellResult help = Shell("env -i ./update --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("update OLD NEW"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--rollback"), std::string::npos) << help.out;
    // Exit code 2 stands for a wrong command line, while 1 in the tests above means the patch was
    // refused. Unlike a folder patch, a file patch has no default target.
    EXPECT_EQ(Shell("env -i ./update").code, 2);
    EXPECT_EQ(Shell("env -i ./update --frobnicate old").code, 2);
    // The option is known, but this program was made from single files, so it is refused here even
    // though the help text mentions it.
    EXPECT_EQ(Shell("env -i ./update --rollback old").code, 2);
    EXPECT_EQ(Shell("env -i ./update a b c").code, 2);
    EXPECT_EQ(Shell(Quoted(kCli) + " make --self-applying --for plan9 old new update2").code, 2);
}

} // namespace
