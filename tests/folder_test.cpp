// Folder patches on real folders through the real program: trees rebuilt
// exactly, in place with the user's own files kept, moves found, refusals
// with nothing touched, applies killed part-way and finished or rolled
// back, hostile archives refused, and the same archive from plan, jobs run
// by GNU parallel and join as from make.
#include "testutil.h"

#include <quorvel/quorvel.h>

#include <map>
#include <random>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

ShellResult Cli(const std::string& args) { return Shell(std::string("'") + QUORVEL_CLI + "' " + args); }

// A tree as text: every entry's kind, permission bits, and content or target.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        const std::string rel = p.lexically_relative(root).string();
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o ", unsigned(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode))
            out[rel] = "link " + fs::read_symlink(p).string();
        else if (S_ISDIR(st.st_mode))
            out[rel] = std::string("folder ") + mode;
        else if (!S_ISREG(st.st_mode))
            out[rel] = std::string("special ") + mode; // never opened: a pipe would wait
        else {
            const Bytes b = ReadAll(p);
            out[rel] = std::string("file ") + mode + std::string(b.begin(), b.end());
        }
    }
    return out;
}

// The entries in which two snapshots differ, for a failure's message.
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::string out;
    for (const auto& [path, what] : a)
        if (!b.count(path) || b.at(path) != what)
            out += " " + path + (b.count(path) ? " (differs)" : " (only in the first)");
    for (const auto& [path, what] : b)
        if (!a.count(path))
            out += " " + path + " (only in the second)";
    return out;
}

void Put(const fs::path& path, const Bytes& data, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    WriteAll(path, data);
    ::chmod(path.c_str(), mode);
}

Bytes Edited(Bytes b, size_t at, const std::string& insert)
{
    b.insert(b.begin() + long(at), insert.begin(), insert.end());
    return b;
}

// An old and a new release: changed, moved-and-edited, copied, added, removed
// and kept files, links, empty and read-only folders, permission bits, odd names.
void MakeReleases()
{
    const Bytes engine = Random(300000, 1), data = Random(150000, 2), tool = Random(40000, 3);
    Put("old/bin/tool", tool, 0755);
    Put("old/lib/engine.so", engine);
    Put("old/share/data.pak", data);
    Put("old/share/readme.txt", FromString("readme\n"));
    Put("old/share/obsolete.txt", FromString("going away\n"));
    Put("old/odd names/a b\nc", FromString("line break in the name\n"));
    fs::create_directories("old/empty");
    fs::create_directory_symlink("share", "old/docs");
    fs::create_symlink("../lib/engine.so", "old/bin/engine");

    Put("new/bin/tool", Edited(tool, 20000, "tool 2.0"), 0750);
    Put("new/lib64/engine.so", Edited(engine, 150000, "a moved and edited engine")); // lib renamed
    Put("new/share/data.pak", data, 0600);
    Put("new/share/readme.txt", FromString("readme\n"));
    Put("new/share/readme-copy.txt", FromString("readme\n"));
    Put("new/odd names/a b\nc", FromString("line break in the name\n"));
    Put("new/odd names/\xff\xfe-not-utf8", Random(3000, 4));
    Put("new/added/one.bin", Random(70000, 5));
    Put("new/added/same.bin", Random(70000, 5)); // identical to one.bin
    fs::create_directories("new/empty");
    fs::create_directories("new/locked");
    Put("new/locked/inside", FromString("in a read-only folder\n"));
    ::chmod("new/locked", 0555);
    fs::create_directory_symlink("share", "new/docs");
    fs::create_symlink("../lib64/engine.so", "new/bin/engine");
    fs::create_symlink("/usr/share/doc", "new/system-docs");
}

class FolderTest : public ScratchDir {
protected:
    void TearDown() override
    {
        // Read-only folders would keep the scratch folder from going.
        Shell("chmod -R u+w . 2>/dev/null");
        ScratchDir::TearDown();
    }
};

TEST_F(FolderTest, ATreeIsRebuiltExactlyAndVerified)
{
    MakeReleases();
    const ShellResult made = Cli("make old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(Shell("unzip -tq p.ptc").code, 0);
    EXPECT_EQ(Shell("python3 -c 'import zipfile,sys; sys.exit(zipfile.ZipFile(\"p.ptc\").testzip() is not None)'").code,
              0);
    const ShellResult applied = Cli("apply old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(Snapshot("out"), Snapshot("new"));
    EXPECT_EQ(Cli("verify old new p.ptc").code, 0);
    EXPECT_FALSE(fs::exists("out/.quorvel-apply"));

    // Identical new files are stored once: six files need data, five contents.
    const ShellResult info = Cli("info p.ptc");
    EXPECT_NE(info.out.find("(5 data members,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("lib64/engine.so from lib/engine.so (edited)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("share/readme-copy.txt from share/readme.txt"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  share/obsolete.txt\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  odd names/\xff\xfe-not-utf8\n"), std::string::npos) << info.out;

    // Any difference from what the patch gives fails verify, naming it.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* said;
    } cases[] = {
        {"a byte", [] { Put("out/bin/tool", Edited(ReadAll("new/bin/tool"), 5, "x"), 0750); }, "out/bin/tool differs"},
        {"an extra file", [] { Put("out/share/mine", FromString("mine")); }, "out/share/mine is not in what"},
        {"permission bits", [] { ::chmod("out/share/data.pak", 0644); }, "has permissions 644, applying the patch gives 600"},
        {"a link's target", [] { fs::remove("out/docs"); fs::create_directory_symlink("bin", "out/docs"); },
         "out/docs is not the link"},
        {"an empty folder", [] { fs::remove("out/empty"); }, "out/empty is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("chmod -R u+w out && rm -rf out");
        ASSERT_EQ(Cli("apply old p.ptc out").code, 0);
        c.change();
        const ShellResult r = Cli("verify old out p.ptc");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST_F(FolderTest, InPlaceKeepsTheUsersOwnFiles)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Put("old/settings.ini", FromString("mine"));
    Put("old/share/notes/mine.txt", FromString("also mine"));
    const ShellResult r = Cli("apply old p.ptc old");
    ASSERT_EQ(r.code, 0) << r.err;
    auto expected = Snapshot("new");
    expected["settings.ini"] = "file 644 mine";
    expected["share/notes"] = "folder 755 ";
    expected["share/notes/mine.txt"] = "file 644 also mine";
    EXPECT_EQ(Snapshot("old"), expected);
}

TEST_F(FolderTest, AMovedAndEditedLargeFileIsASmallPatch)
{
    const Bytes big = Random(4 << 20, 7);
    Put("old/app-1.0/lib/core.bin", big);
    Put("new/app-1.1/lib/core.bin", Edited(big, 2 << 20, "one small edit"));
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    EXPECT_LT(fs::file_size("p.ptc"), 20000u);
    ASSERT_EQ(Cli("apply old p.ptc out").code, 0);
    EXPECT_EQ(Snapshot("out"), Snapshot("new"));
}

TEST_F(FolderTest, ADamagedOldFileIsRefusedWithNothingTouched)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Bytes engine = ReadAll("old/lib/engine.so");
    engine[1000] ^= 1; // same size, other content
    WriteAll("old/lib/engine.so", engine);
    const auto before = Snapshot("old");
    for (const char* target : {"old", "out"}) {
        const ShellResult r = Cli(std::string("apply old p.ptc ") + target);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("old/lib/engine.so is not the file this patch was made for"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; nothing was changed. Put back the file this patch was made for"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Snapshot("old"), before);
    EXPECT_FALSE(fs::exists("out"));
}

// A damaged member is named by the file it rebuilds, and info (which reads
// the whole patch) refuses it as apply does.
TEST_F(FolderTest, ADamagedMemberIsNamedByTheFileItRebuilds)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    // A byte in the middle of member 0's deflated bytes, through Python's view of the archive.
    ASSERT_EQ(Shell("python3 -c \"import zipfile, struct\n"
                    "z = zipfile.ZipFile('p.ptc'); i = z.getinfo('data/000000'); d = bytearray(open('p.ptc', 'rb').read())\n"
                    "n, x = struct.unpack_from('<HH', d, i.header_offset + 26)\n"
                    "at = i.header_offset + 30 + n + x + i.compress_size // 2; d[at] ^= 0x55\n"
                    "open('p.ptc', 'wb').write(d)\"").code,
              0);
    for (const char* command : {"info p.ptc", "apply old p.ptc out"}) {
        SCOPED_TRACE(command);
        const ShellResult r = Cli(command);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.err.find("is damaged: member data/000000"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(the member that rebuilds "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("out"));
}

// Killed at points through staging and commit, an in-place apply is finished
// by running it again, or rolled back to the old tree.
TEST_F(FolderTest, AKilledInPlaceApplyIsFinishedOrRolledBack)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Put("old/settings.ini", FromString("mine"));
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto finished = Snapshot("new");
    finished["settings.ini"] = "file 644 mine";
    const auto original = Snapshot("old");
    for (const std::string point : {"staged:1", "staged:5", "step:1", "step:3", "step:8", "step:13", "step:19"}) {
        for (const bool back : {false, true}) {
            SCOPED_TRACE(point + (back ? " then roll back" : " then again"));
            Shell("chmod -R u+w old && rm -rf old && cp -a pristine old");
            const ShellResult killed =
                Shell(std::string("'") + QUORVEL_INTERRUPTED + "' " + point + " apply old p.ptc old");
            EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err << killed.out; // by the shell's count
            ASSERT_TRUE(fs::exists("old/.quorvel-apply/journal"));
            const ShellResult again = back ? Cli("rollback old") : Cli("apply old p.ptc old");
            ASSERT_EQ(again.code, 0) << again.err;
            const auto now = Snapshot("old");
            EXPECT_TRUE(now == (back ? original : finished)) << Differences(now, back ? original : finished);
        }
    }
    // A journal of another patch is never finished with this one.
    Shell("chmod -R u+w old && rm -rf old && cp -a pristine old");
    ASSERT_NE(Shell(std::string("'") + QUORVEL_INTERRUPTED + "' step:2 apply old p.ptc old").code, 0);
    ASSERT_EQ(Cli("make pristine new other.ptc --best").code, 0);
    const ShellResult other = Cli("apply old other.ptc old");
    EXPECT_EQ(other.code, 1);
    EXPECT_NE(other.err.find("holds an interrupted apply of another patch"), std::string::npos) << other.err;
}

// An in-place apply of the releases killed at `point`, with the tree as `pristine` before it.
void KilledAt(const std::string& point)
{
    Shell("chmod -R u+w old 2>/dev/null; rm -rf old && cp -a pristine old");
    const ShellResult killed = Shell(std::string("'") + QUORVEL_INTERRUPTED + "' " + point + " apply old p.ptc old");
    ASSERT_EQ(killed.code, 128 + SIGKILL) << point << killed.err << killed.out;
    ASSERT_TRUE(fs::exists("old/.quorvel-apply/journal")) << point;
}

// A staged file is taken on a re-run only when its mode is right too: one
// whose bytes were written but whose mode was not (a kill between the two)
// is made again, not committed with the wrong mode.
TEST_F(FolderTest, AStagedFileWithTheWrongModeIsMadeAgain)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    KilledAt("staged:3");
    int changed = 0;
    for (const auto& entry : fs::directory_iterator("old/.quorvel-apply"))
        if (entry.is_regular_file() && entry.path().filename().string()[0] == 's') {
            ::chmod(entry.path().c_str(), 0600);
            ++changed;
        }
    ASSERT_GT(changed, 0);
    ASSERT_EQ(Cli("apply old p.ptc old").code, 0);
    EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
}

// What would stop a commit half-way is refused before anything changes:
// a removal through a folder the user replaced by a link, a read-only folder
// of the user's own whose content changes, a target so deep that paths pass
// the system's limit. The tree is left exactly as it was, with no work folder.
TEST_F(FolderTest, ACommitThatWouldStopHalfWayIsRefusedBeforeAnyChange)
{
    Put("old/keep.txt", FromString("version 1\n"));
    Put("old/data/gone.txt", FromString("dropped by the new release\n"));
    Put("new/keep.txt", FromString("version 2\n"));
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive);
    const auto unchanged = [](const std::string& tree) {
        EXPECT_FALSE(fs::exists(tree + "/.quorvel-apply"));
        EXPECT_EQ(ReadAll(tree + "/keep.txt"), FromString("version 1\n"));
    };
    {
        SCOPED_TRACE("a removal through a link");
        fs::create_directories("elsewhere");
        fs::rename("old/data", "elsewhere/data");
        fs::create_directory_symlink("../elsewhere/data", "old/data");
        const ShellResult r = Cli("apply old p.ptc old");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("old/data is a symbolic link: the patch does not reach through it"), std::string::npos)
            << r.err;
        unchanged("old");
        EXPECT_EQ(ReadAll("elsewhere/data/gone.txt"), FromString("dropped by the new release\n"));
        Shell("rm -rf old && cp -a pristine old");
    }
    {
        SCOPED_TRACE("a read-only folder of the user's own");
        ::chmod("old/data", 0555);
        // As root every folder is writable: the user is then another account,
        // running a copy of the program here (the build's folder may be closed to others).
        const bool root = ::geteuid() == 0;
        std::string program = QUORVEL_CLI;
        if (root) {
            ASSERT_EQ(Shell("chown -R 65534:65534 old p.ptc && chmod 0711 . && cp '" + program + "' ./cli").code, 0);
            program = "setpriv --reuid=65534 --regid=65534 --clear-groups ./cli";
        }
        const ShellResult r = Shell(program + " apply old p.ptc old");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("old/data is read-only, and the patch changes what it holds"), std::string::npos) << r.err;
        unchanged("old");
        EXPECT_TRUE(fs::exists("old/data/gone.txt"));
        Shell("chmod -R u+w old; rm -rf old && cp -a pristine old");
    }
    {
        SCOPED_TRACE("paths past the system's limit");
        // The target is within the limit; the new tree's long path under it is not.
        fs::copy("new", "longer", fs::copy_options::recursive);
        Put("longer/long/" + std::string(250, 'x') + "/" + std::string(250, 'y') + "/f", FromString("deep\n"));
        ASSERT_EQ(Cli("make old longer long.ptc").code, 0);
        std::string deep = "deep";
        for (int i = 0; i < 18; ++i)
            deep += "/" + std::string(200, char('a' + i));
        fs::create_directories(deep);
        Shell("cp -a old '" + deep + "/tree'");
        const ShellResult r = Cli("apply '" + deep + "/tree' long.ptc '" + deep + "/tree'");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("would be longer than the system allows"), std::string::npos) << r.err;
        unchanged(deep + "/tree");
    }
}

// Root's in-place apply of a user's tree leaves nothing the user cannot
// change: replaced files keep their owner, new files, links and folders take
// the owner of the folder they land in.
TEST_F(FolderTest, RootsApplyInAUsersTreeGivesTheUserItsFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    ASSERT_EQ(Shell("chown -R 65534:65534 old").code, 0);
    ASSERT_EQ(Cli("apply old p.ptc old").code, 0);
    std::vector<std::string> roots;
    for (auto it = fs::recursive_directory_iterator("old"); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        if (st.st_uid != 65534 || st.st_gid != 65534)
            roots.push_back(it->path().string());
    }
    EXPECT_TRUE(roots.empty()) << roots.front();
    EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
}

// A link another user planted where the new folder goes is not followed.
TEST_F(FolderTest, AnotherUsersLinkAsTheTargetIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a link of another user";
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::create_directories("hers");
    fs::create_directory_symlink("hers", "target");
    ASSERT_EQ(::lchown("target", 65534, 65534), 0);
    const ShellResult r = Cli("apply old p.ptc target");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("target is a symbolic link of another user (uid 65534): the apply does not follow it"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty("hers"));
}

// After an in-place apply the folder is checked without its old self: the
// user's own files are counted, not held against it; a changed byte or mode
// is named; a single file's patch is refused.
TEST_F(FolderTest, AFolderIsCheckedWithoutItsOldFolder)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Put("old/settings.ini", FromString("mine"));
    const ShellResult applied = Cli("apply old p.ptc old");
    ASSERT_EQ(applied.code, 0);
    // The apply says what it did.
    EXPECT_NE(applied.out.find("old written, a folder: 1 file patched, 2 moved or copied, 4 new or whole, 3 entries "
                               "removed, 3 unchanged"),
              std::string::npos)
        << applied.out;
    ShellResult r = Cli("check p.ptc old");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("old is what p.ptc gives, beside 1 entry of its own that the patch does not name"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(quorvel::CheckFolder("p.ptc", "old"), std::nullopt);
    Bytes tool = ReadAll("old/bin/tool");
    tool[100] ^= 1;
    WriteAll("old/bin/tool", tool);
    r = Cli("check p.ptc old");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("old/bin/tool is not the file the patch gives"), std::string::npos) << r.err;
    tool[100] ^= 1;
    WriteAll("old/bin/tool", tool);
    ::chmod("old/bin/tool", 0755);
    r = Cli("check p.ptc old");
    EXPECT_NE(r.err.find("old/bin/tool has permissions 755, the patch gives 750"), std::string::npos) << r.err;
    WriteAll("a", FromString("a"));
    WriteAll("b", FromString("b"));
    ASSERT_EQ(Cli("make a b one.ptc").code, 0);
    r = Cli("check one.ptc old");
    EXPECT_NE(r.err.find("one.ptc is one file's patch"), std::string::npos) << r.err;
}

// In place, a file the new release replaces without reading it (whole, or by
// a copy of another file) or removes, edited by the user since the patch was
// made, refuses the apply with nothing changed, each named; the flag goes
// on. The same holds for a tree of a later release (a replayed older
// patch), and a tree that already is the new one is said to be so.
TEST_F(FolderTest, LocalEditsAndOtherReleasesAreNotOverwrittenInPlace)
{
    MakeReleases();
    Put("old/etc/app.conf", FromString("colour=blue\n"));
    Put("new/etc/app.conf", Random(3000, 11)); // nothing in common: whole
    Put("old/etc/b.conf", FromString("b\n"));
    Put("new/etc/b.conf", ReadAll("old/share/data.pak")); // a copy of another old file
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    const ShellResult manifest = Shell("python3 -c 'import zipfile; print(zipfile.ZipFile(\"p.ptc\").read(\"manifest\").decode())'");
    ASSERT_NE(manifest.out.find("quorvel-folder-patch 2\n"), std::string::npos) << manifest.out;
    ASSERT_NE(manifest.out.find(" etc/app.conf whole "), std::string::npos) << manifest.out;
    ASSERT_NE(manifest.out.find(" etc/b.conf copy share/data.pak replaces 2 "), std::string::npos) << manifest.out;
    Shell("cp -a old pristine");

    struct Case {
        const char* name;
        const char* path;
        Bytes edit;
    } cases[] = {
        {"replaced whole", "etc/app.conf", FromString("colour=red\n")},
        {"replaced by a copy", "etc/b.conf", FromString("mine\n")},
        {"removed", "share/obsolete.txt", FromString("my notes\n")},
        {"the user's own where the patch adds one", "added/one.bin", FromString("my own file\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("chmod -R u+w old; rm -rf old && cp -a pristine old");
        Put(fs::path("old") / c.path, c.edit);
        const auto before = Snapshot("old");
        const ShellResult r = Cli("apply old p.ptc old");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("1 file that it replaces, removes or adds is not the one it was made from (edited since, "
                             "the user's own, or the folder holds another release): " + std::string(c.path) +
                             "; nothing was changed"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--replace-changed"), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot("old"), before);
        EXPECT_FALSE(fs::exists("old/.quorvel-apply"));
        const ShellResult forced = Cli("apply old p.ptc old --replace-changed");
        ASSERT_EQ(forced.code, 0) << forced.err;
        EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
    }
    // A file the user already made the new one is no edit; nor is one that is gone.
    Shell("chmod -R u+w old; rm -rf old && cp -a pristine old");
    Shell("cp new/etc/app.conf old/etc/app.conf && rm old/share/obsolete.txt");
    ShellResult r = Cli("apply old p.ptc old");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
    // The same patch again: the folder is new already, and nothing is written.
    r = Cli("apply old p.ptc old");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("old already is the folder p.ptc makes: nothing was written"), std::string::npos) << r.out;
    // Into a new folder the old tree is only read: an edit there loses nothing.
    Shell("chmod -R u+w old; rm -rf old && cp -a pristine old");
    Put("old/etc/app.conf", FromString("colour=red\n"));
    r = Cli("apply old p.ptc elsewhere");
    EXPECT_EQ(r.code, 0) << r.err;

    // A 1.0 to 1.1 patch whose changes are all whole files and removals,
    // replayed onto 1.2, would take it back to 1.1.
    Put("r10/app.conf", FromString("release 1.0\n"));
    Put("r10/gone.txt", FromString("dropped in 1.1\n"));
    Put("r11/app.conf", Random(2000, 12));
    Put("r12/app.conf", Random(2000, 13));
    ASSERT_EQ(Cli("make r10 r11 replay.ptc").code, 0);
    const auto at12 = Snapshot("r12");
    r = Cli("apply r12 replay.ptc r12");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the folder holds another release): app.conf"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot("r12"), at12);
    // A file that 1.1 added and 1.2 changed is not taken back to 1.1 either.
    Put("r10/keep.txt", FromString("kept\n"));
    Put("r11/keep.txt", FromString("kept\n"));
    Put("r12/keep.txt", FromString("kept\n"));
    Put("r11/plugin.so", Random(4000, 14));
    Put("r12/plugin.so", Edited(ReadAll("r11/plugin.so"), 100, "1.2"));
    fs::remove("r11/app.conf");
    fs::copy_file("r10/app.conf", "r11/app.conf");
    fs::copy_file("r10/app.conf", "r12/app.conf", fs::copy_options::overwrite_existing);
    fs::copy_file("r10/gone.txt", "r11/gone.txt");
    fs::copy_file("r10/gone.txt", "r12/gone.txt");
    ASSERT_EQ(Cli("make r10 r11 added.ptc").code, 0);
    const auto with12 = Snapshot("r12");
    r = Cli("apply r12 added.ptc r12");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the folder holds another release): plugin.so; nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot("r12"), with12);
}

// Which files of a tree are one file under several names: each such file's
// names, sorted, joined by " = ".
std::set<std::string> HardLinks(const fs::path& root)
{
    std::map<std::pair<dev_t, ino_t>, std::set<std::string>> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            names[{st.st_dev, st.st_ino}].insert(fs::relative(entry.path(), root).string());
    }
    std::set<std::string> out;
    for (const auto& [inode, set] : names) {
        std::string joined;
        for (const std::string& name : set)
            joined += (joined.empty() ? "" : " = ") + name;
        if (set.size() > 1)
            out.insert(joined);
    }
    return out;
}

// Hard links of the new tree are hard links after an apply, into a new
// folder and in place (killed and finished or rolled back too), and verify
// and check tell a tree whose links were broken from the one the patch gives.
TEST_F(FolderTest, HardLinksOfTheNewTreeStayHardLinks)
{
    const Bytes tool = Random(50000, 21), conf = Random(3000, 22);
    Put("old/bin/tool", tool, 0755);
    ASSERT_EQ(::link("old/bin/tool", "old/bin/tool-alias"), 0);
    Put("old/etc/a.conf", conf);
    Put("old/etc/b.conf", conf); // separate in the old tree, one file in the new
    Put("new/bin/tool", Edited(tool, 900, "tool 2"), 0755);
    ASSERT_EQ(::link("new/bin/tool", "new/bin/tool-alias"), 0);
    ASSERT_EQ(::link("new/bin/tool", "new/bin/tool-new-name"), 0);
    Put("new/bin/tool-copy", Edited(tool, 900, "tool 2"), 0755); // same bytes, its own file
    Put("new/etc/a.conf", conf);
    ASSERT_EQ(::link("new/etc/a.conf", "new/etc/b.conf"), 0);
    const std::set<std::string> links{"bin/tool = bin/tool-alias = bin/tool-new-name", "etc/a.conf = etc/b.conf"};
    ASSERT_EQ(HardLinks("new"), links);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Shell("cp -a old pristine");
    const ShellResult info = Cli("info p.ptc");
    EXPECT_NE(info.out.find("  bin/tool-new-name (a hard link of bin/tool) from bin/tool (edited)\n"), std::string::npos) << info.out;

    ShellResult r = Cli("apply old p.ptc out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(HardLinks("out"), links);
    EXPECT_EQ(Snapshot("out"), Snapshot("new"));
    r = Cli("verify old out p.ptc");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Cli("check p.ptc out").code, 0);

    // The links broken (a copy that does not keep them): both say so.
    Shell("cp -r --preserve=mode new broken");
    r = Cli("verify old broken p.ptc");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("broken/bin/tool-alias is not a hard link of bin/tool, as applying the patch gives"),
              std::string::npos)
        << r.err;
    r = Cli("check p.ptc broken");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not a hard link of"), std::string::npos) << r.err;
    // A link the patch does not give is a difference too.
    Shell("rm out/bin/tool-copy && ln out/bin/tool out/bin/tool-copy");
    r = Cli("verify old out p.ptc");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("out/bin/tool-copy is a hard link of bin/tool, and applying the patch gives a file of its own"),
              std::string::npos)
        << r.err;

    r = Cli("apply old p.ptc old");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(HardLinks("old"), links);
    EXPECT_EQ(Snapshot("old"), Snapshot("new"));
    EXPECT_EQ(Cli("check p.ptc old").code, 0);

    const auto original = Snapshot("pristine");
    const std::set<std::string> originalLinks = HardLinks("pristine");
    for (const std::string point : {"staged:1", "staged:3", "staged:4", "step:2", "step:5", "step:7"}) {
        for (const bool back : {false, true}) {
            SCOPED_TRACE(point + (back ? " then roll back" : " then again"));
            KilledAt(point);
            const ShellResult again = back ? Cli("rollback old") : Cli("apply old p.ptc old");
            ASSERT_EQ(again.code, 0) << again.err;
            EXPECT_EQ(Snapshot("old"), back ? original : Snapshot("new"));
            EXPECT_EQ(HardLinks("old"), back ? originalLinks : links);
        }
    }
}

// An existing folder other than the old one is taken only when empty: one
// that holds files is refused untouched, never left a mix of two trees.
TEST_F(FolderTest, AnotherFolderThatHoldsFilesIsNotMixedIn)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    Put("unrelated/notes.txt", FromString("mine"));
    const ShellResult r = Cli("apply old p.ptc unrelated");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("unrelated is a folder that already holds files: apply into a new or empty folder, or into "
                         "the old folder itself (old) to patch it in place"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Snapshot("unrelated"), (std::map<std::string, std::string>{{"notes.txt", "file 644 mine"}}));
    fs::create_directory("empty");
    ASSERT_EQ(Cli("apply old p.ptc empty").code, 0);
    EXPECT_TRUE(Snapshot("empty") == Snapshot("new")) << Differences(Snapshot("empty"), Snapshot("new"));
}

// Named pipes and sockets are left out, said once, never refused: the rest
// of the tree is patched, and verify of the new tree that holds them passes.
TEST_F(FolderTest, PipesAndSocketsAreLeftOutWithAWord)
{
    MakeReleases();
    ASSERT_EQ(::mkfifo("new/share/pipe", 0644), 0);
    ASSERT_EQ(Shell("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('new/control.sock')\"").code, 0);
    const ShellResult made = Cli("make old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.err.find("2 entries of new were left out, as a folder patch carries only files, links and folders: "
                            "control.sock (a socket), share/pipe (a named pipe)"),
              std::string::npos)
        << made.err;
    ASSERT_EQ(Cli("apply old p.ptc out").code, 0);
    auto expected = Snapshot("new");
    expected.erase("share/pipe");
    expected.erase("control.sock");
    EXPECT_TRUE(Snapshot("out") == expected) << Differences(Snapshot("out"), expected);
    const ShellResult verified = Cli("verify old new p.ptc");
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    const ShellResult planned = Cli("plan old new plan");
    EXPECT_EQ(planned.code, 0) << planned.err;
    EXPECT_NE(planned.err.find("2 entries of new were left out"), std::string::npos) << planned.err;
}

// A tree with files past 2 GiB (sparse, so that they cost little disk): one
// changed, with a MiB moved from past 2 GiB to the front (a copy, not new
// data), one unchanged beside small ones. The patch is small, rebuilds the
// tree exactly and verifies; an in-place apply killed after the large file
// was staged leaves the old one as it was, and the same apply finishes it.
TEST_F(FolderTest, FilesPastTwoGiBArePatchedInATree)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "2 GiB files run in the release build";
#endif
    WriteAll("make.py", FromString(R"(import os, random
random.seed(7)
os.makedirs('old', exist_ok=True); os.makedirs('new', exist_ok=True)
size = (2 << 30) + (64 << 20)
far = (2 << 30) + (16 << 20)
blocks = {0: random.randbytes(1 << 20), 1 << 30: random.randbytes(1 << 20), far: random.randbytes(1 << 20)}
def sparse(name, length, parts):
    with open(name, 'wb') as f:
        f.truncate(length)
        for at, data in parts.items():
            f.seek(at)
            f.write(data)
sparse('old/big.img', size, blocks)
sparse('new/big.img', size + 7, {**blocks, 100 << 20: random.randbytes(4096), 10 << 20: blocks[far]})
for tree in ('old', 'new'):
    sparse(tree + '/same.img', (2 << 30) + 4096, {(2 << 30): b'the same past 2 GiB'})
    open(tree + '/small.txt', 'w').write(tree + ' small file\n')
)"));
    ASSERT_EQ(Shell("python3 make.py").code, 0);
    const ShellResult made = Cli("make old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_LT(fs::file_size("p.ptc"), 300000u) << "the moved MiB was not a copy";
    EXPECT_EQ(Cli("info p.ptc").code, 0);
    const ShellResult applied = Cli("apply old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    for (const char* name : {"big.img", "same.img", "small.txt"})
        EXPECT_EQ(Shell(std::string("cmp -s out/") + name + " new/" + name).code, 0) << name;
    const ShellResult verified = Cli("verify old out p.ptc");
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    fs::remove_all("out");

    // The large file is cut into jobs of a GiB of it; run in a shuffled
    // order, they join to make's bytes, and a piece swapped for another is refused.
    const ShellResult planned = Cli("plan old new plan");
    ASSERT_EQ(planned.code, 0) << planned.err;
    EXPECT_NE(planned.out.find("in 4 jobs"), std::string::npos) << planned.out; // 3 pieces, the small file
    ASSERT_EQ(Shell("shuf plan/jobs.txt | sh").code, 0);
    ASSERT_EQ(Cli("join plan joined.ptc").code, 0);
    EXPECT_EQ(ReadAll("joined.ptc"), ReadAll("p.ptc"));
    fs::rename("plan/parts/1.part", "piece.part");
    fs::copy_file("plan/parts/2.part", "plan/parts/1.part");
    const ShellResult swapped = Cli("join plan x.ptc");
    EXPECT_NE(swapped.err.find("plan/parts/1.part belongs to another plan or job"), std::string::npos) << swapped.err;
    EXPECT_FALSE(fs::exists("x.ptc"));
    fs::remove_all("plan");

    ASSERT_EQ(Shell("cp --sparse=always old/big.img pristine.img").code, 0);
    const ShellResult killed = Shell(std::string("'") + QUORVEL_INTERRUPTED + "' staged:2 apply old p.ptc old");
    ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err << killed.out;
    EXPECT_EQ(Shell("cmp -s old/big.img pristine.img").code, 0) << "the old file was changed before the commit";
    const ShellResult again = Cli("apply old p.ptc old");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(Shell("cmp -s old/big.img new/big.img && cmp -s old/small.txt new/small.txt").code, 0);
}

// A work folder the apply did not make (a link, one others can open, one of
// another user) is never used, followed or cleared; the clearing of the
// apply's own never follows a link inside it.
TEST_F(FolderTest, AWorkFolderNotMadeByTheUserIsNeverUsed)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Put("victim/notes.txt", FromString("mine"));
    const auto before = Snapshot("old");
    struct Case {
        const char* name;
        std::string make;
        const char* said;
    } cases[] = {
        {"a link", "ln -s ../victim old/.quorvel-apply", "is a symbolic link"},
        {"open to others", "mkdir -m 755 old/.quorvel-apply", "others may write or read it"},
        {"another user's", ::geteuid() == 0 ? "mkdir -m 700 old/.quorvel-apply && chown 65534 old/.quorvel-apply" : "",
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        if (c.make.empty())
            continue; // needs root to make another user's folder
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(c.make).code, 0);
        for (const char* command : {"apply old p.ptc old", "rollback old"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        fs::remove("old/.quorvel-apply");
        EXPECT_TRUE(Snapshot("old") == before) << Differences(Snapshot("old"), before);
        EXPECT_EQ(Snapshot("victim"), (std::map<std::string, std::string>{{"notes.txt", "file 644 mine"}}));
    }
    // A link planted in the apply's own folder is removed, not followed.
    KilledAt("step:3");
    fs::create_directory_symlink("../../victim", "old/.quorvel-apply/b999");
    ASSERT_EQ(Cli("apply old p.ptc old").code, 0);
    EXPECT_FALSE(fs::exists("old/.quorvel-apply"));
    EXPECT_EQ(Snapshot("victim"), (std::map<std::string, std::string>{{"notes.txt", "file 644 mine"}}));
}

// While one apply or rollback holds a folder, another is refused with nothing changed.
TEST_F(FolderTest, OneApplyOrRollbackAtATime)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    KilledAt("step:3");
    const auto interrupted = Snapshot("old");
    {
        const int held = ::open("old/.quorvel-apply/holder", O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0); // as a running apply holds it
        for (const char* command : {"apply old p.ptc old", "rollback old"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find("is being changed by another apply or rollback"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(Snapshot("old") == interrupted) << Differences(Snapshot("old"), interrupted);
        ::close(held);
    }
    ASSERT_EQ(Cli("rollback old").code, 0);
    EXPECT_TRUE(Snapshot("old") == Snapshot("pristine")) << Differences(Snapshot("old"), Snapshot("pristine"));
}

// Killed while the work folder is cleared, or while a rollback undoes the
// steps: a rollback never claims a tree back whose kept copies are gone,
// and each interruption is finished by the command that was interrupted.
TEST_F(FolderTest, AKillWhileClearingOrRollingBackLosesNothing)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto original = Snapshot("old");
    const auto finished = Snapshot("new");

    KilledAt("cleared:2");
    const ShellResult back = Cli("rollback old");
    EXPECT_EQ(back.code, 1);
    EXPECT_NE(back.err.find("its apply had finished"), std::string::npos) << back.err;
    const ShellResult finishing = Cli("apply old p.ptc old");
    ASSERT_EQ(finishing.code, 0) << finishing.err;
    EXPECT_NE(finishing.out.find("old written, a folder: 1 file patched, 2 moved or copied"), std::string::npos) << finishing.out;
    EXPECT_FALSE(fs::exists("old/.quorvel-apply"));
    EXPECT_TRUE(Snapshot("old") == finished) << Differences(Snapshot("old"), finished);

    for (const std::string undone : {"undone:1", "undone:4"}) {
        SCOPED_TRACE(undone);
        KilledAt("step:13");
        const ShellResult killed = Shell(std::string("'") + QUORVEL_INTERRUPTED + "' " + undone + " rollback old");
        ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
        const ShellResult apply = Cli("apply old p.ptc old");
        EXPECT_EQ(apply.code, 1);
        EXPECT_NE(apply.err.find("roll-back that was interrupted"), std::string::npos) << apply.err;
        ASSERT_EQ(Cli("rollback old").code, 0);
        EXPECT_TRUE(Snapshot("old") == original) << Differences(Snapshot("old"), original);
    }

    // A kept copy gone (by hand, or a disk fault): the rollback refuses with nothing changed.
    KilledAt("step:13");
    fs::remove("old/.quorvel-apply/holder"); // the killed run's note of its process, cleared by the next
    int removed = 0;
    for (const auto& entry : fs::directory_iterator("old/.quorvel-apply"))
        if (entry.path().filename().string()[0] == 'b')
            removed += fs::remove(entry.path()) ? 1 : 0;
    ASSERT_GT(removed, 0);
    const auto before = Snapshot("old");
    const ShellResult refused = Cli("rollback old");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("are missing"), std::string::npos) << refused.err;
    EXPECT_TRUE(Snapshot("old") == before) << Differences(Snapshot("old"), before);
}

// Paths that change kind between the trees (a file becomes a folder, a
// folder a file, a link a file): made, applied anew and in place, and
// killed at every step then finished or rolled back.
TEST_F(FolderTest, PathsThatChangeKindArePatched)
{
    Put("old/x", FromString("a file"));
    Put("old/d/f", FromString("in a folder"));
    fs::create_symlink("target", "old/l");
    Put("new/x/f", FromString("now a folder"));
    Put("new/d", FromString("now a file"));
    Put("new/l", FromString("now a file, was a link"));
    const ShellResult made = Cli("make old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(Cli("apply old p.ptc out").code, 0);
    EXPECT_TRUE(Snapshot("out") == Snapshot("new")) << Differences(Snapshot("out"), Snapshot("new"));
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto original = Snapshot("old"), finished = Snapshot("new");
    for (int step = 1; step <= 9; ++step)
        for (const bool back : {false, true}) {
            SCOPED_TRACE("step:" + std::to_string(step) + (back ? " then roll back" : " then again"));
            Shell("rm -rf old && cp -a pristine old");
            Shell(std::string("'") + QUORVEL_INTERRUPTED + "' step:" + std::to_string(step) + " apply old p.ptc old");
            const bool journal = fs::exists("old/.quorvel-apply/journal");
            const ShellResult r = back ? Cli("rollback old") : Cli("apply old p.ptc old");
            if (back && !journal)
                continue; // the apply had ended before the kill point
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(Snapshot("old") == (back ? original : finished))
                << Differences(Snapshot("old"), back ? original : finished);
        }
}

// Archives written by hand (Python's zipfile) with what a hostile patch holds.
TEST_F(FolderTest, HostileManifestsAndMembersAreRefusedBeforeAnythingIsWritten)
{
    Put("old/a", FromString("a"));
    const std::string digest = "0bcd61c0902645c12c981550f7b91718"; // of 4 bytes, never checked before the refusal
    struct Case {
        const char* name;
        std::string manifest;
        const char* extraMember;
        const char* said;
    } cases[] = {
        {"parent reference", "file 644 4 " + digest + " ../evil whole 0\nmembers 1\nend 1\n", nullptr, "unsafe path"},
        {"absolute", "file 644 4 " + digest + " /tmp/evil whole 0\nmembers 1\nend 1\n", nullptr, "unsafe path"},
        {"under a link", "link l /tmp\nfile 644 4 " + digest + " l/evil whole 0\nmembers 1\nend 2\n", nullptr,
         "outside the folders it lists"},
        {"the apply's folder", "file 644 4 " + digest + " .quorvel-apply/journal whole 0\nmembers 1\nend 1\n", nullptr,
         "unsafe path"},
        {"setuid", "file 4755 4 " + digest + " x whole 0\nmembers 1\nend 1\n", nullptr, "beyond the permission bits"},
        {"member name", "file 644 4 " + digest + " x whole 0\nmembers 1\nend 1\n", "../evil", "a member no folder patch has"},
        {"cut short", "file 644 4 " + digest + " x whole 0\nmembers 1\n", nullptr, "no end line"},
        {"member missing", "file 644 4 " + digest + " x whole 1\nmembers 2\nend 1\n", nullptr, "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll("manifest", FromString("quorvel-folder-patch 1\n" + c.manifest));
        std::string script = "import zipfile\nz = zipfile.ZipFile('h.ptc', 'w', zipfile.ZIP_DEFLATED)\n"
                             "z.write('manifest')\nz.writestr('data/000000', b'evil')\n";
        if (c.extraMember)
            script += std::string("z.writestr('") + c.extraMember + "', b'evil')\n";
        WriteAll("make.py", FromString(script + "z.close()\n"));
        ASSERT_EQ(Shell("python3 make.py").code, 0);
        for (const char* target : {"out", "old"}) {
            const ShellResult r = Cli(std::string("apply old h.ptc ") + target);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists("out"));
        EXPECT_FALSE(fs::exists("evil") || fs::exists("/tmp/evil") || fs::exists("old/x"));
        EXPECT_EQ(Snapshot("old").size(), 1u);
    }
    // Member names with a sign or a space are no member's.
    WriteAll("manifest", FromString("quorvel-folder-patch 1\nfile 644 4 " + digest + " x whole 0\nmembers 1\nend 1\n"));
    for (const char* name : {"data/+00000", "data/ 00000"}) {
        SCOPED_TRACE(name);
        WriteAll("make.py", FromString(std::string("import zipfile\nz = zipfile.ZipFile('h.ptc', 'w')\n"
                                                   "z.write('manifest')\nz.writestr('") + name + "', b'evil')\nz.close()\n"));
        ASSERT_EQ(Shell("python3 make.py").code, 0);
        const ShellResult r = Cli("apply old h.ptc out");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("a member no folder patch has"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("out"));
    }
    // A member that claims 4 GiB for a few stored bytes is refused before that memory is taken.
    Put("big-old/f", Random(100000, 7));
    Put("big-new/f", Edited(Random(100000, 7), 500, "edit"));
    ASSERT_EQ(Cli("make big-old big-new big.ptc").code, 0);
    WriteAll("lie.py", FromString(R"(import struct
b = bytearray(open('big.ptc', 'rb').read())
for sig, at in ((b'PK\x01\x02', 24), (b'PK\x03\x04', 22)):
    i = b.find(sig)
    while i >= 0:
        n = struct.unpack_from('<H', b, i + (28 if sig == b'PK\x01\x02' else 26))[0]
        name = bytes(b[i + (46 if sig == b'PK\x01\x02' else 30):][:n])
        if name.startswith(b'data/'):
            struct.pack_into('<I', b, i + at, 0xFFFFFFF0)
        i = b.find(sig, i + 4)
open('big.ptc', 'wb').write(b)
)"));
    ASSERT_EQ(Shell("python3 lie.py").code, 0);
    for (const char* command : {"apply big-old big.ptc out", "verify big-old big-new big.ptc"}) {
        const ShellResult r = Cli(command);
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("claims 4294967280 bytes, more than its"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("out"));
#ifndef QUORVEL_SANITIZED
    // One that claims 3 GiB, within what a stream may hold, is read as far as
    // its bytes go: refused as damaged within a 1 GiB address space.
    Bytes grown = ReadAll("big-new/f");
    const Bytes literal = Random(3200000, 8);
    grown.insert(grown.end(), literal.begin(), literal.end()); // a member of 3 MB, which deflate could grow 1000-fold
    Put("big-new/f", grown);
    ASSERT_EQ(Cli("make --format tpf0 big-old big-new big.ptc").code, 0);
    ASSERT_EQ(Shell("sed -i s/0xFFFFFFF0/0xC0000000/ lie.py && python3 lie.py").code, 0);
    const ShellResult claimed = Shell("ulimit -v 1048576; '" + std::string(QUORVEL_CLI) + "' apply big-old big.ptc out");
    EXPECT_EQ(claimed.code, 1);
    EXPECT_NE(claimed.err.find("of the 3221225472 bytes its entry claims"), std::string::npos) << claimed.err;
    EXPECT_FALSE(fs::exists("out"));
#endif

    // A folder of the old tree, or of the target, that is a link is never reached through.
    fs::create_directories("elsewhere");
    Put("elsewhere/f", FromString("outside"));
    Put("old2/sub/f", FromString("outside"));
    Put("new2/sub/f", FromString("changed outside"));
    ASSERT_EQ(Cli("make old2 new2 l.ptc").code, 0);
    fs::remove_all("old2/sub");
    fs::create_directory_symlink("../elsewhere", "old2/sub");
    const ShellResult r = Cli("apply old2 l.ptc old2");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("old2/sub is a symbolic link: the patch does not reach through it"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("elsewhere/f"), FromString("outside"));
}

TEST_F(FolderTest, TheLibraryMakesAppliesAndReadsFolderPatches)
{
    MakeReleases();
    std::vector<double> seen;
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> items;
    const auto heard = [&](const std::string& path, std::size_t done, std::size_t total) {
        items.emplace_back(path, done, total);
    };
    quorvel::MakeOptions options;
    options.onprogress = [&](double f) { seen.push_back(f); };
    options.onitem = heard;
    quorvel::MakePatch("old", "new", "p.ptc", options);
    EXPECT_FALSE(seen.empty());
    // The files are named as they are made, the last word all of them done
    // (5 members: tool, engine.so, one.bin with its twin, the non-UTF-8 name, locked/inside).
    const auto ended = [&](std::size_t files) {
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(std::get<1>(items.back()), files);
        EXPECT_EQ(std::get<2>(items.back()), files);
        for (const auto& [path, done, total] : items) {
            EXPECT_TRUE(fs::is_regular_file("new/" + path)) << path;
            EXPECT_LE(done, total);
        }
        items.clear();
    };
    ended(5);
    const quorvel::PatchFacts facts = quorvel::ReadPatchFacts("p.ptc");
    EXPECT_TRUE(facts.folder);
    EXPECT_EQ(facts.keptFiles, 3);    // readme.txt, the odd name, data.pak (its mode changes)
    EXPECT_EQ(facts.movedFiles, 2);   // readme-copy.txt, lib64/engine.so
    EXPECT_EQ(facts.patchedFiles, 1); // bin/tool
    EXPECT_EQ(facts.wholeFiles, 4);   // the two identical added files, the non-UTF-8 name, locked/inside
    EXPECT_EQ(facts.removedEntries, 3); // obsolete.txt, lib/engine.so, lib
    quorvel::ApplyOptions applying;
    applying.onitem = heard;
    quorvel::ApplyPatch("old", "p.ptc", "out", applying);
    EXPECT_EQ(Snapshot("out"), Snapshot("new"));
    ended(10); // every file of the new tree is staged into a new folder
    EXPECT_EQ(quorvel::VerifyPatch("old", "new", "p.ptc"), std::nullopt);
    // A stop from the progress callback leaves the target as it was.
    int calls = 0;
    EXPECT_THROW(quorvel::ApplyPatch("old", "p.ptc", "stopped",
                                     [&](double) {
                                         if (++calls == 2)
                                             throw quorvel::PatchError("stopped by the caller");
                                     }),
                 quorvel::PatchError);
    EXPECT_FALSE(fs::exists("stopped"));
    calls = 0;
    quorvel::MakeOptions stopping;
    stopping.onprogress = [&](double) {
        if (++calls == 2)
            throw quorvel::PatchError("stopped by the caller");
    };
    EXPECT_THROW(quorvel::MakePatch("old", "new", "stopped.ptc", stopping), quorvel::PatchError);
    EXPECT_FALSE(fs::exists("stopped.ptc"));
}

// Jobs run by GNU parallel in a shuffled order, some with the trees copied
// elsewhere, joined into the archive make writes, byte for byte.
TEST_F(FolderTest, PlanJobsAndJoinGiveMakesArchive)
{
    ASSERT_EQ(Shell("command -v parallel").code, 0) << "GNU parallel is installed by scripts/setup.sh";
    MakeReleases();
    for (const char* best : {"", "--best "}) {
        SCOPED_TRACE(best);
        Shell("rm -rf plan && chmod -R u+w copies 2>/dev/null; rm -rf copies");
        ASSERT_EQ(Cli(std::string("make ") + best + "old new made.ptc").code, 0);
        // One member a job, so that there are jobs to shuffle; the default gathers these small files into one.
        const ShellResult planned = Cli(std::string("plan --job-size 1 ") + best + "old new plan");
        ASSERT_EQ(planned.code, 0) << planned.err;
        ASSERT_EQ(Shell("mkdir copies && cp -a old copies/o && cp -a new copies/n").code, 0);
        // Every other job finds the trees elsewhere.
        const ShellResult ran = Shell(
            "shuf plan/jobs.txt | awk 'NR % 2 { print; next } { sub(/ job /, \" job --old-root copies/o --new-root "
            "copies/n \"); print }' | parallel -j3 --halt now,fail=1");
        ASSERT_EQ(ran.code, 0) << ran.err << ran.out;
        ASSERT_EQ(Cli("join plan joined.ptc").code, 0);
        EXPECT_EQ(ReadAll("joined.ptc"), ReadAll("made.ptc"));
        const ShellResult gathered = Cli(std::string("plan ") + best + "old new one-job");
        EXPECT_NE(gathered.out.find("5 members in 1 jobs"), std::string::npos) << gathered.out;
        ASSERT_EQ(Shell("sh one-job/jobs.txt").code, 0);
        ASSERT_EQ(Cli("join one-job gathered.ptc").code, 0);
        EXPECT_EQ(ReadAll("gathered.ptc"), ReadAll("made.ptc"));
        fs::remove_all("one-job");
    }
    // A file identical to a patched one, where the old tree held another:
    // the manifest says no more than it writes, from make as from join.
    Put("dup-old/a", Random(50000, 41));
    Put("dup-old/b", Random(3000, 42));
    Put("dup-new/a", Edited(ReadAll("dup-old/a"), 20000, "edit"));
    Put("dup-new/b", ReadAll("dup-new/a"));
    for (const char* best : {"", "--best "}) {
        SCOPED_TRACE(best);
        Shell("rm -rf dup-plan");
        ASSERT_EQ(Cli(std::string("make ") + best + "dup-old dup-new dup-made.ptc").code, 0);
        ASSERT_EQ(Cli(std::string("plan ") + best + "dup-old dup-new dup-plan").code, 0);
        ASSERT_EQ(Shell("sh dup-plan/jobs.txt").code, 0);
        ASSERT_EQ(Cli("join dup-plan dup-joined.ptc").code, 0);
        EXPECT_EQ(ReadAll("dup-joined.ptc"), ReadAll("dup-made.ptc"));
    }
    Shell("cp -a dup-old dup-tree");
    ASSERT_EQ(Cli("apply dup-tree dup-made.ptc dup-tree").code, 0);
    EXPECT_TRUE(Snapshot("dup-tree") == Snapshot("dup-new")) << Differences(Snapshot("dup-tree"), Snapshot("dup-new"));

    // A job run twice gives the same part.
    const Bytes part = ReadAll("plan/parts/0.part");
    ASSERT_EQ(Cli("job plan 0").code, 0);
    EXPECT_EQ(ReadAll("plan/parts/0.part"), part);
    // A missing part and a foreign part are refused by join, naming them.
    fs::rename("plan/parts/1.part", "spare.part");
    ShellResult r = Cli("join plan x.ptc");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("1 of 5 parts are missing: plan/parts/1.part"), std::string::npos) << r.err;
    ASSERT_EQ(Cli("plan --job-size 1 old new other").code, 0);
    ASSERT_EQ(Cli("job other 2").code, 0);
    fs::copy_file("other/parts/2.part", "plan/parts/1.part");
    r = Cli("join plan x.ptc");
    EXPECT_NE(r.err.find("plan/parts/1.part belongs to another plan or job"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("x.ptc"));
    // A changed input file is refused by the job.
    Put("new/added/one.bin", FromString("changed after the plan")); // job 0, the first in path order
    r = Cli("job plan 0");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not the new file the plan names: it has changed"), std::string::npos) << r.err;
}

// Patches from two old releases to one new release share the parts the cache holds.
// The plan folder may be shared: a link planted at a part's place is
// replaced, not written through; a damaged part is refused by join; a line
// break in a name never splits a job of jobs.txt; a pipe in the cache is
// not waited on.
TEST_F(FolderTest, PlanFoldersAreOutsideInput)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new made.ptc").code, 0);
    ASSERT_EQ(Cli("plan old new plan").code, 0);
    Put("victim/.bashrc", FromString("mine"));
    fs::create_symlink(fs::absolute("victim/.bashrc"), "plan/parts/0.part");
    ASSERT_EQ(Shell("sh plan/jobs.txt").code, 0);
    EXPECT_EQ(ReadAll("victim/.bashrc"), FromString("mine"));
    EXPECT_FALSE(fs::is_symlink("plan/parts/0.part"));
    ASSERT_EQ(Cli("join plan joined.ptc").code, 0);
    EXPECT_EQ(ReadAll("joined.ptc"), ReadAll("made.ptc"));

    // A byte of a member's data changed: join names the part, writes nothing.
    Bytes part = ReadAll("plan/parts/0.part");
    part[part.size() - 20] ^= 0x40;
    WriteAll("plan/parts/0.part", part);
    const ShellResult damaged = Cli("join plan x.ptc");
    EXPECT_EQ(damaged.code, 1);
    EXPECT_NE(damaged.err.find("plan/parts/0.part is damaged: member"), std::string::npos) << damaged.err;
    EXPECT_FALSE(fs::exists("x.ptc"));
    // Joined through a link to a part elsewhere: refused, not followed.
    fs::remove("plan/parts/0.part");
    fs::create_symlink(fs::absolute("joined.ptc"), "plan/parts/0.part");
    EXPECT_EQ(Cli("join plan x.ptc").code, 1);
    EXPECT_FALSE(fs::exists("x.ptc"));

    const ShellResult broken = Cli("plan old new \"$(printf 'two\\nlines')\"");
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("holds a line break"), std::string::npos) << broken.err;

    fs::create_directories("cache");
    ASSERT_EQ(Cli("plan old new cached --cache cache").code, 0);
    ASSERT_EQ(Shell("sh cached/jobs.txt").code, 0);
    for (const auto& entry : fs::directory_iterator("cache")) {
        fs::remove(entry.path());
        ASSERT_EQ(::mkfifo(entry.path().c_str(), 0600), 0);
    }
    const ShellResult piped = Shell(std::string("timeout 60 '") + QUORVEL_CLI + "' plan old new again --cache cache");
    EXPECT_EQ(piped.code, 0) << piped.err;
}

TEST_F(FolderTest, TheCacheMakesOnlyThePartsThatDiffer)
{
    // r2 is the new release; r1 kept four of r0's files, which r2 changes, and changed two.
    for (int f = 0; f < 6; ++f) {
        const std::string name = "/f" + std::to_string(f);
        const Bytes old = Random(30000, 300 + f);
        Put("r0" + name, old);
        Put("r1" + name, f < 4 ? old : Random(30000, 400 + f));
        Put("r2" + name, Edited(old, 1000, "the new release"));
    }
    ASSERT_EQ(Cli("plan --job-size 1 --cache cache r0 r2 plan0").code, 0);
    ASSERT_EQ(Shell("parallel -j2 < plan0/jobs.txt").code, 0);
    const ShellResult second = Cli("plan --job-size 1 --cache cache r1 r2 plan1");
    ASSERT_EQ(second.code, 0) << second.err;
    const Bytes jobs = ReadAll("plan1/jobs.txt");
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), '\n'), 2) << second.out; // f4 and f5 only have no part yet
    EXPECT_NE(second.out.find("6 members in 6 jobs, 2 of them in plan1/jobs.txt (4 parts from the cache)"), std::string::npos)
        << second.out;
    ASSERT_EQ(Shell("parallel -j2 < plan1/jobs.txt").code, 0);
    ASSERT_EQ(Cli("join plan1 cached.ptc").code, 0);
    ASSERT_EQ(Cli("make r1 r2 made.ptc").code, 0);
    EXPECT_EQ(ReadAll("cached.ptc"), ReadAll("made.ptc"));

    // A stale or poisoned entry, well formed but another member's bytes, is
    // refused by join, naming the file it would rebuild; nothing is written.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator("cache"))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    ASSERT_GE(entries.size(), 2u);
    for (std::size_t i = 1; i < entries.size(); ++i)
        fs::copy_file(entries[0], entries[i], fs::copy_options::overwrite_existing);
    ASSERT_EQ(Cli("plan --job-size 1 --cache cache r1 r2 plan2").code, 0);
    ASSERT_EQ(Shell("parallel -j2 < plan2/jobs.txt").code, 0);
    const ShellResult poisoned = Cli("join plan2 poisoned.ptc");
    EXPECT_EQ(poisoned.code, 1);
    EXPECT_NE(poisoned.err.find("does not hold the member the plan promises for "), std::string::npos) << poisoned.err;
    EXPECT_NE(poisoned.err.find("a stale or foreign part or cache entry"), std::string::npos) << poisoned.err;
    EXPECT_FALSE(fs::exists("poisoned.ptc"));
}

TEST_F(FolderTest, ASignedFolderPatchIsChecked)
{
    MakeReleases();
    ASSERT_EQ(Cli("keygen --no-password k.pub k.key").code, 0);
    ASSERT_EQ(Cli("make --sign k.key old new p.ptc").code, 0);
    EXPECT_EQ(Shell("minisign -V -p k.pub -m p.ptc").code, 0);
    const ShellResult r = Cli("apply --public-key k.pub old p.ptc out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Snapshot("out"), Snapshot("new"));
    // The trusted comment names this patch's manifest: another folder patch's signature does not pass.
    ASSERT_EQ(Cli("make --sign k.key new old back.ptc").code, 0);
    fs::copy_file("back.ptc.minisig", "p.ptc.minisig", fs::copy_options::overwrite_existing);
    EXPECT_EQ(Cli("apply --public-key k.pub old p.ptc out2").code, 1);
    EXPECT_FALSE(fs::exists("out2"));
}

} // namespace

namespace {

// The interruption program, stopped at `point` of an apply or rollback.
std::string Interrupted(const std::string& point, const std::string& args)
{
    return std::string("'") + QUORVEL_INTERRUPTED + "' " + point + " " + args;
}

} // namespace

// Root's in-place apply in a user's tree stages a hard link from the file
// the manifest names, opened through real folders: the user's folder swapped
// for a link to a root-only folder meanwhile refuses the apply, and no
// root-only file gets a name in the tree or a new owner.
TEST_F(FolderTest, AHardLinkIsStagedFromTheFileItselfNeverThroughASwappedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to apply in another user's tree";
    const Bytes lib = Random(20000, 31), tool = Random(30000, 32);
    Put("old/lib/first.so", lib);
    Put("old/bin/tool", tool);
    Put("new/lib/first.so", lib); // kept, the first name of a new link
    Put("new/bin/tool", Edited(tool, 500, "tool 2"));
    fs::create_directories("new/links");
    ASSERT_EQ(::link("new/lib/first.so", "new/links/second.so"), 0);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    ASSERT_EQ(Shell("chown -R 65534:65534 old").code, 0);
    Put("secret/first.so", Random(20000, 33), 0600); // root's, of the size expected
    ::chmod("secret", 0700);
    const auto before = Snapshot("old");

    StoppedProgram apply(Interrupted("stop@staged:1", "apply old p.ptc old"));
    ASSERT_TRUE(apply.stopped());
    fs::rename("old/lib", "old/lib.real");
    fs::create_directory_symlink(fs::absolute("secret"), "old/lib");
    const ShellResult r = apply.Finish();
    fs::remove("old/lib");
    fs::rename("old/lib.real", "old/lib");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("old/lib/first.so changed while the apply staged"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat("secret/first.so", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(Snapshot("old") == before) << Differences(Snapshot("old"), before);

    // Undisturbed, the link is made, and the user's file keeps its owner.
    ASSERT_EQ(Cli("apply old p.ptc old").code, 0);
    struct stat a {}, b {};
    ASSERT_EQ(::stat("old/lib/first.so", &a), 0);
    ASSERT_EQ(::stat("old/links/second.so", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_uid, 65534u);
    EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
}

// A folder that another user made, or that others may write, is never
// filled or used: a target folder for a new tree, a plan folder, its plan,
// a cache folder.
TEST_F(FolderTest, FoldersOthersMayWriteAreRefused)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    ASSERT_EQ(Cli("plan old new plan").code, 0);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        uid_t owner;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"another user's", true, 65534, 0755, "it belongs to another user (uid 65534)"},
        {"another user's, open to all", true, 65534, 01777, "it belongs to another user (uid 65534)"},
        {"the user's own, open to all", false, ::geteuid(), 0777, "others may write into it"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        SCOPED_TRACE(c.name);
        Shell("rm -rf target shared cache plan2 && mkdir target shared cache && cp -a plan plan2");
        for (const char* dir : {"target", "shared", "cache", "plan2"}) {
            ASSERT_EQ(::chown(dir, c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(dir, c.mode), 0);
        }
        const struct {
            const char* command;
            const char* refusal;
        } uses[] = {
            {"apply old p.ptc target", "Cannot use the target folder target: "},
            {"plan old new shared", "Cannot use the plan folder shared: "},
            {"job plan2 0", "Cannot use the plan folder plan2: "},
            {"join plan2 joined.ptc", "Cannot use the plan folder plan2: "},
            {"plan old new mine --cache cache", "Cannot use the cache folder cache: "},
        };
        for (const auto& use : uses) {
            const ShellResult r = Cli(use.command);
            EXPECT_EQ(r.code, 1) << use.command;
            EXPECT_NE(r.err.find(std::string(use.refusal) + c.why), std::string::npos) << use.command << ": " << r.err;
        }
        EXPECT_TRUE(fs::is_empty("target"));
        EXPECT_TRUE(fs::is_empty("shared"));
        EXPECT_FALSE(fs::exists("joined.ptc"));
    }
    // The plan file itself of another user, in the user's own plan folder.
    if (root) {
        Shell("rm -rf plan2 && cp -a plan plan2");
        ASSERT_EQ(::chown("plan2/plan", 65534, 65534), 0);
        const ShellResult r = Cli("join plan2 joined.ptc");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Cannot use the plan plan2/plan: it belongs to another user"), std::string::npos) << r.err;
    }
    // Another user's folder the user may not write into: said so, not "read-only".
    if (root) {
        ::chmod(dir_.c_str(), 0755);
        Shell("rm -rf target && cp -a old target && chmod -R a+rX target p.ptc");
        const ShellResult r = Shell("setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(QUORVEL_CLI) +
                                    "' apply target p.ptc target");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("target belongs to another user (uid 0), and you may not write into it: nothing was "
                             "changed"),
                  std::string::npos)
            << r.err;
    }
    // The user's own empty folder is filled as before.
    Shell("chmod -R u+w target; rm -rf target && mkdir target");
    EXPECT_EQ(Cli("apply old p.ptc target").code, 0);
    EXPECT_TRUE(Snapshot("target") == Snapshot("new")) << Differences(Snapshot("target"), Snapshot("new"));
}

// A file saved while an in-place apply stages, of those the commit replaces
// unread, is not lost: the apply refuses at the commit with nothing changed.
TEST_F(FolderTest, AFileEditedWhileTheApplyStagesIsKept)
{
    MakeReleases();
    Put("old/etc/app.conf", FromString("colour=blue\n"));
    Put("new/etc/app.conf", Random(3000, 11)); // replaced whole
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    StoppedProgram apply(Interrupted("stop@staged:2", "apply old p.ptc old"));
    ASSERT_TRUE(apply.stopped());
    Put("old/etc/app.conf", FromString("colour=red\n")); // the user saves meanwhile
    auto edited = Snapshot("old");
    std::erase_if(edited, [](const auto& entry) { return entry.first.rfind(".quorvel-apply", 0) == 0; });
    const ShellResult r = apply.Finish();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("etc/app.conf changed while the apply ran; nothing was changed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("old/.quorvel-apply"));
    EXPECT_TRUE(Snapshot("old") == edited) << Differences(Snapshot("old"), edited);
}

// The lock of a folder's apply is the user's own: another user who can read
// the tree cannot hold it, and the user's own running apply is named.
TEST_F(FolderTest, OnlyTheUsersOwnApplyHoldsTheLock)
{
    MakeReleases();
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy("old", "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    {
        StoppedProgram running(Interrupted("stop@staged:1", "apply old p.ptc old"));
        ASSERT_TRUE(running.stopped());
        for (const char* command : {"apply old p.ptc old", "rollback old"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find("old is being changed by another apply or rollback (process " +
                                 std::to_string(running.pid()) + ")"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(running.Finish().code, 0);
        EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
    }
    if (::geteuid() != 0)
        return;
    Shell("chmod -R u+w old && rm -rf old && cp -a pristine old");
    ::chmod(dir_.c_str(), 0755); // the other user reads the tree
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::open("old", O_RDONLY | O_DIRECTORY);
        const int work = ::open("old/.quorvel-apply", O_RDONLY | O_DIRECTORY | O_CREAT, 0700);
        const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && work < 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    const ShellResult r = Cli("apply old p.ptc old");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Snapshot("old") == Snapshot("new")) << Differences(Snapshot("old"), Snapshot("new"));
}
