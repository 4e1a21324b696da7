// The command line, run as a program: exit codes, one-line failures, summaries.
#include "testutil.h"

#include <random>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

ShellResult Cli(const std::string& args) { return Shell(std::string("'") + QUORVEL_CLI + "' " + args); }

class CliTest : public ScratchDir {};

TEST_F(CliTest, MakeWritesPatchPtcInTheCurrentFolder)
{
    const Bytes old = Random(20000, 1);
    Bytes neu = old;
    neu[7000] ^= 1;
    WriteAll("old", old);
    WriteAll("new", neu);
    const ShellResult r = Cli("make old new");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "patch.ptc written, " + std::to_string(fs::file_size("patch.ptc")) +
                         " bytes: 3 records (2 copy, 1 literal), 8 literal bytes\n");
    EXPECT_EQ(Rebuild(old, ParseStream(ReadMember("patch.ptc", "Patch.$$$")), 1024), neu);
}

TEST_F(CliTest, MakeTakesAPatchNameAndTuning)
{
    const Bytes old = Random(5000, 2);
    WriteAll("old", old);
    WriteAll("new", old);
    EXPECT_EQ(Cli("make old new out.ptc --buffer-size 26 --scan-speed=3").code, 0);
    EXPECT_EQ(ParseStream(ReadMember("out.ptc", "Patch.$$$")).records.size(), 1u);
    EXPECT_FALSE(fs::exists("patch.ptc"));
}

TEST_F(CliTest, CompressPacksOneFile)
{
    WriteAll("data", FromString("some data"));
    const ShellResult r = Cli("compress data data.zip");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "data.zip written, " + std::to_string(fs::file_size("data.zip")) + " bytes\n");
    EXPECT_EQ(ReadMember("data.zip", "data"), FromString("some data"));
}

struct Refusal {
    std::string args;
    int code;
    std::string err;
};

TEST_F(CliTest, FailuresAreOneLineAndNonZero)
{
    WriteAll("old", FromString("old"));
    WriteAll("new", FromString("new"));
    const std::string help = " (see quorvel-cli --help)\n";
    const std::vector<Refusal> cases = {
        {"make missing new", 1, "quorvel-cli: Cannot open file missing\n"},
        {"make old new --buffer-size 0", 2, "quorvel-cli: --buffer-size takes a whole number from 1 to 2147483647, not '0'" + help},
        {"make old new --buffer-size 1.5", 2, "quorvel-cli: --buffer-size takes a whole number from 1 to 2147483647, not '1.5'" + help},
        {"make old new --scan-speed -4", 2, "quorvel-cli: --scan-speed takes a whole number from 1 to 2147483647, not '-4'" + help},
        {"make old new --scan-speed abc", 2, "quorvel-cli: --scan-speed takes a whole number from 1 to 2147483647, not 'abc'" + help},
        {"make old new --scan-speed 2147483648", 2, "quorvel-cli: --scan-speed takes a whole number from 1 to 2147483647, not '2147483648'" + help},
        {"make old new --buffer-size", 2, "quorvel-cli: --buffer-size needs a value" + help},
        {"make old", 2, "quorvel-cli: make takes OLD, NEW and an optional PATCH" + help},
        {"compress old", 2, "quorvel-cli: compress takes FILE and ARCHIVE" + help},
        {"compress old x.zip --scan-speed 4", 2, "quorvel-cli: unknown option --scan-speed" + help},
        {"frobnicate", 2, "quorvel-cli: unknown command frobnicate" + help},
        {"", 2, "quorvel-cli: no command given" + help},
        {"compress old old", 1, "quorvel-cli: Cannot pack old into old: the archive would replace the file being packed\n"},
        {"make old new 'no dir/p.ptc'", 1, ""}, // checked by prefix below
    };
    for (const auto& c : cases) {
        const ShellResult r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.args;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    EXPECT_EQ(Cli("make old new 'no dir/p.ptc'").err.rfind("quorvel-cli: Cannot pack Patch.$$$ into no dir/p.ptc: ", 0), 0u);
    EXPECT_EQ(ReadAll("old"), FromString("old"));
    EXPECT_FALSE(fs::exists("patch.ptc"));
    EXPECT_FALSE(fs::exists("Patch.$$$"));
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
    EXPECT_EQ(piped.out.rfind("patch.ptc written", 0), 0u);
}

TEST_F(CliTest, HelpAndVersion)
{
    const ShellResult help = Cli("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("quorvel-cli make OLD NEW [PATCH]"), std::string::npos);
    const ShellResult version = Cli("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("quorvel-cli ") + QUORVEL_VERSION + "\n");
}

} // namespace
