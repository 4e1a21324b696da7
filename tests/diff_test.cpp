// The diff patch kind through the real program and the library: round trips
// over a table of pairs in both settings, the independent reader of the
// format's document agreeing byte for byte, appliers of the single-file
// format refusing it, and hostile streams refused with nothing written.
#include "testutil.h"

#include "zip/archive.h"
#include "base/apart.h"
#include "stream/diffstream.h"
#include "stream/patchstream.h"

#include <quorvel/advanced.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

ShellResult Cli(const std::string& args) { return Shell(std::string("'") + QUORVEL_CLI + "' " + args); }

// A rebuilt program as it looks to a patch: the old bytes with a pointer
// changed every few dozen bytes, a stretch inserted and one moved.
Bytes Rebuilt(const Bytes& old, uint32_t seed)
{
    Bytes neu = old;
    for (size_t at = 17; at + 4 < neu.size(); at += 40 + (at * seed) % 23)
        neu[at] = uint8_t(neu[at] + 1 + seed);
    const Bytes insert = Random(3000, seed + 100);
    neu.insert(neu.begin() + long(neu.size() / 3), insert.begin(), insert.end());
    if (neu.size() > 20000)
        std::rotate(neu.begin() + 1000, neu.begin() + 6000, neu.begin() + 16000);
    return neu;
}

struct Pair {
    const char* name;
    Bytes old, neu;
};

std::vector<Pair> Pairs()
{
    const Bytes program = Random(400000, 1, 40); // code-like: few distinct bytes
    Bytes shifted = Random(200000, 2);
    Bytes shiftedNew = shifted;
    shiftedNew.insert(shiftedNew.begin(), 7, 'x');
    return {
        {"empty to empty", {}, {}},
        {"empty to some", {}, Random(5000, 3)},
        {"some to empty", Random(5000, 4), {}},
        {"tiny", FromString("a"), FromString("ab")},
        {"identical", Random(100000, 5), Random(100000, 5)},
        {"unrelated", Random(60000, 6), Random(70000, 7)},
        {"shifted", shifted, shiftedNew},
        {"rebuilt program", program, Rebuilt(program, 3)},
        // Two blocks of the stream, and a match across the whole old file.
        {"past one block", Random(9u << 20, 8, 60), Rebuilt(Random(9u << 20, 8, 60), 5)},
    };
}

// Writes `stream` as the stored member of a new archive at `out`, with the
// digest field of the archive `from` where our archives carry it.
// `newSize`: the new file's size the field names, when not the real patch's.
void StoreWithDigestsOf(const std::string& from, const Bytes& stream, const std::string& out,
                        zip_int32_t method = ZIP_CM_STORE, int64_t newSize = -1, const char* member = "Patch.qdf")
{
    int error = 0;
    zip_t* src = zip_open(from.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(src, nullptr);
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(src, 0, 0x7651, 0, &length, ZIP_FL_CENTRAL);
    ASSERT_NE(field, nullptr);
    Bytes digests(field, field + length);
    zip_discard(src);
    if (newSize >= 0)
        std::memcpy(digests.data() + 26, &newSize, 8); // after version, kind, the old file's size and digest
    fs::remove(out);
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(z, nullptr);
    zip_source_t* source = zip_source_buffer(z, stream.data(), stream.size(), 0);
    const zip_int64_t i = zip_file_add(z, member, source, 0);
    ASSERT_GE(i, 0);
    ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(i), method, 0), 0);
    ASSERT_EQ(zip_file_extra_field_set(z, zip_uint64_t(i), 0x7651, ZIP_EXTRA_FIELD_NEW, digests.data(),
                                       zip_uint16_t(digests.size()), ZIP_FL_CENTRAL),
              0);
    ASSERT_EQ(zip_close(z), 0);
}

class DiffTest : public ScratchDir {};

TEST_F(DiffTest, PairsRoundTripInBothSettingsAndTheIndependentReaderAgrees)
{
    for (const Pair& p : Pairs()) {
        WriteAll("old", p.old);
        WriteAll("new", p.neu);
        const bool large = p.old.size() > (1u << 20);
        for (const std::string setting : {"", " --best"}) {
            if (large && !setting.empty())
                continue; // the suffix array of 9 MiB is the bench's, not the test command's
            SCOPED_TRACE(std::string(p.name) + setting);
            fs::remove("p.ptc");
            ASSERT_EQ(Cli("make old new p.ptc --format diff" + setting).code, 0);
            EXPECT_EQ(Shell("python3 -c \"import zipfile; z = zipfile.ZipFile('p.ptc'); "
                            "assert z.namelist() == ['Patch.qdf'] and z.testzip() is None\"")
                          .code,
                      0);
            EXPECT_EQ(Shell("unzip -tq p.ptc").code, 0);
            const ShellResult applied = Cli("apply old p.ptc out");
            ASSERT_EQ(applied.code, 0) << applied.err;
            EXPECT_EQ(ReadAll("out"), p.neu);
            EXPECT_EQ(Cli("verify old new p.ptc").code, 0);
            const ShellResult info = Cli("info p.ptc");
            EXPECT_EQ(info.code, 0) << info.err;
            EXPECT_NE(info.out.find("diff kind"), std::string::npos) << info.out;
            const ShellResult reader = Shell("python3 '" + std::string(QUORVEL_TESTS) + "/diffreader.py' p.ptc old py");
            ASSERT_EQ(reader.code, 0) << reader.err;
            EXPECT_EQ(ReadAll("py"), p.neu);
        }
    }
}

// An old file past 32 MiB is read through windows of 4 KiB, not mapped,
// once checked: a new file made of pieces from all over it (each with an
// edit, of odd lengths and places, so that reads straddle windows and the
// cache's places are taken again and again) is rebuilt and verified exactly.
TEST_F(DiffTest, ALargeOldFileReadThroughWindowsRebuildsExactly)
{
    const Bytes old = Random(33u << 20, 11, 60);
    std::mt19937 pick(12);
    Bytes neu;
    while (neu.size() < old.size()) {
        const std::size_t length = 1000 + pick() % 70000, at = pick() % (old.size() - length);
        neu.insert(neu.end(), old.begin() + long(at), old.begin() + long(at + length));
        neu[neu.size() - length / 2] ^= 0x5a;
    }
    WriteAll("old", old);
    WriteAll("new", neu);
    ASSERT_EQ(Cli("make --format diff old new p.ptc").code, 0);
    const ShellResult applied = Cli("apply old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(ReadAll("out"), neu);
    EXPECT_EQ(Cli("verify old new p.ptc").code, 0);
    Bytes other = neu;
    other[other.size() / 3] ^= 1;
    WriteAll("other", other);
    const ShellResult differs = Cli("verify old other p.ptc");
    EXPECT_EQ(differs.code, 1);
    EXPECT_NE(differs.err.find("first at byte " + std::to_string(other.size() / 3)), std::string::npos) << differs.err;
}

// The point of the kind: a rebuilt program is a small patch, far smaller
// than the single-file stream of it.
TEST_F(DiffTest, ARebuiltProgramIsASmallPatch)
{
    const Bytes program = Random(400000, 11, 40);
    WriteAll("old", program);
    WriteAll("new", Rebuilt(program, 4));
    ASSERT_EQ(Cli("make old new diff.ptc --format diff").code, 0);
    ASSERT_EQ(Cli("make old new best.ptc --format diff --best").code, 0);
    ASSERT_EQ(Cli("make old new tpf0.ptc --best").code, 0);
    EXPECT_LT(fs::file_size("best.ptc") * 3, fs::file_size("tpf0.ptc"));
    EXPECT_LT(fs::file_size("diff.ptc") * 3, fs::file_size("tpf0.ptc"));
}

// An applier of the single-file format finds no "Patch.$$$" and says so;
// a verify against a wrong old file or a changed new one says where.
TEST_F(DiffTest, TheSingleFileReaderRefusesItAndWrongFilesAreNamed)
{
    WriteAll("old", Random(50000, 12));
    WriteAll("new", Rebuilt(Random(50000, 12), 2));
    ASSERT_EQ(Cli("make old new p.ptc --format diff").code, 0);
    EXPECT_FALSE(quorvel::IsPatchArchive("p.ptc"));
    EXPECT_THROW(quorvel::PatchReader("p.ptc"), quorvel::PatchError);
    WriteAll("other", Random(50000, 13));
    const ShellResult wrong = Cli("apply other p.ptc out");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("other is not the file this patch was made for"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists("out"));
    Bytes changed = ReadAll("new");
    changed[100] ^= 1;
    WriteAll("changed", changed);
    const ShellResult differs = Cli("verify old changed p.ptc");
    EXPECT_EQ(differs.code, 1);
    EXPECT_NE((differs.out + differs.err).find("first at byte 100"), std::string::npos) << differs.out << differs.err;
    // In place: the old file is replaced only by the whole new one.
    ASSERT_EQ(Cli("apply old p.ptc old").code, 0);
    EXPECT_EQ(ReadAll("old"), ReadAll("new"));
}

// Patches edited by hand: each refused with its cause and nothing written.
TEST_F(DiffTest, HostileStreamsAreRefusedWithNothingWritten)
{
    WriteAll("old", Random(30000, 14));
    WriteAll("new", Rebuilt(Random(30000, 14), 1));
    ASSERT_EQ(Cli("make old new p.ptc --format diff").code, 0);
    // The stream as the archive stores it, and a way to store an edited one.
    ASSERT_EQ(Shell("python3 -c \"import zipfile; open('stream', 'wb').write(zipfile.ZipFile('p.ptc').read('Patch.qdf'))\"").code, 0);
    const Bytes stream = ReadAll("stream");
    ASSERT_GT(stream.size(), 56u);
    const auto put32 = [](Bytes b, size_t at, uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    Bytes longer = stream;
    longer.push_back(0);
    Bytes empty(stream.begin(), stream.begin() + 32); // a block of no sections at all
    empty.resize(32 + 24);
    struct Case {
        const char* name;
        Bytes edited;
        const char* said;
    } cases[] = {
        {"magic", put32(stream, 0, 0x31464451 ^ 0xff), "does not begin with \"QDF1\""},
        {"version", put32(stream, 4, 0x0109), "of version 9"},
        {"codec", put32(stream, 4, 0x0701), "codec 7"},
        {"block size", put32(stream, 24, 16), "block size 16"},
        {"cut short", Bytes(stream.begin(), stream.begin() + 40), "runs past the end"},
        {"bytes after", longer, "after its last block"},
        {"huge records claim", put32(stream, 32 + 4, 0x7fffffff), "bytes of records, more than"},
        {"huge packed claim", put32(stream, 32, 0x7fffffff), "more than packing ever gives"},
        {"literal claim", put32(stream, 32 + 20, 0x7fffffff), "more than its"},
        {"short block", empty, "holds 0 differences and 0 literal bytes, where it rebuilds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll("edited", c.edited);
        // Stored again with the digests of the real patch: only the stream is hostile.
        StoreWithDigestsOf("p.ptc", c.edited, "h.ptc");
        for (const char* command : {"apply old h.ptc out", "verify old new h.ptc", "info h.ptc"}) {
            const ShellResult r = Cli(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << command << ": " << r.err;
        }
        EXPECT_FALSE(fs::exists("out"));
    }
    // A stream that rebuilds another file than its digests name: refused
    // after the rebuild, before the new file takes its name.
    Bytes other = ReadAll("new");
    other[700] ^= 0x21;
    WriteAll("other", other);
    ASSERT_EQ(Cli("make old other o.ptc --format diff").code, 0);
    StoreWithDigestsOf("o.ptc", stream, "h.ptc");
    const ShellResult rebuilt = Cli("apply old h.ptc out");
    EXPECT_EQ(rebuilt.code, 1);
    EXPECT_NE(rebuilt.err.find("h.ptc is damaged: the file it rebuilds (" + std::to_string(other.size()) +
                               " bytes, XXH3-128 "),
              std::string::npos)
        << rebuilt.err;
    EXPECT_FALSE(fs::exists("out"));
    // A patch of this kind without its digests is no patch.
    ASSERT_EQ(Shell("python3 -c \"import zipfile; z = zipfile.ZipFile('n.ptc', 'w'); "
                    "z.writestr('Patch.qdf', open('stream', 'rb').read()); z.close()\"")
                  .code,
              0);
    const ShellResult bare = Cli("apply old n.ptc out");
    EXPECT_EQ(bare.code, 1);
    EXPECT_NE(bare.err.find("carries the digests of both files, this one none"), std::string::npos) << bare.err;
    EXPECT_FALSE(fs::exists("out"));
}

// What a stream claims costs no more than its real bytes: a deflated member
// is refused, as the format says, and a stored one of many tiny blocks that
// each claim 16 MiB of old bytes (1.5 TiB in all) is summed up from its block
// table, verified only as far as the new file goes, and refused by apply for
// the room it claims, each at once.
TEST_F(DiffTest, WhatAStreamClaimsCostsNoMoreThanItsRealBytes)
{
    constexpr uint64_t kBlock = 16u << 20, kBlocks = 100000;
    const Bytes zeros(kBlock, 0);
    WriteAll("old", zeros);
    Bytes neu = zeros;
    neu[5] = 1;
    WriteAll("new", neu);
    ASSERT_EQ(Cli("make old new p.ptc --format diff").code, 0);
    ASSERT_EQ(Shell("python3 -c \"import zipfile; open('stream', 'wb').write(zipfile.ZipFile('p.ptc').read('Patch.qdf'))\"").code, 0);
    StoreWithDigestsOf("p.ptc", ReadAll("stream"), "deflated.ptc", ZIP_CM_DEFLATE);
    for (const char* command : {"apply old deflated.ptc out", "verify old new deflated.ptc", "info deflated.ptc"}) {
        const ShellResult r = Cli(command);
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_NE(r.err.find("deflated.ptc is damaged: its member Patch.qdf is not stored as it is"), std::string::npos)
            << command << ": " << r.err;
    }

    quorvel::DiffBlockBuilder builder;
    builder.Add(zeros.data(), 0, zeros.data(), kBlock, 0); // all old bytes, differences all zero
    const std::vector<uint8_t> block = quorvel::PackDiffBlock(builder.Finish(), quorvel::DiffCodec::Zstd, 3);
    const quorvel::DiffHeader header{kBlock, kBlock * kBlocks, uint32_t(kBlock)};
    Bytes claim = quorvel::EncodeDiffHeader(header, quorvel::DiffCodec::Zstd);
    for (uint64_t b = 0; b < kBlocks; ++b)
        claim.insert(claim.end(), block.begin(), block.end());
    StoreWithDigestsOf("p.ptc", claim, "claims.ptc", ZIP_CM_STORE, int64_t(kBlock * kBlocks));
    const ShellResult info = Cli("info claims.ptc");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("in 100000 blocks"), std::string::npos) << info.out;
    const ShellResult verify = Cli("verify old new claims.ptc");
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE((verify.out + verify.err).find("differs from what the patch rebuilds, first at byte 5"), std::string::npos)
        << verify.out << verify.err;
    const ShellResult apply = Cli("apply old claims.ptc out");
    EXPECT_EQ(apply.code, 1);
    EXPECT_NE(apply.err.find("Not enough free space"), std::string::npos) << apply.err;
    EXPECT_FALSE(fs::exists("out"));
}

// The single-file stream's apply too says the room a new file takes before
// any work, where the patch carries its size.
TEST_F(DiffTest, ATpf0PatchSaysTheRoomItNeedsBeforeAnyWork)
{
    WriteAll("old", Random(50000, 71, 8));
    WriteAll("new", Random(50000, 72, 8));
    ASSERT_EQ(Cli("make --format tpf0 old new p.ptc").code, 0);
    StoreWithDigestsOf("p.ptc", ReadMember("p.ptc", "Patch.$$$"), "claims.ptc", ZIP_CM_STORE,
                       int64_t(1) << 50, "Patch.$$$");
    const ShellResult apply = Cli("apply old claims.ptc out");
    EXPECT_EQ(apply.code, 1);
    EXPECT_NE(apply.err.find("Not enough free space for out: it takes"), std::string::npos) << apply.err;
    EXPECT_FALSE(fs::exists("out"));
}

// A folder patch takes each member in the smaller kind (so both kinds in
// one patch), and with --format tpf0 only single-file streams.
TEST_F(DiffTest, FolderPatchesMixTheKindsOrKeepToTpf0)
{
    const Bytes program = Random(300000, 16, 40);
    fs::create_directories("old/bin");
    fs::create_directories("new/bin");
    WriteAll("old/bin/program", program);
    WriteAll("new/bin/program", Rebuilt(program, 7));
    Bytes text = Random(60000, 17);
    WriteAll("old/notes", text);
    text.insert(text.begin() + 30000, 10, 'x'); // one insertion: a copy, a literal, a copy
    WriteAll("new/notes", text);
    WriteAll("kinds.py", FromString("import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                    "kind = lambda b: b[:4].decode() if b[:4] in (b'QDF1', b'TPF0') else 'whole'\n"
                                    "print(' '.join(sorted(kind(z.read(n)) for n in z.namelist() "
                                    "if n.startswith('data/'))))\n"));
    ASSERT_EQ(Cli("make old new mixed.ptc").code, 0);
    EXPECT_EQ(Shell("python3 kinds.py mixed.ptc").out, "QDF1 TPF0\n");
    ASSERT_EQ(Cli("make old new tpf0.ptc --format tpf0").code, 0);
    EXPECT_EQ(Shell("python3 kinds.py tpf0.ptc").out, "TPF0 whole\n"); // the rebuilt program defeats TPF0
    // Its patch member is a single-file stream as any applier of that format reads it.
    ASSERT_EQ(Shell("python3 -c \"import zipfile; z = zipfile.ZipFile('tpf0.ptc'); "
                    "[open('member', 'wb').write(z.read(n)) for n in z.namelist() if z.read(n)[:4] == b'TPF0']\"")
                  .code,
              0);
    const ShellResult member = Cli("apply old/notes member notes.out");
    ASSERT_EQ(member.code, 0) << member.err;
    EXPECT_EQ(ReadAll("notes.out"), ReadAll("new/notes"));
    EXPECT_LT(fs::file_size("mixed.ptc"), fs::file_size("tpf0.ptc"));
    for (const char* patch : {"mixed.ptc", "tpf0.ptc"}) {
        SCOPED_TRACE(patch);
        fs::remove_all("out");
        ASSERT_EQ(Cli(std::string("apply old ") + patch + " out").code, 0);
        EXPECT_EQ(ReadAll("out/bin/program"), ReadAll("new/bin/program"));
        EXPECT_EQ(ReadAll("out/notes"), ReadAll("new/notes"));
        EXPECT_EQ(Cli(std::string("verify old new ") + patch).code, 0);
    }
    // Plans carry the kind, and the same archive comes of plan, jobs and join.
    ASSERT_EQ(Cli("plan old new plandir --format tpf0").code, 0);
    ASSERT_EQ(Shell("sh plandir/jobs.txt").code, 0);
    ASSERT_EQ(Cli("join plandir joined.ptc").code, 0);
    EXPECT_EQ(ReadAll("joined.ptc"), ReadAll("tpf0.ptc"));
}

// A pair past 2 GiB (sparse, so that it costs little disk): the diff kind is
// taken without asking, --format tpf0 is refused before any work, a block
// moved from past 2 GiB to the front is a copy, and the file round-trips.
TEST_F(DiffTest, AFilePastTwoGiBRoundTripsAndAFarMoveIsACopy)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "2 GiB files run in the release build";
#endif
    WriteAll("make.py", FromString(R"(import os, random
random.seed(5)
size = (2 << 30) + (64 << 20)
blocks = {0: random.randbytes(1 << 20), 1 << 30: random.randbytes(1 << 20), (2 << 30) + (16 << 20): random.randbytes(1 << 20)}
for name, edits in (('old', {}), ('new', {100 << 20: random.randbytes(4096), 10 << 20: blocks[(2 << 30) + (16 << 20)]})):
    with open(name, 'wb') as f:
        f.truncate(size + (len(edits) * 7 if name == 'new' else 0))
        for at, data in list(blocks.items()) + list(edits.items()):
            f.seek(at)
            f.write(data)
)"));
    ASSERT_EQ(Shell("python3 make.py").code, 0);
    const ShellResult refused = Cli("make old new t.ptc --format tpf0");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("is too large for the single-file format"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists("t.ptc"));
    const ShellResult made = Cli("make old new p.ptc");
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.out.find(": diff kind, "), std::string::npos) << made.out; // said in the kind's own words
    EXPECT_TRUE(quorvel::IsDiffArchive("p.ptc"));
    EXPECT_LT(fs::file_size("p.ptc"), 200000u) << "the moved MiB was not a copy";
    const ShellResult applied = Cli("apply old p.ptc out");
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(Shell("cmp -s out new").code, 0);
    fs::remove("out");
    EXPECT_EQ(Cli("verify old new p.ptc").code, 0);
}

TEST_F(DiffTest, TheLibraryTakesTheKindInMakeOptions)
{
    WriteAll("old", Random(80000, 15, 30));
    WriteAll("new", Rebuilt(Random(80000, 15, 30), 6));
    quorvel::MakeOptions options;
    options.format = quorvel::PatchFormat::Diff;
    quorvel::MakePatch("old", "new", "p.ptc", options);
    EXPECT_TRUE(quorvel::IsDiffArchive("p.ptc"));
    quorvel::ApplyPatch("old", "p.ptc", "out");
    EXPECT_EQ(ReadAll("out"), ReadAll("new"));
    EXPECT_EQ(quorvel::VerifyPatch("old", "new", "p.ptc"), std::nullopt);
    const quorvel::PatchFacts facts = quorvel::ReadPatchFacts("p.ptc");
    EXPECT_TRUE(facts.archive && facts.digests && facts.format == quorvel::PatchFormat::Diff);
    EXPECT_EQ(facts.newSize, int64_t(ReadAll("new").size()));
}

} // namespace

// Work done apart, in a child process: its result and what it writes come
// back, and a poll that throws (a stop) ends it at once, the child reaped.
TEST(RunApartTest, ResultsComeBackAndAStopEndsTheChild)
{
    quorvel::SharedBuffer shared(sizeof(int));
    int status = -2;
    ASSERT_TRUE(quorvel::RunApart([&] {
        *static_cast<int*>(shared.data()) = 42;
        return 7;
    }, [] {}, status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(*static_cast<int*>(shared.data()), 42);

    int polls = 0;
    EXPECT_THROW(quorvel::RunApart([] {
        for (;;)
            ::pause(); // a sort that would never end
        return 0;
    }, [&] {
        if (++polls == 3)
            throw quorvel::PatchError("stopped");
    }, status),
                 quorvel::PatchError);
    EXPECT_EQ(polls, 3);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // no child left, not even a zombie
    EXPECT_EQ(errno, ECHILD);
}

// The LZMA2 sections are packed a piece at a time (so that a stop is taken
// between pieces): their bytes are those of one call over the whole section.
TEST(PackingTest, LzmaSectionsInPiecesAreTheBytesOfOneCall)
{
    Bytes literal = Random(1u << 20, 90, 40);
    const Bytes tail = Random(512u << 10, 91);
    literal.insert(literal.end(), tail.begin(), tail.end());
    quorvel::DiffBlockBuilder builder;
    builder.Add(literal.data(), 0, literal.data(), 0, literal.size()); // all literal bytes
    const std::vector<uint8_t> block = quorvel::PackDiffBlock(builder.Finish(), quorvel::DiffCodec::Xz, 9);
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    options.dict_size = uint32_t(literal.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes once(literal.size() * 2);
    std::size_t n = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, literal.data(), literal.size(), once.data(), &n, once.size()),
              LZMA_OK);
    once.resize(n);
    uint32_t packedLiteral = 0;
    std::memcpy(&packedLiteral, block.data() + 16, 4);
    ASSERT_EQ(packedLiteral, n);
    EXPECT_TRUE(std::equal(once.begin(), once.end(), block.end() - long(n)));
}
