// The command line tried as a careless, unlucky or hostile user would: runs at
// once in one folder, signals in the middle of a run, a full disk and a
// read-only folder (tmpfs in a mount namespace of the test's own), hostile
// archives in bounded memory, the longest names, named pipes.
#include "testutil.h"

#include <zlib.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUORVEL_CLI;
const std::string kInterrupted = QUORVEL_INTERRUPTED;

ShellResult Cli(const std::string& args) { return Shell("'" + kCli + "' " + args); }

// A run of the command line as a child of the test, its output discarded.
struct Child {
    pid_t pid = -1;
    int status = 0;

    explicit Child(const std::vector<std::string>& args, const std::string& program = kCli)
    {
        pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const struct rlimit noCore {0, 0}; // SIGQUIT leaves no core file in the folder
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    bool Running() const { return ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    void Wait() { ::waitpid(pid, &status, 0); }
};

// Runs the command line and says its exit code and peak memory. Through a
// parent of its own, since a child of the test would count the test's own peak.
struct Measured {
    int code;
    long maxRssKiB;
};
Measured RunMeasured(const std::string& args, const std::string& input = "")
{
    // `input`, when given, is the run's standard input.
    const ShellResult r = Shell("python3 -c \"import resource, subprocess, sys; "
                                "code = subprocess.run(sys.argv[2:], stdin=open(sys.argv[1], 'rb') if sys.argv[1] "
                                "else None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode; "
                                "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\" '" +
                                input + "' '" + kCli + "' " + args);
    std::istringstream in(r.out);
    Measured m{-1, -1};
    in >> m.code >> m.maxRssKiB;
    return m;
}

// Writes "old" (random) and "new" (it with the byte at `at` flipped) and
// returns the new file's bytes.
Bytes WriteFlippedPair(size_t size, uint32_t seed, size_t at)
{
    const Bytes old = Random(size, seed);
    Bytes neu = old;
    neu[at] ^= 1;
    WriteAll("old", old);
    WriteAll("new", neu);
    return neu;
}

// Names in the folder that only a run makes (the files beside a target).
std::vector<std::string> ScratchIn(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".quorvel-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

// The unnamed files a process holds open in `dir` (they show in /proc as
// "DIR/#INODE (deleted)").
int UnnamedFilesOf(pid_t pid, const fs::path& dir)
{
    int count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind((dir / "#").string(), 0) == 0)
            ++count;
    }
    return count;
}

class TrustTest : public ScratchDir {};

// Each run has a stream file of its own: two makes at once in one folder both
// write exactly their own patch.
TEST_F(TrustTest, TwoRunsAtOnceInOneFolder)
{
    for (const char* n : {"1", "2"}) {
        const Bytes old = Random(6 << 20, n[0]);
        Bytes neu = Random(6 << 20, n[0] + 10);
        neu.insert(neu.end(), old.begin(), old.begin() + (1 << 20));
        WriteAll(std::string("old") + n, old);
        WriteAll(std::string("new") + n, neu);
    }
    Child a({"make", "old1", "new1", "p1.ptc"}), b({"make", "old2", "new2", "p2.ptc"});
    a.Wait();
    b.Wait();
    ASSERT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0);
    ASSERT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0);
    EXPECT_EQ(Cli("verify old1 new1 p1.ptc").code, 0);
    EXPECT_EQ(Cli("verify old2 new2 p2.ptc").code, 0);

    // Both at one target: the archive standing at the end is one of the two, whole.
    Child c({"make", "old1", "new1", "same.ptc"}), d({"make", "old2", "new2", "same.ptc"});
    c.Wait();
    d.Wait();
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    EXPECT_EQ(WEXITSTATUS(d.status), 0);
    EXPECT_TRUE(Cli("verify old1 new1 same.ptc").code == 0 || Cli("verify old2 new2 same.ptc").code == 0);
    EXPECT_EQ(ScratchIn(dir_), std::vector<std::string>{});
}

// SIGINT, SIGTERM and SIGHUP, and SIGKILL and SIGQUIT that no handler sees,
// in the middle of make (while packing) or apply: nothing is left beside the
// target, what stood at the target is as it was, and the run ends with the
// signal's usual status.
TEST_F(TrustTest, ASignalInTheMiddleOfARunLeavesNothingBehind)
{
    WriteAll("old", Random(2 << 20, 1));
    WriteAll("new", Random(2 << 20, 2));
    WriteAll("previous", FromString("what stood here"));
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL, SIGQUIT}) {
        for (const bool make : {true, false}) {
            SCOPED_TRACE(std::to_string(signal) + (make ? " make" : " apply"));
            fs::copy_file("previous", "target", fs::copy_options::overwrite_existing);
            const std::vector<std::string> args = make ? std::vector<std::string>{"make", "old", "new", "target"}
                                                       : std::vector<std::string>{"apply", "old", "p.ptc", "target"};
            // Stopped where its scratch files stand: make while packing (the
            // stream, the archive, the member deflated), apply with the new
            // file complete beside the target.
            std::vector<std::string> stopped{make ? "stop@packing:0" : "stop@rebuilt:0"};
            stopped.insert(stopped.end(), args.begin(), args.end());
            Child run(stopped, kInterrupted);
            ASSERT_EQ(::waitpid(run.pid, &run.status, WUNTRACED), run.pid);
            ASSERT_TRUE(WIFSTOPPED(run.status)) << run.status;
            EXPECT_EQ(int(ScratchIn(dir_).size()) + UnnamedFilesOf(run.pid, dir_), make ? 3 : 1);
            ::kill(run.pid, signal);
            ::kill(run.pid, SIGCONT); // a stopped process takes its other signals once it goes on
            run.Wait();
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << run.status;
            EXPECT_EQ(ReadAll("target"), FromString("what stood here"));
            EXPECT_EQ(ScratchIn(dir_), std::vector<std::string>{});
        }
    }
}

// Runs a shell script in a mount namespace of its own, where it may mount a
// tmpfs; skips the test where the machine allows no such namespace.
ShellResult InNamespace(const std::string& script)
{
    WriteAll("ns.sh", FromString("set -e\nQ='" + kCli + "'\n" + script));
    return Shell("unshare -rm sh ns.sh");
}

bool NamespacesWork() { return Shell("unshare -rm true").code == 0; }

TEST_F(TrustTest, AFullDiskIsSaidWithItsCauseAndLeavesNothing)
{
    if (!NamespacesWork())
        GTEST_SKIP() << "no mount namespaces here (unshare -rm fails)";
    WriteAll("old", Random(1 << 20, 3));
    WriteAll("new", Random(1 << 20, 4));
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::create_directory("small");
    const ShellResult r = InNamespace(
        "mount -t tmpfs -o size=256k none small\n"
        "echo previous > small/p.ptc; echo previous > small/new\n"
        "\"$Q\" make old new small/p.ptc 2>make.err || echo \"make $?\"\n"
        "\"$Q\" apply old p.ptc small/new 2>apply.err || echo \"apply $?\"\n"
        "cat small/p.ptc small/new; ls -A small\n");
    EXPECT_EQ(r.out, "make 1\napply 1\nprevious\nprevious\nnew\np.ptc\n") << r.err;
    EXPECT_EQ(ReadAll("make.err"),
              FromString("quorvel-cli: Stream write error: No space left on device (the patch stream for small/p.ptc)\n"));
    // The apply knows the new file's size: the room it takes is said before any work.
    EXPECT_EQ(ReadAll("apply.err"),
              FromString("quorvel-cli: Not enough free space for small/new: it takes 2 MiB, small has 0 MiB free\n"));
}

// A read-only current folder does not matter when the archive goes elsewhere;
// an archive in a read-only folder is refused with the cause.
TEST_F(TrustTest, AReadOnlyFolderIsSaidWithItsCause)
{
    if (!NamespacesWork())
        GTEST_SKIP() << "no mount namespaces here (unshare -rm fails)";
    WriteAll("old", Random(100000, 5));
    WriteAll("new", Random(100000, 6));
    fs::create_directories("ro");
    fs::create_directories("out");
    const ShellResult r = InNamespace("mount -t tmpfs -o ro none ro\n"
                                      "cd ro\n"
                                      "\"$Q\" make ../old ../new ../out/p.ptc >/dev/null\n"
                                      "\"$Q\" make ../old ../new p.ptc 2>&1 || echo \"exit $?\"\n");
    EXPECT_EQ(r.out, "quorvel-cli: Cannot create file p.ptc: Read-only file system\nexit 1\n") << r.err;
    EXPECT_EQ(Cli("verify old new out/p.ptc").code, 0);
}

// A raw deflate stream of `data`, as a ZIP member holds it.
Bytes Deflate(const Bytes& data)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

void Put(Bytes& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A one-member archive whose entry claims `claimed` bytes, whatever `data` holds.
Bytes ForgedZip(const Bytes& data, uint32_t claimed)
{
    const Bytes packed = Deflate(data);
    const uint32_t crc = uint32_t(::crc32(0, data.data(), uInt(claimed)));
    const std::string name = "Patch.$$$";
    Bytes zip;
    auto header = [&](bool central) {
        Put(zip, central ? 0x02014b50 : 0x04034b50, 4);
        if (central)
            Put(zip, 20, 2);
        Put(zip, 20, 2);
        Put(zip, 0, 2);
        Put(zip, 8, 2); // deflate
        Put(zip, 0, 4); // time and date
        Put(zip, crc, 4);
        Put(zip, packed.size(), 4);
        Put(zip, claimed, 4);
        Put(zip, name.size(), 2);
        Put(zip, 0, 2);
        if (central) {
            Put(zip, 0, 2);
            Put(zip, 0, 2);
            Put(zip, 0, 2);
            Put(zip, 0, 4);
            Put(zip, 0, 4); // the local header's offset
        }
        zip.insert(zip.end(), name.begin(), name.end());
    };
    header(false);
    zip.insert(zip.end(), packed.begin(), packed.end());
    const size_t cd = zip.size();
    header(true);
    const size_t cdSize = zip.size() - cd;
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 4);
    Put(zip, 1, 2);
    Put(zip, 1, 2);
    Put(zip, cdSize, 4);
    Put(zip, cd, 4);
    Put(zip, 0, 2);
    return zip;
}

// Hostile archives are refused in a few MiB: a member that inflates to 512 MiB
// while claiming 100 bytes, and a small stream of millions of one-byte copies.
TEST_F(TrustTest, HostileArchivesAreRefusedInBoundedMemory)
{
    // Peaks are measured against the same binary on a one-record stream, so
    // that the bounds hold whatever the CPU, the allocator or a sanitizer's
    // shadow memory add to every run: only what the input makes it hold counts.
    const Bytes end = Hex("07 01 45");
    Bytes tiny = Hex("54 50 46 30 03 E8 03 02 00 07 01 4F 02 05 02 01");
    tiny.insert(tiny.end(), end.begin(), end.end());
    WriteAll("tiny", tiny);
    const Measured baseline = RunMeasured("info tiny");
    ASSERT_EQ(baseline.code, 0);

    WriteAll("old", Random(1000, 7));
    // A whole stream of exactly the claimed 100 bytes (a literal of 83), then zeros.
    Bytes bomb = Hex("54 50 46 30 03 E8 03 02 00 07 01 4E 02 53");
    bomb.resize(97, 'x');
    bomb.insert(bomb.end(), end.begin(), end.end());
    bomb.resize(size_t(512) << 20, 0);
    WriteAll("bomb.ptc", ForgedZip(bomb, 100));
    bomb = {};
    for (const std::string command : {"info bomb.ptc", "verify old old bomb.ptc", "apply old bomb.ptc out"}) {
        const Measured run = RunMeasured(command);
        EXPECT_EQ(run.code, 1) << command;
        EXPECT_LT(run.maxRssKiB - baseline.maxRssKiB, 32 << 10) << command;
        EXPECT_FALSE(fs::exists("out"));
    }
    const ShellResult said = Cli("info bomb.ptc");
    EXPECT_EQ(said.err, "quorvel-cli: bomb.ptc is damaged: its member holds more than the 100 bytes its entry claims; "
                        "get the patch again (download or copy it anew)\n");

    // Four million copies of one byte (27 MB of stream): the records are
    // walked, not gathered (gathered, they would take 64 MB and more).
    Bytes many = Hex("54 50 46 30 03 E8 03 02 00");
    const Bytes copy = Hex("07 01 4F 02 05 02 01");
    for (int i = 0; i < 4000000; ++i)
        many.insert(many.end(), copy.begin(), copy.end());
    many.insert(many.end(), end.begin(), end.end());
    WriteAll("many", many);
    const Measured info = RunMeasured("info many");
    EXPECT_EQ(info.code, 0);
    EXPECT_LT(info.maxRssKiB - baseline.maxRssKiB, 8 << 10);
}

// Names up to the file system's limit of 255 bytes, for the archive and for NEW.
TEST_F(TrustTest, TheLongestNamesWork)
{
    const Bytes neu = WriteFlippedPair(20000, 8, 5000);
    const std::string patch(255, 'p'), target(255, 'n');
    ASSERT_EQ(Cli("make old new " + patch).code, 0);
    const ShellResult r = Cli("apply old " + patch + " " + target);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadAll(target), neu);
}

// A named pipe is refused at once (no wait for a writer, never read as empty);
// what comes through standard input is read to its end.
TEST_F(TrustTest, NamedPipesAreRefusedAndStandardInputIsRead)
{
    const Bytes old = Random(50000, 9);
    Bytes neu = old;
    neu.insert(neu.begin() + 100, 3000, 'x');
    WriteAll("old", old);
    WriteAll("new", neu);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const ShellResult fifo = Cli("make old fifo p.ptc");
    EXPECT_EQ(fifo.code, 1);
    EXPECT_EQ(fifo.err, "quorvel-cli: Cannot open file fifo: it is a named pipe, not a file (pipe its data into "
                        "standard input, named -)\n");
    EXPECT_FALSE(fs::exists("p.ptc"));
    for (const std::string input : {"-", "/dev/stdin"}) {
        const ShellResult piped = Shell("cat new | '" + kCli + "' make old " + input + " p.ptc");
        EXPECT_EQ(piped.code, 0) << piped.err;
        EXPECT_EQ(Cli("verify old new p.ptc").code, 0) << input;
    }
    // A refused patch does not wait for standard input's end: here it never
    // comes (the pipe is open for writing too, as a terminal would be).
    WriteAll("bad.ptc", Bytes(100, 'x'));
    for (const std::string command : {"apply - bad.ptc out", "verify - new bad.ptc", "apply /dev/stdin bad.ptc out",
                                      "apply /dev/stdin missing.ptc out", "verify /dev/stdin new missing.ptc"}) {
        const ShellResult waiting = Shell("timeout 10 '" + kCli + "' " + command + " 0<>fifo");
        EXPECT_EQ(waiting.code, 1) << command << ": " << waiting.err;
    }
    EXPECT_FALSE(fs::exists("out"));
}

// Tests that need root: to plant another user's link or file, and to give
// a file away. They say so and skip elsewhere.
bool Root() { return ::geteuid() == 0; }
constexpr uid_t kOtherUser = 65534; // nobody

// A link that another user planted in a sticky, world-writable folder is not
// followed for make, compress or apply, as the kernel follows it for no
// plain write either; the user's own link there still is.
TEST_F(TrustTest, LinksOthersPlantInSharedFoldersAreNotFollowed)
{
    if (!Root())
        GTEST_SKIP() << "planting another user's link needs root";
    const Bytes neu = WriteFlippedPair(50000, 40, 7);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    WriteAll("mine", FromString("the user's own file"));
    fs::create_directory("shared");
    fs::permissions("shared", fs::perms(01777));
    for (const std::string command : {"apply old p.ptc shared/link", "make old new shared/link",
                                      "compress old shared/link"}) {
        fs::remove("shared/link");
        fs::create_symlink(dir_ / "mine", "shared/link");
        ASSERT_EQ(::lchown("shared/link", kOtherUser, kOtherUser), 0);
        const ShellResult r = Cli(command);
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("shared/link is a symbolic link that another user made in the shared folder shared, "
                             "which the system follows for nobody else"),
                  std::string::npos)
            << command << ": " << r.err;
        EXPECT_EQ(ReadAll("mine"), FromString("the user's own file")) << command;
    }
    ASSERT_EQ(::lchown("shared/link", 0, 0), 0);
    EXPECT_EQ(Cli("apply old p.ptc shared/link").code, 0);
    EXPECT_EQ(ReadAll("mine"), neu);
}

// Replacing a file keeps its owner, group and permission bits: root applying
// a patch in place to a user's file leaves it the user's.
TEST_F(TrustTest, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    const Bytes neu = WriteFlippedPair(50000, 41, 9);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    fs::copy_file("old", "f");
    ASSERT_EQ(::chmod("f", 0640), 0);
    if (Root()) {
        ASSERT_EQ(::chown("f", kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(Cli("apply f p.ptc f").code, 0);
    struct stat st;
    ASSERT_EQ(::stat("f", &st), 0);
    EXPECT_EQ(ReadAll("f"), neu);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (Root()) {
        EXPECT_EQ(st.st_uid, kOtherUser);
        EXPECT_EQ(st.st_gid, kOtherUser);
    }
}

// Closed standard descriptors take no file of the run: with standard error
// closed, the stub notice of an .exe target does not land in the stream.
TEST_F(TrustTest, ClosedStandardDescriptorsTakeNoFile)
{
    const Bytes neu = WriteFlippedPair(50000, 42, 11);
    for (const std::string closed : {"2>&-", "<&- 2>&-", ">&- 2>&-"}) {
        fs::remove("p.exe");
        const ShellResult r = Cli("make old new p.exe " + closed);
        EXPECT_EQ(r.code, closed.find(">&-") == 0 ? 1 : 0) << closed; // closed output: "written" cannot be said
        EXPECT_EQ(Cli("verify old new p.exe").code, 0) << closed;
    }
}

// A write error on standard output is a failure with its message.
TEST_F(TrustTest, StandardOutputThatTakesNothingIsAFailure)
{
    WriteAll("old", Random(5000, 43));
    ASSERT_EQ(Cli("make old old p.ptc").code, 0);
    for (const std::string command : {"info p.ptc >/dev/full", "--help >/dev/full", "--version >/dev/full"}) {
        const ShellResult r = Cli(command);
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_EQ(r.err, "quorvel-cli: Cannot write standard output: No space left on device\n") << command;
    }
    const ShellResult closed = Cli("info p.ptc >&-");
    EXPECT_EQ(closed.code, 1);
    EXPECT_EQ(closed.err, "quorvel-cli: Cannot write standard output: Bad file descriptor\n");
}

// Standard input is held once, not copied as it grows; info walks a member
// without inflating it whole; compress holds no copy of the archive.
// Measured in the release build: a sanitizer's allocator copies where
// realloc would remap, and adds shadow memory.
TEST_F(TrustTest, StandardInputAndInfoTakeNoMoreThanTheirShare)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "memory is measured in the release build";
#endif
    const Bytes old = Random(64 << 20, 44);
    Bytes neu = old;
    for (size_t i = 0; i < neu.size(); i += 1 << 20)
        neu[i] ^= 1;
    WriteAll("old", old);
    WriteAll("new", neu);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    const Measured named = RunMeasured("apply old p.ptc out");
    const Measured piped = RunMeasured("apply - p.ptc out", "old");
    ASSERT_EQ(named.code, 0);
    ASSERT_EQ(piped.code, 0);
    EXPECT_EQ(ReadAll("out"), neu);
    EXPECT_LT(piped.maxRssKiB - named.maxRssKiB, 16 << 10) << named.maxRssKiB << " KiB when named";

    // A member of 32 MiB of literal bytes, which would be inflated at once for a rebuild.
    WriteAll("tiny", Random(100, 45));
    WriteAll("literal", Random(32 << 20, 46));
    ASSERT_EQ(Cli("make tiny literal lit.ptc").code, 0);
    ASSERT_EQ(Cli("make tiny tiny tiny.ptc").code, 0);
    const Measured baseline = RunMeasured("info tiny.ptc");
    const Measured info = RunMeasured("info lit.ptc");
    ASSERT_EQ(info.code, 0);
    EXPECT_LT(info.maxRssKiB - baseline.maxRssKiB, 8 << 10);

    // compress holds its read-ahead (a round of pieces of at most 8 MiB, two
    // per core) and their deflated bytes, never the archive (it held three
    // times the file).
    const Measured small = RunMeasured("compress tiny tiny.zip");
    const Measured packed = RunMeasured("compress literal literal.zip");
    ASSERT_EQ(packed.code, 0);
    const long fileKiB = 32 << 10, roundKiB = std::min<long>(fileKiB, 2 * 8192L * std::thread::hardware_concurrency());
    EXPECT_LT(packed.maxRssKiB - small.maxRssKiB, fileKiB + 2 * roundKiB);
    EXPECT_EQ(ReadMember("literal.zip", "literal"), ReadAll("literal"));
}

// A link at NEW that is pointed elsewhere while apply runs: the run says so
// instead of reporting a new file that the link does not show.
TEST_F(TrustTest, ALinkRepointedDuringApplyIsReported)
{
    WriteAll("old", Random(200000, 47));
    WriteAll("new", Random(200000, 48));
    for (const std::string kind : {"", "--format diff "}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(Cli("make " + kind + "old new p.ptc").code, 0);
        WriteAll("a", FromString("a"));
        WriteAll("b", FromString("b"));
        fs::remove("link");
        fs::create_symlink("a", "link");
        // Stopped with the new file in place, before the link is looked at again.
        StoppedProgram run(std::string("'") + QUORVEL_INTERRUPTED + "' stop@written:0 apply old p.ptc link");
        ASSERT_TRUE(run.stopped());
        fs::remove("link");
        fs::create_symlink("b", "link");
        const ShellResult r = run.Finish();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.err.find("link was changed to point elsewhere while the patch was applied"), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadAll("a"), ReadAll("new"));
        EXPECT_EQ(ReadAll("b"), FromString("b"));
    }
}

} // namespace
