// The engine as a Windows program: both kinds made, applied and verified;
// a folder applied anew and in place; names past 260 characters and not
// ASCII; and, when QUORVEL_PAIRS names the folder the Linux build's patches
// were made in, the same stream bytes as there, each build applying the other's.
#include <quorvel/quorvel.h>
#include "base/fileio.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A file that cannot be opened reads as empty bytes, not as an error. Binary mode matters on
// Windows, where text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
Bytes Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const Bytes& data)
{
    // Opening this way empties a file that exists, so a test can write the same name again in each
    // round. The folder must exist already, as the stream does not create it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Text-like bytes, so that both kinds find copies: words from a small alphabet.
Bytes Words(std::size_t size, uint32_t seed)
{
    // The C++ standard fixes the numbers mt19937 gives for a seed, and no library distribution is
    // used on them, so a size and a seed name the same bytes in any build. TwoReleases relies on
    // this to write one readme.txt twice.
    std::mt19937 random(seed);
    Bytes out(size);
    // The literal has ten characters before its closing zero, so the index 0 to 9 never picks the
    // zero.
    for (auto& b : out)
        b = uint8_t("abcdefgh \n"[random() % 10]);
    return out;
}

// An edited copy: a few bytes changed, a run inserted, a run removed.
Bytes Edited(Bytes data, uint32_t seed)
{
    std::mt19937 random(seed);
    // Positions may repeat, so at most 20 bytes change. The modulo needs data that is not empty.
    for (int i = 0; i < 20; ++i)
        data[random() % data.size()] = uint8_t(random());
    const Bytes insert = Words(3000, seed + 1);
    // The insert shifts everything after the first third, so a patch has to find copies at moved
    // offsets. From 200000 bytes, 3000 go in at 66666, making 203000; then 5000 come out at
    // 101500, leaving 198000. The input must have at least 7000 bytes, or the removed run would
    // pass the end.
    data.insert(data.begin() + long(data.size() / 3), insert.begin(), insert.end());
    data.erase(data.begin() + long(data.size() / 2), data.begin() + long(data.size() / 2 + 5000));
    return data;
}

// Going through u8string tells the path that the bytes are UTF-8; a path built from a plain
// std::string is read in the system's code page on Windows.
fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Unpacks the first entry of an archive, so that two archives can be compared without their
// headers and time stamps. Every failure, from opening to a short read, gives empty bytes, so a
// caller comparing two results must also check that one is not empty.
Bytes Member(const fs::path& archive)
{
    int error = 0;
    zip_t* za = zip_open(archive.string().c_str(), ZIP_RDONLY, &error);
    if (za == nullptr)
        return {};
    Bytes out;
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) == 0) {
        out.resize(st.size);
        zip_file_t* f = zip_fopen_index(za, 0, 0);
        if (f == nullptr || zip_fread(f, out.data(), out.size()) != zip_int64_t(out.size()))
            out.clear();
        if (f != nullptr)
            zip_fclose(f);
    }
    // The archive was only read, so it is let go without any attempt to write it back. The entry
    // has to be closed before this.
    zip_discard(za);
    return out;
}

// Two releases of a small tree, with files kept, patched, added and removed.
void TwoReleases(const fs::path& oldTree, const fs::path& newTree)
{
    // The folders come first because Write does not make them. Only the new tree has docs, so
    // applying the patch must create a folder as well as files.
    fs::create_directories(oldTree / "lib");
    fs::create_directories(newTree / "lib");
    fs::create_directories(newTree / "docs");
    // core.bin is an edited copy, readme.txt is the same in both trees through its equal size and
    // seed, gone.txt has no counterpart, and old.dat is drawn anew from another seed and with
    // another size.
    const Bytes core = Words(80000, 21);
    Write(oldTree / "lib" / "core.bin", core);
    Write(oldTree / "readme.txt", Words(2000, 22));
    Write(oldTree / "gone.txt", Words(500, 23));
    Write(oldTree / "lib" / "old.dat", Words(700, 26));
    Write(newTree / "lib" / "core.bin", Edited(core, 24));
    Write(newTree / "readme.txt", Words(2000, 22));
    Write(newTree / "docs" / "new.txt", Words(4000, 25));
    Write(newTree / "lib" / "old.dat", Words(900, 27));
}

// Every file of a tree with its bytes, the apply's own folder left out.
std::map<std::string, Bytes> TreeOf(const fs::path& root)
{
    // The map orders files by relative path, so two trees compare equal whatever order the
    // directory walk takes. Folders are not recorded, so an empty one makes no difference.
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[Utf8(fs::relative(e.path(), root))] = Read(e.path());
    return out;
}

// The tests' own program, beside this one, ended at `point` from outside
// (TerminateProcess, as Task Manager ends a program) once it says it stands
// there: 137 then, else its own exit status.
int Interrupted(const std::vector<std::wstring>& args)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program = (fs::path(self).parent_path() / QUORVEL_INTERRUPTED).wstring();
    // CreateProcessW takes one command line, so every argument is quoted to keep a path with
    // spaces whole. Quotes inside an argument and a backslash at its end are not escaped, so
    // callers must pass neither.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& a : args)
        line += L" \"" + a + L"\"";
    // Handles made with this can be inherited, which the child needs for the write end to become
    // its output.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0))
        return -1;
    // The read end is for this process alone, so its inheritance is taken away again.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // The command line goes in as a writable buffer because CreateProcessW may modify it.
    // Inheritance must be on for the handles in the startup information to reach the child.
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &child);
    // This process must give up its own write end. While it is open the pipe never reports its
    // end, and a child that exits without reaching the point would leave the loop below waiting
    // forever.
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return -1;
    }
    std::string said;
    char chunk[256];
    DWORD got = 0;
    bool stands = false;
    // The words may arrive split over several reads, so they are searched for in all the text so
    // far. If the child exits first, ReadFile fails on the broken pipe and the loop ends with
    // stands still false.
    while (!stands && ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        said.append(chunk, got);
        stands = said.find("interrupted at ") != std::string::npos;
    }
    if (stands)
        TerminateProcess(child.hProcess, 137);
    // TerminateProcess returns before the process is gone. After this wait its file handles are
    // closed, so the caller can work on the same tree.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(read);
    return int(code);
}

// Gives each test a folder of its own under the temporary one, named after the test so that two
// tests do not meet. It is cleared before as well as after, so leftovers of a run that broke off
// do no harm.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quorvel-engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Clear();
        fs::create_directories(dir_);
    }
    void TearDown() override { Clear(); }
    // In the long form, so that the standard library reaches paths past 260 characters too.
    void Clear()
    {
        std::error_code ec;
        // Windows takes a path with this prefix literally and does not resolve relative ones,
        // hence the absolute path. The error code keeps a missing folder, the usual case in SetUp,
        // from throwing.
        fs::remove_all(fs::path(L"\\\\?\\" + fs::absolute(dir_).wstring()), ec);
    }
    fs::path dir_;
};

// The name labels failures and, in the round trip test, also names the patch and output files, so
// it has to be unique and fit for a file name.
struct Kind {
    const char* name;
    quorvel::PatchFormat format;
    bool best;
};
const Kind kKinds[] = {{"tpf0", quorvel::PatchFormat::Tpf0, false},
                       {"tpf0-best", quorvel::PatchFormat::Tpf0, true},
                       {"diff", quorvel::PatchFormat::Diff, false},
                       {"diff-best", quorvel::PatchFormat::Diff, true}};

TEST(PathTest, PathsArePartedAndJoinedAsWindowsDoes)
{
    // "C:\" keeps its backslash, since "C:" alone means the current folder of that drive, and the
    // root of a share keeps its own likewise. A bare name lies in ".", and a path ending in a
    // separator has an empty name.
    const struct { const char* path; const char* folder; const char* name; } parts[] = {
        {"C:\\a\\b", "C:\\a", "b"}, {"C:\\b", "C:\\", "b"}, {"C:b", "C:", "b"}, {"a/b\\c", "a/b", "c"},
        {"b", ".", "b"}, {"\\\\server\\share\\x", "\\\\server\\share\\", "x"}, {"C:\\a\\", "C:\\a", ""},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(quorvel::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(quorvel::FileNameOf(c.path), c.name) << c.path;
    }
    // No separator goes after "C:", because "C:\b" would be another file than "C:b". A name that
    // is itself a full path, by drive or by share, replaces the folder.
    const struct { const char* folder; const char* name; const char* joined; } joins[] = {
        {"C:\\a", "b", "C:\\a\\b"}, {"C:\\", "b", "C:\\b"}, {"C:", "b", "C:b"}, {"a/", "b", "a/b"},
        {"a", "D:\\x", "D:\\x"}, {"a", "\\\\s\\t\\x", "\\\\s\\t\\x"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(quorvel::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST_F(EngineTest, EachKindRoundTripsAndMatchesTheLinuxBuild)
{
    const char* pairs = std::getenv("QUORVEL_PAIRS");
    // With the variable set, old and new are read from that folder too, since the streams can only
    // be equal if both builds start from the same input. Otherwise a pair is generated and the
    // comparison with Linux is skipped.
    const fs::path inputs = pairs ? fs::path(pairs) : dir_;
    if (!pairs) {
        const Bytes old = Words(200000, 7);
        Write(dir_ / "old", old);
        Write(dir_ / "new", Edited(old, 9));
    }
    const Bytes neu = Read(inputs / "new");
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const fs::path patch = dir_ / (std::string(k.name) + ".ptc"), out = dir_ / (std::string(k.name) + ".out");
        quorvel::MakeOptions options;
        options.format = k.format;
        options.best = k.best;
        quorvel::MakePatch((inputs / "old").string(), (inputs / "new").string(), patch.string(), options);
        quorvel::ApplyPatch((inputs / "old").string(), patch.string(), out.string());
        EXPECT_EQ(Read(out), neu);
        // The result is false when the check finds no difference; the line above has just shown
        // that the output equals the new file.
        EXPECT_FALSE(quorvel::VerifyPatch((inputs / "old").string(), out.string(), patch.string()));
        if (!pairs)
            continue;
        // The stream is the same bytes as Linux made; the archive differs only by its time stamp.
        const fs::path linux = inputs / (std::string(k.name) + ".ptc");
        EXPECT_EQ(Member(patch), Member(linux));
        // Member gives empty bytes on failure, so two unreadable archives would pass the
        // comparison above; this rules that out.
        EXPECT_FALSE(Member(linux).empty());
        const fs::path fromLinux = dir_ / (std::string(k.name) + ".linux.out");
        quorvel::ApplyPatch((inputs / "old").string(), linux.string(), fromLinux.string());
        EXPECT_EQ(Read(fromLinux), neu);
    }
}

TEST_F(EngineTest, AWrongOldFileIsRefusedAndNothingIsWritten)
{
    // The other file has the same 50000 bytes in length as the old one, so the refusal cannot rest
    // on size alone.
    const Bytes old = Words(50000, 3);
    Write(dir_ / "old", old);
    Write(dir_ / "new", Edited(old, 4));
    Write(dir_ / "other", Words(50000, 5));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        quorvel::MakeOptions options;
        options.format = k.format;
        quorvel::MakePatch((dir_ / "old").string(), (dir_ / "new").string(), (dir_ / "p.ptc").string(), options);
        try {
            quorvel::ApplyPatch((dir_ / "other").string(), (dir_ / "p.ptc").string(), (dir_ / "out").string());
            // Reached only if the apply did not throw. It records the failure and lets the loop go
            // on to the next kind.
            ADD_FAILURE() << "applied to the wrong old file";
        } catch (const quorvel::PatchError& e) {
            EXPECT_EQ(e.kind(), quorvel::ErrorKind::WrongOld) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    // Only what the test made: no scratch file left beside the target.
    std::vector<std::string> names;
    // Each round overwrites p.ptc, so one patch remains after all four. The names are sorted
    // because a directory walk has no fixed order.
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new", "old", "other", "p.ptc"}));
}

TEST_F(EngineTest, APathPastTheOldLimitWithNamesNotInAscii)
{
    // UTF-8 inside: "Größe", "файл", "日本".
    fs::path deep = dir_;
    // Each name is 15 or 16 UTF-16 units and a separator, so twenty of them add 330 units to the
    // test's folder. The literal is split before "e" because a hex escape takes every hex digit
    // that follows, and "e" is one.
    for (int i = 0; i < 20; ++i)
        deep /= FromUtf8("Gr\xc3\xb6\xc3\x9f" "e-\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb-\xe6\x97\xa5\xe6\x9c\xac-" + std::to_string(i));
    fs::create_directories(deep);
    const std::string base = Utf8(deep);
    // Counted in wide characters, as the Windows limit is, and not in the longer UTF-8 bytes.
    // Without this a shortened name could leave the test passing on an ordinary path.
    ASSERT_GT(deep.wstring().size(), 300u);
    const Bytes old = Words(30000, 11);
    Write(deep / "old", old);
    Write(deep / "new", Edited(old, 12));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        quorvel::MakeOptions options;
        options.format = k.format;
        // The engine gets these paths as UTF-8, with forward slashes after the backslashes of the
        // base.
        const std::string patch = base + "/p\xc3\xa4tch.ptc", out = base + "/neu-\xe6\x97\xa5";
        quorvel::MakePatch(base + "/old", base + "/new", patch, options);
        quorvel::ApplyPatch(base + "/old", patch, out);
        EXPECT_EQ(Read(FromUtf8(out)), Read(deep / "new"));
        // Applied in place: the old file itself becomes the new one.
        Write(deep / "again", old);
        // Old file and target are one path here. The last round left the new contents in it, so it
        // is written afresh before each apply.
        quorvel::ApplyPatch(base + "/again", patch, base + "/again");
        EXPECT_EQ(Read(deep / "again"), Read(deep / "new"));
    }
}

TEST_F(EngineTest, AFolderIsAppliedAnewAndInPlace)
{
    const fs::path oldTree = dir_ / "v1", newTree = dir_ / "v2";
    TwoReleases(oldTree, newTree);
    const std::string patch = (dir_ / "tree.ptc").string();
    quorvel::MakePatch(oldTree.string(), newTree.string(), patch);

    // This target does not exist yet, and the old tree is only read. It has to come before the
    // apply in place, which uses the old tree up.
    const fs::path made = dir_ / "made";
    quorvel::ApplyPatch(oldTree.string(), patch, made.string());
    EXPECT_FALSE(quorvel::CheckFolder(patch, made.string()));
    EXPECT_EQ(Read(made / "lib" / "core.bin"), Read(newTree / "lib" / "core.bin"));

    // Naming the old tree as the target makes the apply work in place, so it must also remove what
    // the new release dropped, which a folder made anew simply never has.
    quorvel::ApplyPatch(oldTree.string(), patch, oldTree.string());
    EXPECT_FALSE(quorvel::CheckFolder(patch, oldTree.string()));
    EXPECT_FALSE(fs::exists(oldTree / "gone.txt"));
    EXPECT_EQ(Read(oldTree / "docs" / "new.txt"), Read(newTree / "docs" / "new.txt"));
    EXPECT_FALSE(fs::exists(oldTree / ".quorvel-apply"));
}

TEST_F(EngineTest, AFolderApplyEndedAtAnyPointIsFinishedByARunOrUndoneByARollback)
{
    const fs::path oldTree = dir_ / "v1", newTree = dir_ / "v2";
    TwoReleases(oldTree, newTree);
    const std::string patch = (dir_ / "tree.ptc").string();
    quorvel::MakePatch(oldTree.string(), newTree.string(), patch);
    // Taken from the two releases themselves, which stay untouched: every round works on a copy.
    const auto before = TreeOf(oldTree), after = TreeOf(newTree);
    // Five points with two ways on from each make ten interrupted applies. The point is handed to
    // the child as its first argument.
    for (const char* point : {"staged:1", "staged:2", "step:1", "step:3", "step:5"}) {
        for (const bool back : {false, true}) {
            SCOPED_TRACE(std::string(point) + (back ? " then roll back" : " then again"));
            const fs::path tree = dir_ / "tree";
            // The last round left the tree finished or rolled back, so each starts again from a
            // fresh copy of the old release.
            fs::remove_all(tree);
            fs::copy(oldTree, tree, fs::copy_options::recursive);
            // The points are plain ASCII, so widening them character by character is right.
            const std::wstring p(point, point + std::strlen(point));
            // Any other status means the child was not ended at the point, and the checks below
            // would then say nothing about recovery, so the test stops here.
            ASSERT_EQ(Interrupted({p, L"apply", tree.wstring(), fs::path(patch).wstring(), tree.wstring()}), 137);
            EXPECT_TRUE(fs::exists(tree / ".quorvel-apply" / "journal"));
            if (back) {
                // Only the tree is passed, without the patch, so all that the way back needs has
                // to lie in the tree itself.
                quorvel::RollBackFolderApply(tree.string());
                EXPECT_EQ(TreeOf(tree), before);
            } else {
                // The same apply as the interrupted one, given again on the half-changed tree; it
                // must accept that tree although it no longer matches the old release.
                quorvel::ApplyPatch(tree.string(), patch, tree.string());
                EXPECT_EQ(TreeOf(tree), after);
                EXPECT_FALSE(quorvel::CheckFolder(patch, tree.string()));
            }
            EXPECT_FALSE(fs::exists(tree / ".quorvel-apply"));
        }
    }
}

TEST_F(EngineTest, NamesWindowsCannotHoldAreRefusedBeforeAnyChange)
{
    const char* pairs = std::getenv("QUORVEL_PAIRS");
    // Skipped, not passed, as Windows cannot create most of these names and so the patches have to
    // come from elsewhere.
    if (!pairs)
        GTEST_SKIP() << "QUORVEL_PAIRS names no folder of Linux-made patches";
    // The first word names both the patch and the folder holding its old tree; the second is a
    // piece of the message, so the rest of the wording may change freely.
    const struct {
        const char* patch;
        const char* said;
    } cases[] = {{"case", "differ only in letter case"}, {"device", "is a device's name"},
                 {"dot", "ends with a dot or a space"},   {"space", "ends with a dot or a space"},
                 {"colon", "does not allow in names"},    {"link", "makes symbolic links"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        const fs::path patch = fs::path(pairs) / (std::string(c.patch) + ".ptc");
        const fs::path old = fs::path(pairs) / c.patch / "v1";
        const fs::path tree = dir_ / c.patch;
        // The apply is tried on a copy, so the shared folder of pairs stays as it was for the next
        // run.
        fs::copy(old, tree, fs::copy_options::recursive);
        const auto before = TreeOf(tree);
        // Tried in place and then into a new folder. The second must be refused as well, and the
        // checks below the loop see to it that the new folder was not left behind.
        for (const fs::path& target : {tree, dir_ / (std::string(c.patch) + "-new")}) {
            try {
                quorvel::ApplyPatch(tree.string(), patch.string(), target.string());
                ADD_FAILURE() << "applied into " << target.string();
            } catch (const quorvel::PatchError& e) {
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(TreeOf(tree), before);
        EXPECT_FALSE(fs::exists(tree / ".quorvel-apply"));
        EXPECT_FALSE(fs::exists(dir_ / (std::string(c.patch) + "-new")));
    }
}

TEST_F(EngineTest, AFileHeldOpenByAnotherProgramIsFoundBeforeAnyChange)
{
    const fs::path oldTree = dir_ / "v1", newTree = dir_ / "v2";
    TwoReleases(oldTree, newTree);
    const std::string patch = (dir_ / "tree.ptc").string();
    quorvel::MakePatch(oldTree.string(), newTree.string(), patch);
    const auto before = TreeOf(oldTree);
    // Held as a running program holds its libraries: readable, never to be moved or removed.
    for (const char* held : {"lib/core.bin", "gone.txt"}) {
        SCOPED_TRACE(held);
        // Sharing for reading only lets the engine read the file but makes Windows refuse to
        // write, rename or delete it while the handle is open.
        HANDLE h = CreateFileW((oldTree / held).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        try {
            quorvel::ApplyPatch(oldTree.string(), patch, oldTree.string());
            ADD_FAILURE() << "applied over a file in use";
        } catch (const quorvel::PatchError& e) {
            EXPECT_NE(std::string(e.what()).find("is in use by"), std::string::npos) << e.what();
            // Only the last name is looked for, so it does not matter which separator the message
            // uses.
            EXPECT_NE(std::string(e.what()).find(held[0] == 'l' ? "core.bin" : "gone.txt"), std::string::npos) << e.what();
        }
        // Closed before the next round, which would otherwise meet two held files, and before the
        // last apply, which needs none.
        CloseHandle(h);
        EXPECT_EQ(TreeOf(oldTree), before);
        EXPECT_FALSE(fs::exists(oldTree / ".quorvel-apply"));
    }
    // The same apply now goes through on the same tree, which shows that the open handle alone
    // caused the refusals and that they left the tree fit for use.
    quorvel::ApplyPatch(oldTree.string(), patch, oldTree.string());
    EXPECT_EQ(TreeOf(oldTree), TreeOf(newTree));
}

} // namespace
