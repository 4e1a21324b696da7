// Signed patches against stock minisign, both ways, and every refusal of a
// receiver that names trusted keys: nothing is written when one is refused.
#include "testutil.h"

#include "base/fileio.h"

#include <quorvel/quorvel.h>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

ShellResult Cli(const std::string& args) { return Shell(std::string("'") + QUORVEL_CLI + "' " + args); }

class SignatureTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(Shell("command -v minisign").code, 0) << "minisign is installed by scripts/setup.sh";
        old_ = Random(200000, 11);
        neu_ = old_;
        neu_.insert(neu_.begin() + 90000, 3000, 'q');
        WriteAll("old", old_);
        WriteAll("new", neu_);
        ASSERT_EQ(Cli("keygen q.pub q.key --no-password").code, 0);
        ASSERT_EQ(Shell("minisign -G -W -p m.pub -s m.key").code, 0);
    }
    Bytes old_, neu_;
};

// Both single-file kinds: the trusted comment is made from the digests each carries.
TEST_F(SignatureTest, TheDiffKindIsSignedAndCheckedLikeTheOther)
{
    const ShellResult made = Cli("make --format diff --sign q.key old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    const ShellResult stock = Shell("minisign -V -p q.pub -m p.ptc");
    EXPECT_EQ(stock.code, 0) << stock.err << stock.out;
    EXPECT_NE(stock.out.find("new-size:203000\tnew-xxh3:"), std::string::npos) << stock.out;
    const ShellResult applied = Cli("apply --public-key q.pub old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(ReadAll("out"), neu_);
    const ShellResult verified = Cli("verify --public-key q.pub old new p.ptc");
    EXPECT_NE(verified.out.find("exactly, signed by key ID"), std::string::npos) << verified.out << verified.err;
}

TEST_F(SignatureTest, OurSignaturesAreVerifiedByMinisignAndOurs)
{
    const ShellResult made = Cli("make --sign q.key old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.out.find("p.ptc.minisig written, signed by key ID"), std::string::npos) << made.out;
    const ShellResult stock = Shell("minisign -V -p q.pub -m p.ptc");
    EXPECT_EQ(stock.code, 0) << stock.err << stock.out;
    // The trusted comment says what the patch is for.
    EXPECT_NE(stock.out.find("old:old\tnew:new\told-size:200000\t"), std::string::npos) << stock.out;
    EXPECT_NE(stock.out.find("new-size:203000\tnew-xxh3:"), std::string::npos) << stock.out;

    const ShellResult applied = Cli("apply --public-key q.pub old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(ReadAll("out"), neu_);
    EXPECT_NE(applied.out.find("from a patch signed by key ID"), std::string::npos);
    EXPECT_EQ(Cli("verify --public-key q.pub old new p.ptc").code, 0);
    const ShellResult info = Cli("info --public-key q.pub p.ptc");
    EXPECT_NE(info.out.find("(checked)"), std::string::npos) << info.out;
    // With the time the signature says it was made, for the receiver to compare with the release.
    const std::size_t stamp = stock.out.find("timestamp:");
    ASSERT_NE(stamp, std::string::npos) << stock.out;
    const std::time_t when = std::time_t(std::stoll(stock.out.substr(stamp + 10)));
    char signedAt[40];
    std::strftime(signedAt, sizeof signedAt, " on %Y-%m-%d %H:%M:%S UTC (checked)", std::gmtime(&when));
    EXPECT_NE(info.out.find(signedAt), std::string::npos) << info.out << signedAt;
    // Without a key, info names the signer without vouching for it.
    EXPECT_NE(Cli("info p.ptc").out.find("(not checked: no --public-key)"), std::string::npos);
}

TEST_F(SignatureTest, MinisignSignaturesAndKeysAreAcceptedInBothForms)
{
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    for (const char* form : {"", "-l"}) { // prehashed, then the older form over the whole file
        SCOPED_TRACE(form);
        ASSERT_EQ(Shell(std::string("minisign -S -W ") + form + " -s m.key -m p.ptc").code, 0);
        const ShellResult applied = Cli("apply --public-key m.pub old p.ptc out");
        EXPECT_EQ(applied.code, 0) << applied.err;
        EXPECT_EQ(ReadAll("out"), neu_);
        fs::remove("out");
    }
    // A key made by minisign -G signs for us, and minisign checks the result.
    ASSERT_EQ(Cli("make --sign m.key old new p.ptc").code, 0);
    EXPECT_EQ(Shell("minisign -V -p m.pub -m p.ptc").code, 0);
    // Any of several trusted keys is accepted, so that a maker can move to a new one.
    EXPECT_EQ(Cli("verify --public-key q.pub --public-key m.pub old new p.ptc").code, 0);
}

TEST_F(SignatureTest, PasswordSealedKeysWorkBothWays)
{
    // Our sealed key is unsealed by minisign, minisign's by us; a wrong password is refused.
    ASSERT_EQ(Cli("keygen s.pub s.key").code, 1); // no terminal, no variable: no key
    EXPECT_FALSE(fs::exists("s.key"));
    ASSERT_EQ(Shell(std::string("QUORVEL_PASSWORD=sesame '") + QUORVEL_CLI + "' keygen s.pub s.key").code, 0);
    struct stat st {};
    ASSERT_EQ(::stat("s.key", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    ASSERT_EQ(Shell("printf 'sesame\\n' | minisign -S -s s.key -m p.ptc").code, 0);
    EXPECT_EQ(Cli("verify --public-key s.pub old new p.ptc").code, 0);

    ASSERT_EQ(Shell("printf 'open\\nopen\\n' | minisign -G -p t.pub -s t.key").code, 0);
    const ShellResult wrong = Shell(std::string("QUORVEL_PASSWORD=shut '") + QUORVEL_CLI + "' make --sign t.key old new w.ptc");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("Wrong password for the secret key t.key"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists("w.ptc")); // the key is read before any work
    ASSERT_EQ(Shell(std::string("QUORVEL_PASSWORD=open '") + QUORVEL_CLI + "' make --sign t.key old new p.ptc").code, 0);
    EXPECT_EQ(Shell("minisign -V -p t.pub -m p.ptc").code, 0);
}

TEST_F(SignatureTest, KeyFilesAreNeverWrittenOverUnasked)
{
    const Bytes pub = ReadAll("q.pub"), key = ReadAll("q.key");
    for (const char* pair : {"q.pub new.key", "new.pub q.key"}) {
        const ShellResult r = Cli(std::string("keygen --no-password ") + pair);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        // Refused before a password is asked: no terminal and no variable is no matter.
        const ShellResult sealed = Cli(std::string("keygen ") + pair);
        EXPECT_NE(sealed.err.find("exists already"), std::string::npos) << sealed.err;
    }
    EXPECT_EQ(ReadAll("q.pub"), pub);
    EXPECT_EQ(ReadAll("q.key"), key);
    EXPECT_FALSE(fs::exists("new.key"));
    EXPECT_FALSE(fs::exists("new.pub"));
    // One file named twice is refused; a public key that cannot be written leaves the old pair whole.
    for (const char* pair : {"./q.key q.key", "q.pub ./q.pub", "'no such folder/q.pub' q.key"}) {
        const ShellResult r = Cli(std::string("keygen --no-password --force ") + pair);
        EXPECT_EQ(r.code, 1) << pair;
        EXPECT_EQ(ReadAll("q.pub"), pub) << pair;
        EXPECT_EQ(ReadAll("q.key"), key) << pair;
    }
    EXPECT_TRUE(LeftoverFiles(".", {"old", "new", "q.pub", "q.key", "m.pub", "m.key"}).empty());
    EXPECT_EQ(Cli("keygen --no-password --force q.pub q.key").code, 0);
    EXPECT_NE(ReadAll("q.pub"), pub);
    EXPECT_NE(ReadAll("q.key"), key);
}

// A folder patch joined from a plan's parts is signed like one made in one go.
TEST_F(SignatureTest, JoinSignsThePatchItWrites)
{
    fs::create_directories("a");
    fs::create_directories("b");
    WriteAll("a/f.bin", old_);
    WriteAll("b/f.bin", neu_);
    ASSERT_EQ(Cli("plan a b plan").code, 0);
    ASSERT_EQ(Cli("job plan 0").code, 0);
    const ShellResult joined = Cli("join --sign q.key plan p.ptc");
    ASSERT_EQ(joined.code, 0) << joined.err;
    EXPECT_NE(joined.out.find("p.ptc.minisig written, signed by key ID"), std::string::npos) << joined.out;
    EXPECT_EQ(Shell("minisign -V -p q.pub -m p.ptc").code, 0);
    const ShellResult applied = Cli("apply --public-key q.pub a p.ptc c");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(ReadAll("c/f.bin"), neu_);
}

// A trusted key that other users may write is refused, naming the fix.
TEST_F(SignatureTest, APublicKeyOthersMayWriteIsRefused)
{
    ASSERT_EQ(Cli("make old new p.ptc --sign q.key").code, 0);
    ASSERT_EQ(Cli("apply old p.ptc out --public-key q.pub").code, 0);
    for (const mode_t mode : {0664, 0646}) {
        ::chmod("q.pub", mode);
        const ShellResult r = Cli("apply old p.ptc out2 --public-key q.pub");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("may be written by other users"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists("out2"));
    }
}

// A signature or key file that is a named pipe is refused, not waited on.
TEST_F(SignatureTest, ANamedPipeIsRefusedNotWaitedOn)
{
    WriteAll("old", FromString("old contents"));
    WriteAll("new", FromString("new contents"));
    ASSERT_EQ(Cli("make old new p.ptc").code, 0);
    ASSERT_EQ(::mkfifo("p.ptc.minisig", 0600), 0);
    ASSERT_EQ(::mkfifo("fifo.pub", 0600), 0);
    for (const char* command : {"info p.ptc", "apply old p.ptc out --public-key q.pub", "verify old new p.ptc --public-key q.pub",
                                "apply old p.ptc out --public-key fifo.pub"}) {
        const ShellResult r = Shell(std::string("timeout 20 '") + QUORVEL_CLI + "' " + command);
        EXPECT_NE(r.code, 124) << command << ": waited";
        if (std::string(command).find("public-key") != std::string::npos) {
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists("out"));
}

// What a receiver with a trusted key refuses, each with its cause, and nothing written.
TEST_F(SignatureTest, EveryBadSignatureIsRefusedWithNothingWritten)
{
    ASSERT_EQ(Cli("make --sign q.key old new p.ptc").code, 0);
    ASSERT_EQ(Cli("make --sign q.key new old other.ptc").code, 0);
    const Bytes patch = ReadAll("p.ptc"), signature = ReadAll("p.ptc.minisig");
    const std::string text(signature.begin(), signature.end());
    const auto line = [&](int n) { // the n-th line of our signature, without its end
        std::size_t at = 0;
        for (int i = 0; i < n; ++i)
            at = text.find('\n', at) + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"foreign key",
         [] {
             ASSERT_EQ(Shell("minisign -G -W -p f.pub -s f.key && minisign -S -W -s f.key -m p.ptc").code, 0);
             fs::remove("f.pub");
             fs::remove("f.key");
         },
         "which is not trusted (one of the key IDs "},
        {"missing", [] { fs::remove("p.ptc.minisig"); }, "p.ptc is not signed: p.ptc.minisig is missing"},
        {"tampered archive",
         [&] {
             Bytes changed = patch;
             changed[changed.size() / 2] ^= 0x20;
             WriteAll("p.ptc", changed);
         },
         "does not match its signature p.ptc.minisig"},
        {"another archive's", [] { fs::copy_file("other.ptc.minisig", "p.ptc.minisig", fs::copy_options::overwrite_existing); },
         "does not match its signature"},
        {"truncated", [&] { WriteAll("p.ptc.minisig", Bytes(signature.begin(), signature.begin() + 100)); },
         "is not a minisign signature"},
        {"oversized", [&] { WriteAll("p.ptc.minisig", Bytes(20000, 'A')); }, "is larger than 16384 bytes"},
        {"trusted comment changed",
         [&] {
             const std::string changed = line(0) + "\n" + line(1) + "\ntrusted comment: timestamp:1\tfile:p.ptc\n" +
                                         line(3) + "\n";
             WriteAll("p.ptc.minisig", FromString(changed));
         },
         "the trusted comment was changed after signing"},
        {"comment naming another patch",
         [] {
             ASSERT_EQ(Shell("minisign -S -W -s m.key -m p.ptc -t 'old-size:1\told-xxh3:00\tnew-size:2\tnew-xxh3:00'").code,
                       0);
         },
         "was signed for another patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll("p.ptc", patch);
        WriteAll("p.ptc.minisig", signature);
        c.damage();
        WriteAll("out", FromString("the user's own"));
        for (const std::string command : {"apply --public-key q.pub --public-key m.pub old p.ptc out",
                                          "verify --public-key q.pub --public-key m.pub old new p.ptc",
                                          "info --public-key q.pub --public-key m.pub p.ptc"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << command << ": " << r.err;
        }
        EXPECT_EQ(ReadAll("out"), FromString("the user's own"));
        EXPECT_TRUE(LeftoverFiles(".", {"old", "new", "p.ptc", "p.ptc.minisig", "other.ptc", "other.ptc.minisig",
                                        "out", "q.pub", "q.key", "m.pub", "m.key"})
                        .empty());
    }
    // The refusal names the key that was expected, as its public key file does.
    const Bytes pub = ReadAll("q.pub");
    const std::string comment(pub.begin(), pub.begin() + std::string(pub.begin(), pub.end()).find('\n'));
    fs::remove("p.ptc.minisig");
    const std::string refusal = Cli("apply --public-key q.pub old p.ptc out").err;
    EXPECT_NE(refusal.find("signature by key ID " + comment.substr(comment.size() - 16) + " is required"),
              std::string::npos) << refusal;
}

TEST_F(SignatureTest, TheLibraryChecksTrustedKeysAndNamesTheSigner)
{
    ASSERT_EQ(Cli("make --sign q.key old new p.ptc").code, 0);
    const std::string id = Cli("info --public-key q.pub p.ptc").out;
    const quorvel::PatchFacts facts = quorvel::ReadPatchFacts("p.ptc", {"q.pub"});
    EXPECT_EQ(facts.signer.size(), 16u);
    EXPECT_NE(id.find("key ID " + facts.signer + " on "), std::string::npos) << id;
    EXPECT_NE(id.find(" UTC (checked)"), std::string::npos) << id;
    EXPECT_EQ(quorvel::ReadPatchFacts("p.ptc").signer, ""); // none asked for, none checked

    quorvel::ApplyOptions trusted;
    trusted.publicKeys = {"m.pub"};
    EXPECT_THROW(quorvel::ApplyPatch("old", "p.ptc", "out", trusted), quorvel::PatchError);
    EXPECT_FALSE(fs::exists("out"));
    EXPECT_THROW(quorvel::VerifyPatch("old", "new", "p.ptc", trusted), quorvel::PatchError);
    trusted.publicKeys.push_back("q.pub");
    quorvel::ApplyPatch("old", "p.ptc", "out", trusted);
    EXPECT_EQ(ReadAll("out"), neu_);
    EXPECT_EQ(quorvel::VerifyPatch("old", "new", "p.ptc", trusted), std::nullopt);
}

// The bytes whose signature is checked are the bytes applied: a patch of
// someone else's put in place of the signed one once the check has passed
// changes nothing of what the apply writes, for a single file and a folder.
TEST_F(SignatureTest, APatchSwappedAfterTheCheckIsNotTheOneApplied)
{
    fs::create_directories("tree-old");
    fs::create_directories("tree-new");
    WriteAll("tree-old/a.bin", old_);
    WriteAll("tree-new/a.bin", neu_);
    WriteAll("tree-new/b.txt", FromString("added"));
    WriteAll("evil", FromString("not what was signed"));
    ASSERT_EQ(Cli("make old evil evil.ptc").code, 0);
    ASSERT_EQ(Cli("make --sign q.key old new p.ptc").code, 0);
    ASSERT_EQ(Cli("make --sign q.key tree-old tree-new t.ptc").code, 0);
    fs::create_directories("tree-evil");
    WriteAll("tree-evil/a.bin", FromString("not what was signed"));
    ASSERT_EQ(Cli("make tree-old tree-evil evil-tree.ptc").code, 0);
    for (const auto& [patch, evil, old, out] : {std::tuple{"p.ptc", "evil.ptc", "old", "out"},
                                                std::tuple{"t.ptc", "evil-tree.ptc", "tree-old", "tree-out"}}) {
        SCOPED_TRACE(patch);
        fs::copy_file(evil, std::string(evil) + ".again");
        quorvel::ApplyOptions trusted;
        trusted.publicKeys = {"q.pub"};
        std::string signer;
        trusted.onsigned = [&, patch = std::string(patch), evil = std::string(evil)](const std::string& id) {
            signer = id;
            fs::rename(evil + ".again", patch); // the signature file stays beside it
        };
        quorvel::ApplyPatch(old, patch, out, trusted);
        EXPECT_EQ(signer.size(), 16u);
    }
    EXPECT_EQ(ReadAll("out"), neu_);
    EXPECT_EQ(ReadAll("tree-out/a.bin"), neu_);
    EXPECT_EQ(ReadAll("tree-out/b.txt"), FromString("added"));
}

// A caller can tell the refusals apart without reading the messages.
TEST_F(SignatureTest, RefusalsCarryTheirKind)
{
    ASSERT_EQ(Cli("make --sign q.key old new p.ptc").code, 0);
    const auto kindOf = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const quorvel::PatchError& e) {
            return e.kind();
        }
        return quorvel::ErrorKind::Failure;
    };
    quorvel::ApplyOptions foreign;
    foreign.publicKeys = {"m.pub"};
    EXPECT_EQ(kindOf([&] { quorvel::ApplyPatch("old", "p.ptc", "out", foreign); }), quorvel::ErrorKind::Untrusted);
    WriteAll("wrong", Random(1000, 3));
    EXPECT_EQ(kindOf([] { quorvel::ApplyPatch("wrong", "p.ptc", "out"); }), quorvel::ErrorKind::WrongOld);
    EXPECT_EQ(kindOf([] { quorvel::ApplyPatch("new", "p.ptc", "out"); }), quorvel::ErrorKind::UpToDate);
    EXPECT_EQ(kindOf([] { quorvel::ApplyPatch("old", "missing.ptc", "out"); }), quorvel::ErrorKind::Input);
    const Bytes whole = ReadAll("p.ptc");
    WriteAll("cut.ptc", Bytes(whole.begin(), whole.begin() + 100));
    EXPECT_EQ(kindOf([] { quorvel::ApplyPatch("old", "cut.ptc", "out"); }), quorvel::ErrorKind::Damaged);
    EXPECT_EQ(kindOf([] { quorvel::ApplyPatch("old", "p.ptc", "no-such-folder/out"); }), quorvel::ErrorKind::Output);
    EXPECT_FALSE(fs::exists("out"));
}

} // namespace

// The bytes whose signature was checked are the bytes applied: a patch its
// owner rewrites in place right after the check (the apply stopped there)
// still gives the signed new file, for every kind.
TEST_F(SignatureTest, APatchRewrittenAfterItsCheckIsAppliedAsSigned)
{
    Bytes other = neu_;
    other[5000] ^= 0x55;
    WriteAll("other", other);
    fs::create_directories("oldtree/sub");
    fs::create_directories("newtree/sub");
    fs::create_directories("othertree/sub");
    fs::copy_file("old", "oldtree/sub/f");
    fs::copy_file("new", "newtree/sub/f");
    fs::copy_file("other", "othertree/sub/f");
    const struct {
        const char* name;
        std::string make, forge, old, out, expected;
    } kinds[] = {
        {"stream", "make --sign q.key old new p.ptc", "make old other forged.ptc", "old", "out", "new"},
        {"diff", "make --format diff --sign q.key old new p.ptc", "make --format diff old other forged.ptc", "old",
         "out", "new"},
        {"folder", "make --sign q.key oldtree newtree p.ptc", "make oldtree othertree forged.ptc", "oldtree",
         "outtree", "newtree/sub/f"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        Shell("rm -rf out outtree p.ptc p.ptc.minisig forged.ptc");
        ASSERT_EQ(Cli(k.make).code, 0);
        ASSERT_EQ(Cli(k.forge).code, 0);
        StoppedProgram apply(std::string("'") + QUORVEL_INTERRUPTED + "' stop@signed:0 apply " + k.old + " p.ptc " +
                             k.out + " q.pub");
        ASSERT_TRUE(apply.stopped());
        const Bytes forged = ReadAll("forged.ptc");
        const int fd = ::open("p.ptc", O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, forged.data(), forged.size(), 0), ssize_t(forged.size()));
        ASSERT_EQ(::ftruncate(fd, off_t(forged.size())), 0);
        ::close(fd);
        const ShellResult r = apply.Finish();
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("signed by key ID"), std::string::npos) << r.out;
        const std::string written = std::string(k.out) + (std::string(k.name) == "folder" ? "/sub/f" : "");
        EXPECT_EQ(ReadAll(written), ReadAll(k.expected));
    }
}

// While one signed run writes a patch, a second one to the same name is
// refused before it writes anything, so that the archive and its signature
// always come from one run; the claim is gone once a run ends.
TEST_F(SignatureTest, TwoSignedRunsToOneNameNeverMix)
{
    ASSERT_EQ(Cli("make --sign q.key old new p.ptc").code, 0);
    EXPECT_FALSE(fs::exists(".p.ptc.lock"));
    const Bytes archive = ReadAll("p.ptc"), signature = ReadAll("p.ptc.minisig");
    WriteAll("other", Random(200000, 12));
    {
        // As a running make holds it.
        const int held = ::open(".p.ptc.lock", O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        ASSERT_EQ(::write(held, "4242\n", 5), 5);
        for (const char* command : {"make --sign q.key old other p.ptc", "make --format diff --sign q.key old other p.ptc"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find("Cannot write p.ptc: another run is writing it (process 4242)"), std::string::npos)
                << r.err;
        }
        ::close(held);
    }
    EXPECT_EQ(ReadAll("p.ptc"), archive);
    EXPECT_EQ(ReadAll("p.ptc.minisig"), signature);
    ASSERT_EQ(Cli("make --sign q.key old other p.ptc").code, 0);
    EXPECT_EQ(Cli("verify --public-key q.pub old other p.ptc").code, 0);
    EXPECT_FALSE(fs::exists(".p.ptc.lock"));
}

// The private copy a signed patch is read from holds the bytes as they were
// when it was made, whatever the file holds afterwards: in memory, sealed,
// and (past the size kept in memory) in an unnamed file of the temporary folder.
TEST_F(SignatureTest, ThePrivateCopyKeepsTheBytesAsTheyWere)
{
    const Bytes first = Random(100000, 20), second = Random(150000, 21);
    for (const uint64_t inMemory : {quorvel::OpenedFile::kCopyInMemory, uint64_t(0)}) {
        SCOPED_TRACE(inMemory);
        WriteAll("patch", first);
        const quorvel::OpenedFile copy = quorvel::OpenedFile("patch").SealedCopy(inMemory);
        WriteAll("patch", second);
        EXPECT_EQ(copy.size(), first.size());
        Bytes read(first.size() + 1);
        EXPECT_EQ(::pread(copy.fd(), read.data(), read.size(), 0), ssize_t(first.size()));
        read.resize(first.size());
        EXPECT_EQ(read, first);
        struct stat st {};
        ASSERT_EQ(::fstat(copy.fd(), &st), 0);
        EXPECT_EQ(st.st_nlink, 0u); // no name anyone could open it by
        if (inMemory > 0) {
            EXPECT_EQ(::fcntl(copy.fd(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK),
                      F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
        }
    }
}
