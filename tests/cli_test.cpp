// The command line, run as a program: exit codes, one-line failures, summaries.
#include "testutil.h"

#include <random>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// The arguments reach the shell unquoted, so a test can use quotes, redirections and command
// substitution in them, but must itself quote names with spaces.
ShellResult Cli(const std::string& args) { return Shell(std::string("'") + QUORVEL_CLI + "' " + args); }

class CliTest : public ScratchDir {};

TEST_F(CliTest, MakeWritesPatchPtcInTheCurrentFolder)
{
    const Bytes old = Random(20000, 1);
    Bytes neu = old;
    // One changed byte gives one literal between two copies. That literal holds 8 bytes and not 1,
    // so the copies supply the other 19992 of the 20000.
    neu[7000] ^= 1;
    WriteAll("old", old);
    WriteAll("new", neu);
    const ShellResult r = Cli("make old new");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared, with the size taken from the file on disk, so the summary has
    // to tell the real size of the archive.
    EXPECT_EQ(r.out, "patch.ptc written, " + std::to_string(fs::file_size("patch.ptc")) +
                         " bytes: 3 records (2 copy, 1 literal), 8 literal bytes\n");
    EXPECT_EQ(Rebuild(old, ParseStream(ReadMember("patch.ptc", "Patch.$$$")), 1024), neu);
}

TEST_F(CliTest, MakeTakesAPatchNameAndTuning)
{
    const Bytes old = Random(5000, 2);
    WriteAll("old", old);
    WriteAll("new", old);
    // Gives one option with a space and the other with an equals sign, so both forms are tried.
    // The two files are equal here, and a single record is enough for the whole stream.
    EXPECT_EQ(Cli("make old new out.ptc --buffer-size 26 --scan-speed=3").code, 0);
    EXPECT_EQ(ParseStream(ReadMember("out.ptc", "Patch.$$$")).records.size(), 1u);
    // With a patch name given, the default name must not be used as well.
    EXPECT_FALSE(fs::exists("patch.ptc"));
    // The new file now has nothing to do with the old one. The usual search and the reference
    // search still have to produce the same stream, byte for byte.
    WriteAll("new", Random(5000, 3));
    EXPECT_EQ(Cli("make old new a.ptc --buffer-size 26").code, 0);
    EXPECT_EQ(Cli("make old new b.ptc --reference-search --buffer-size 26").code, 0);
    EXPECT_EQ(ReadMember("a.ptc", "Patch.$$$"), ReadMember("b.ptc", "Patch.$$$"));
}

TEST_F(CliTest, CompressPacksOneFile)
{
    WriteAll("data", FromString("some data"));
    const ShellResult r = Cli("compress data data.zip");
    EXPECT_EQ(r.code, 0) << r.err;
    // Here too the size in the summary must be that of the file on disk.
    EXPECT_EQ(r.out, "data.zip written, " + std::to_string(fs::file_size("data.zip")) + " bytes\n");
    EXPECT_EQ(ReadMember("data.zip", "data"), FromString("some data"));
}

TEST_F(CliTest, ApplyVerifyAndInfo)
{
    const Bytes old = Random(50000, 5);
    Bytes neu = old;
    // A pure insertion: the new file has 50100 bytes, and everything behind position 20000 is the
    // old content moved by 100.
    neu.insert(neu.begin() + 20000, 100, 'x');
    WriteAll("old", old);
    WriteAll("new", neu);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);

    const ShellResult apply = Cli("apply old p.ptc rebuilt");
    EXPECT_EQ(apply.code, 0) << apply.err;
    EXPECT_EQ(apply.out, "rebuilt written, 50100 bytes\n");
    EXPECT_EQ(ReadAll("rebuilt"), neu);

    const ShellResult verify = Cli("verify old new p.ptc");
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_EQ(verify.out, "p.ptc turns old into new exactly\n");
    // This copy of the old file first differs from the rebuilt one where the insertion begins. The
    // position counts from 0, so byte 20000 is the first inserted one.
    WriteAll("other", old);
    const ShellResult differs = Cli("verify old other p.ptc");
    // A difference is a failure like any other: code 1, nothing on standard output and one line on
    // standard error.
    EXPECT_EQ(differs.code, 1);
    EXPECT_EQ(differs.out, "");
    EXPECT_EQ(differs.err, "quorvel-cli: other differs from what the patch rebuilds, first at byte 20000 "
                           "(other has 50000 bytes, the patch rebuilds 50100)\n");

    const ShellResult info = Cli("info p.ptc");
    EXPECT_EQ(info.code, 0) << info.err;
    const std::string size = std::to_string(fs::file_size("p.ptc"));
    // The counts add up: 49992 copied and 108 literal bytes make 50100. The literal is 8 bytes
    // longer than the 100 inserted. The first line is cut off at its bracket because what follows
    // is not checked, and the checksum is compared as an unsigned number.
    for (const std::string& line : std::vector<std::string>{"patch:         p.ptc, ZIP archive of " + size + " bytes (",
                                   "old file:      50000 bytes, checksum " +
                                       std::to_string(uint32_t(ParseStream(ReadMember("p.ptc", "Patch.$$$")).checksum)) + "\n",
                                   "records:       3 (2 copy, 1 literal)\n", "copied bytes:  49992\n",
                                   "literal bytes: 108\n", "new file:      50100 bytes\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;
}

// One failing call: its arguments, the exit code and the complete text expected on standard error.
struct Refusal {
    std::string args;
    int code;
    std::string err;
};

TEST_F(CliTest, FailuresAreOneLineAndNonZero)
{
    WriteAll("old", FromString("old"));
    WriteAll("new", FromString("new"));
    // A usage error points at the help of its command.
    const auto Help = [](const std::string& command) {
        // Help("make") gives " (see quorvel-cli make --help)" and Help("") gives " (see
        // quorvel-cli --help)", each with a line end.
        return " (see quorvel-cli " + (command.empty() ? "" : command + " ") + "--help)\n";
    };
    // Code 2 stands for a command line that cannot be understood, code 1 for a well-formed command
    // that fails. 2147483648 is one more than the largest accepted number, and the long job number
    // does not fit into 64 bits. "<&-" starts the program with standard input closed. The last
    // case passes a name with a real line break, which has to be shown as \n so that the message
    // stays on one line.
    const std::vector<Refusal> cases = {
        {"make missing new", 1, "quorvel-cli: Cannot open file missing: No such file or directory\n"},
        {"make old new --buffer-size 0", 2, "quorvel-cli: --buffer-size: takes a whole number from 1 to 2147483647, not '0'" + Help("make")},
        {"make old new --buffer-size 1.5", 2, "quorvel-cli: --buffer-size: takes a whole number from 1 to 2147483647, not '1.5'" + Help("make")},
        {"make old new --scan-speed -4", 2, "quorvel-cli: --scan-speed: takes a whole number from 1 to 2147483647, not '-4'" + Help("make")},
        {"make old new --scan-speed abc", 2, "quorvel-cli: --scan-speed: takes a whole number from 1 to 2147483647, not 'abc'" + Help("make")},
        {"make old new --scan-speed 2147483648", 2, "quorvel-cli: --scan-speed: takes a whole number from 1 to 2147483647, not '2147483648'" + Help("make")},
        {"make old new --buffer-size", 2, "quorvel-cli: --buffer-size: 1 required INT:N missing" + Help("make")},
        {"make old", 2, "quorvel-cli: NEW is required" + Help("make")},
        {"make old new p.ptc extra", 2, "quorvel-cli: The following argument was not expected: extra" + Help("make")},
        {"compress old", 2, "quorvel-cli: ARCHIVE is required" + Help("compress")},
        {"compress old x.zip --scan-speed 4", 2, "quorvel-cli: The following arguments were not expected: 4 --scan-speed" + Help("compress")},
        {"info p.ptc --timings", 2, "quorvel-cli: The following argument was not expected: --timings" + Help("info")},
        {"frobnicate", 2, "quorvel-cli: unknown command frobnicate" + Help("")},
        {"mak old new", 2, "quorvel-cli: unknown command mak; did you mean 'make'?" + Help("")},
        {"make old new --formt diff", 2, "quorvel-cli: The following argument was not expected: --formt; did you mean '--format'?" + Help("make")},
        {"job plan abc", 2, "quorvel-cli: ID: takes a job's number as jobs.txt names it (0, 1, 2, ...), not 'abc'" + Help("job")},
        {"job plan 99999999999999999999", 2, "quorvel-cli: ID: takes a job's number as jobs.txt names it (0, 1, 2, ...), not '99999999999999999999'" + Help("job")},
        {"compress old old", 1, "quorvel-cli: Cannot pack old into old: the archive would replace the file being packed\n"},
        {"make old new old", 1, "quorvel-cli: Cannot write the patch archive old: it is the old file\n"},
        {"make old new ./new", 1, "quorvel-cli: Cannot write the patch archive ./new: it is the new file\n"},
        {"make old new 'no dir/p.ptc'", 1, "quorvel-cli: Cannot create file no dir/p.ptc: No such file or directory\n"},
        {"make - - p.ptc", 1, "quorvel-cli: Only one of the old and the new file can be read from standard input\n"},
        {"make - new p.ptc <&-", 1, "quorvel-cli: Stream read error: standard input: Bad file descriptor\n"},
        {"apply old", 2, "quorvel-cli: PATCH is required" + Help("apply")},
        {"verify old new", 2, "quorvel-cli: PATCH is required" + Help("verify")},
        {"info", 2, "quorvel-cli: PATCH is required" + Help("info")},
        {"apply old new out", 1, "quorvel-cli: new is neither a patch stream (it does not begin with \"TPF0\") nor a "
                                 "readable ZIP archive: Not a zip archive\n"},
        {"info missing", 1, "quorvel-cli: Cannot open file missing: No such file or directory\n"},
        {"info \"$(printf 'line\\nbreak')\"", 1, "quorvel-cli: Cannot open file line\\nbreak: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ShellResult r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // A case with an empty err leaves the wording open, but its code and its single line are
        // still checked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.args;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    // None of the refused calls may have changed the old file or left a patch, a loose stream or
    // an output file behind.
    EXPECT_EQ(ReadAll("old"), FromString("old"));
    EXPECT_FALSE(fs::exists("patch.ptc"));
    EXPECT_FALSE(fs::exists("Patch.$$$"));
    EXPECT_FALSE(fs::exists("out"));
}

// Refusals that say what to do next; the same patch applied twice is no failure.
TEST_F(CliTest, MessagesSayWhatToDoNext)
{
    const Bytes old = Random(50000, 7);
    Bytes neu = old;
    neu.insert(neu.begin() + 1000, 64, 'y');
    WriteAll("old", old);
    WriteAll("new", neu);
    // Both formats must give the same advice, so the same steps run for each.
    for (const char* format : {"tpf0", "diff"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Cli(std::string("make --format ") + format + " old new p.ptc").code, 0);
        // The patch is applied to a file that already is its result. That counts as success, but
        // the output says so and no file is created.
        const ShellResult twice = Cli("apply new p.ptc out");
        EXPECT_EQ(twice.code, 0) << twice.err;
        EXPECT_NE(twice.out.find("new already is the new file this patch makes"), std::string::npos) << twice.out;
        EXPECT_NE(twice.out.find("nothing was written"), std::string::npos) << twice.out;
        EXPECT_FALSE(fs::exists("out"));
        const Bytes whole = ReadAll("p.ptc");
        // A ZIP archive keeps its directory at the end. The first half therefore still begins like
        // an archive but cannot be opened, which is how a broken download is told from a file of
        // another kind.
        WriteAll("cut.ptc", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
        EXPECT_EQ(Cli("apply old cut.ptc out").err,
                  "quorvel-cli: cut.ptc is incomplete: it begins as a ZIP archive, but its end is missing (a "
                  "download cut short?): download it again\n");
    }
    fs::create_directories("folder");
    // p.ptc is now the patch from the last round of the loop, made from two single files, so a
    // folder cannot be its old side.
    EXPECT_EQ(Cli("apply folder p.ptc out").err,
              "quorvel-cli: Cannot open file folder: it is a folder, and p.ptc is one file's patch\n");
    ASSERT_EQ(Cli("keygen --no-password k.pub k.key").code, 0);
    // The secret key is given where the public one belongs, and the message must name this mix-up.
    const ShellResult secret = Cli("apply --public-key k.key old p.ptc out");
    EXPECT_EQ(secret.code, 1);
    EXPECT_NE(secret.err.find("k.key is a secret key, not a public one"), std::string::npos) << secret.err;

    // A wrong old folder: every file that is not right is named.
    for (const char* tree : {"a", "b"})
        fs::create_directories(tree);
    unsigned seed = 20;
    for (const char* name : {"one", "two", "three"}) {
        // The seed grows with each name, so the three files have different contents.
        Bytes mine = Random(30000, ++seed);
        WriteAll(std::string("a/") + name, mine);
        mine.insert(mine.begin() + 500, 32, 'z');
        WriteAll(std::string("b/") + name, mine);
    }
    ASSERT_EQ(Cli("make a b t.ptc").code, 0);
    // c begins as an exact copy of a, and then two of its three files are spoilt. Only "one" still
    // fits the patch.
    fs::copy("a", "c", fs::copy_options::recursive);
    WriteAll("c/two", FromString("changed"));
    WriteAll("c/three", FromString("changed"));
    const ShellResult wrong = Cli("apply c t.ptc d");
    EXPECT_EQ(wrong.code, 1);
    // Two files are wrong, so one is reported first and the other is counted as "1 more". Both
    // names must appear, in either order.
    EXPECT_NE(wrong.err.find("and 1 more files of"), std::string::npos) << wrong.err;
    EXPECT_TRUE(wrong.err.find("two") != std::string::npos && wrong.err.find("three") != std::string::npos)
        << wrong.err;
    // A refused folder patch must not even create the target folder.
    EXPECT_FALSE(fs::exists("d"));
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal)
{
    const Bytes old = Random(300000, 3);
    WriteAll("old", old);
    WriteAll("new", Random(300000, 4)); // unrelated: many steps, many reports
    // script(1) gives the program a terminal; the bar is drawn there and cleared before the summary.
    const ShellResult tty = Shell(std::string("script -qec \"'") + QUORVEL_CLI + "' make old new --buffer-size 64\" /dev/null");
    EXPECT_EQ(tty.code, 0) << tty.err;
    EXPECT_NE(tty.out.find("making   ["), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("%"), std::string::npos);
    EXPECT_NE(tty.out.find("patch.ptc written"), std::string::npos);
    // Not a terminal: nothing but the summary.
    const ShellResult piped = Cli("make old new --buffer-size 64");
    EXPECT_EQ(piped.err, "");
    // The output has to begin with the summary, so no trace of a bar may come before it.
    EXPECT_EQ(piped.out.rfind("patch.ptc written", 0), 0u);
}

// "--" ends the options, so names beginning with "-" can be given; "-" is standard input.
TEST_F(CliTest, NamesBeginningWithADashAndStandardInput)
{
    const Bytes old = Random(40000, 6);
    Bytes neu = old;
    neu[20000] ^= 1;
    WriteAll("-old", old);
    WriteAll("new", neu);
    const ShellResult dashed = Cli("make -- -old new -p.ptc");
    EXPECT_EQ(dashed.code, 0) << dashed.err;
    EXPECT_EQ(Rebuild(old, ParseStream(ReadMember("-p.ptc", "Patch.$$$")), 1024), neu);
    // Without "--" the same name is taken for options, which is a usage error.
    EXPECT_EQ(Cli("make -old new").code, 2);

    // The new file now comes through the pipe. The stream must equal the one made from the named
    // file, so the way of reading it makes no difference.
    const ShellResult piped = Shell("cat new | '" + std::string(QUORVEL_CLI) + "' make -- -old - p.ptc");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(ReadMember("p.ptc", "Patch.$$$"), ReadMember("-p.ptc", "Patch.$$$"));
    // cat would also take -old for options, hence the ./ in front. This time the old file is the
    // one read from standard input.
    const ShellResult applied = Shell("cat ./-old | '" + std::string(QUORVEL_CLI) + "' apply - p.ptc out");
    EXPECT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(ReadAll("out"), neu);
}

TEST_F(CliTest, HelpAndVersion)
{
    const ShellResult help = Cli("--help");
    EXPECT_EQ(help.code, 0);
    // The line break, the two spaces and the space behind the name match a row of the command
    // list, not a mention of the word elsewhere in the text.
    for (const char* command : {"make", "compress", "apply", "verify", "info"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const ShellResult makeHelp = Cli("make --help");
    EXPECT_EQ(makeHelp.code, 0) << makeHelp.err;
    // The brackets mark PATCH as optional, in line with the default name patch.ptc.
    EXPECT_NE(makeHelp.out.find("Usage: quorvel-cli make [OPTIONS] OLD NEW [PATCH]"), std::string::npos);
    EXPECT_NE(makeHelp.out.find("--buffer-size"), std::string::npos);
    const ShellResult version = Cli("--version");
    EXPECT_EQ(version.code, 0);
    // The whole line is compared with the version set at build time, so nothing else may be
    // printed.
    EXPECT_EQ(version.out, std::string("quorvel-cli ") + QUORVEL_VERSION + "\n");
}

} // namespace
