// The stream writer's encodings and the checksum, byte for byte.
#include "stream/filerwriter.h"
#include "base/error.h"
#include "stream/streamchecksum.h"
#include "testutil.h"

#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace testutil;
using quorvel::FilerWriter;

namespace {

// Runs `put` on a writer over a file and returns what reached the file.
Bytes Written(const std::function<void(FilerWriter&)>& put)
{
    // mkstemp overwrites the X's with the name it picked, so this must be a writable array, and it
    // holds the path for ReadAll and unlink afterwards.
    char name[] = "/tmp/quorvel-writer-XXXXXX";
    const int fd = ::mkstemp(name);
    {
        // The inner scope ends the writer while the descriptor is still open. Most callers never
        // call Flush, so their bytes reach the file only through this destruction, which must come
        // before the close and the read.
        FilerWriter writer(fd);
        put(writer);
    }
    ::close(fd);
    Bytes out = ReadAll(name);
    ::unlink(name);
    return out;
}

struct IntegerCase {
    int32_t value;
    // Hex text of the whole encoding, its leading code byte included.
    const char* bytes;
};

class IntegerForms : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerForms, ShortestFormHoldsTheValue)
{
    const auto& c = GetParam();
    EXPECT_EQ(Written([&](FilerWriter& w) { w.PutInteger(c.value); }), Hex(c.bytes)) << c.value;
}

// Code 02 is followed by one signed byte, 03 by two bytes and 04 by four, lowest byte first. The
// cases sit on both sides of each signed limit: 200 is C8, which as a signed byte would mean -56,
// so it needs 03 C8 00, while -129 is FF7F and is written 03 7F FF.
INSTANTIATE_TEST_SUITE_P(Borders, IntegerForms,
                         ::testing::Values(IntegerCase{0, "02 00"}, IntegerCase{100, "02 64"},
                                           IntegerCase{127, "02 7F"}, IntegerCase{-1, "02 FF"},
                                           IntegerCase{-128, "02 80"}, IntegerCase{128, "03 80 00"},
                                           IntegerCase{-129, "03 7F FF"}, IntegerCase{200, "03 C8 00"},
                                           IntegerCase{32767, "03 FF 7F"}, IntegerCase{-32768, "03 00 80"},
                                           IntegerCase{32768, "04 00 80 00 00"},
                                           IntegerCase{-32769, "04 FF 7F FF FF"},
                                           IntegerCase{INT32_MAX, "04 FF FF FF 7F"},
                                           IntegerCase{INT32_MIN, "04 00 00 00 80"}));

struct IdentCase {
    std::string text;
    const char* bytes;
};

class Identifiers : public ::testing::TestWithParam<IdentCase> {};

TEST_P(Identifiers, ReservedWordsAreLoneCodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(Written([&](FilerWriter& w) { w.PutIdent(c.text); }), Hex(c.bytes)) << c.text;
}

// An ordinary word is 07, a length byte and its characters; a reserved word is one code with
// neither length nor text. The byte C9 is 49, the letter I, with its high bit set, so a fold that
// dropped that bit would wrongly take the word for nil.
INSTANTIATE_TEST_SUITE_P(
    Words, Identifiers,
    ::testing::Values(IdentCase{"N", "07 01 4E"}, IdentCase{"O", "07 01 4F"}, IdentCase{"E", "07 01 45"},
                      IdentCase{"False", "08"}, IdentCase{"FALSE", "08"}, IdentCase{"true", "09"},
                      IdentCase{"Null", "00"}, IdentCase{"nULL", "00"}, IdentCase{"nil", "0D"},
                      IdentCase{"NIL", "0D"}, IdentCase{"nIl", "0D"},
                      // Only ASCII letters fold; other bytes must match, and length must match.
                      IdentCase{"ni", "07 02 6E 69"}, IdentCase{"nils", "07 04 6E 69 6C 73"},
                      IdentCase{"n\xC9l", "07 03 6E C9 6C"}, IdentCase{"", "07 00"}));

TEST(FilerWriterTest, LongIdentifierKeepsFirst255Characters)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    const Bytes out = Written([&](FilerWriter& w) { w.PutIdent(text); });
    // One code byte, one length byte and 255 characters. This is an ASSERT because the lines below
    // index into the result.
    ASSERT_EQ(out.size(), 257u);
    EXPECT_EQ(out[0], 0x07);
    EXPECT_EQ(out[1], 0xFF);
    // The cut must be at the end: the last 255 characters would start at index 45, with 't'
    // instead of 'a'.
    EXPECT_EQ(std::string(out.begin() + 2, out.end()), text.substr(0, 255));
}

TEST(FilerWriterTest, LiteralBytesCrossBufferBoundariesUnchanged)
{
    // One below, at and one above 1024, then 64 times it. The identifier and the count come first,
    // so the data starts at offset 6, or 8 for 65536, and not on a round boundary.
    for (const int32_t count : {1023, 1024, 1025, 65536}) {
        Bytes data(static_cast<size_t>(count));
        // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, 256
        // gives 1 and 1024 gives 4, so a lost, doubled or swapped block shows up.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const Bytes out = Written([&](FilerWriter& w) {
            w.PutIdent("N");
            w.PutInteger(count);
            w.PutBytes(data.data(), data.size());
            // A zero length must add nothing; the expected bytes have no entry for it.
            w.PutBytes(data.data(), 0);
            w.PutIdent("E");
        });
        Bytes expected = Hex("07 01 4E");
        // The count's encoding comes from the writer itself, so the loop checks order and
        // completeness; the fixed bytes after it pin the form for 1024 and 65536.
        const Bytes countBytes = Written([&](FilerWriter& w) { w.PutInteger(count); });
        expected.insert(expected.end(), countBytes.begin(), countBytes.end());
        expected.insert(expected.end(), data.begin(), data.end());
        const Bytes end = Hex("07 01 45");
        expected.insert(expected.end(), end.begin(), end.end());
        EXPECT_EQ(out, expected) << count;
    }
    EXPECT_EQ(Written([](FilerWriter& w) { w.PutInteger(1024); }), Hex("03 00 04"));
    EXPECT_EQ(Written([](FilerWriter& w) { w.PutInteger(65536); }), Hex("04 00 00 01 00"));
}

TEST(FilerWriterTest, WholeStreamExampleIsThirtyBytes)
{
    const Bytes old = FromString("0123456789");
    const Bytes out = Written([&](FilerWriter& w) {
        w.PutSignature();
        w.PutInteger(static_cast<int32_t>(old.size()));
        w.PutInteger(quorvel::StreamChecksum(old.data(), old.size()));
        w.PutIdent("N");
        w.PutInteger(4);
        w.PutBytes("WXYZ", 4);
        w.PutIdent("O");
        // A copy record gives the offset in the old data, then the length: seven bytes from offset
        // 2, "2345678".
        w.PutInteger(2);
        w.PutInteger(7);
        w.PutIdent("E");
        w.Flush();
    });
    EXPECT_EQ(out, Hex("54 50 46 30 02 0A 04 9C 9F 9E A1 07 01 4E 02 04 57 58 59 5A "
                       "07 01 4F 02 02 02 07 07 01 45"));
}

TEST(FilerWriterTest, FlushWritesEachByteOnceAndDestructionAddsNothing)
{
    const Bytes out = Written([](FilerWriter& w) {
        w.PutIdent("E");
        w.Flush();
        w.Flush();
    });
    // A Flush that left its bytes in the buffer would repeat this group, once for the second call
    // or again at destruction.
    EXPECT_EQ(out, Hex("07 01 45"));
}

TEST(FilerWriterTest, FullDiskIsStreamWriteError)
{
    // This device opens normally but fails every write with ENOSPC, so the error can only appear
    // when the buffer is written out.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        FilerWriter w(fd);
        w.PutBytes("abc", 3); // still buffered
        try {
            w.Flush();
            // Reached only if Flush returns normally; without it a silent loss of the three bytes
            // would pass.
            ADD_FAILURE() << "no error";
        } catch (const quorvel::PatchError& e) {
            EXPECT_STREQ(e.what(), "Stream write error: No space left on device");
        }
        // Destruction with bytes pending on a full disk must not throw either.
        w.PutBytes("abc", 3);
    }
    ::close(fd);
}

struct ChecksumCase {
    const char* file;
    int32_t checksum;
    const char* header;
};

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, WorkedExample)
{
    const auto& c = GetParam();
    const Bytes data = Hex(c.file);
    const int32_t sum = quorvel::StreamChecksum(data.data(), data.size());
    EXPECT_EQ(sum, c.checksum) << c.file;
    EXPECT_EQ(Written([&](FilerWriter& w) { w.PutInteger(sum); }), Hex(c.header)) << c.file;
}

// The sums fit a wrapping 32-bit addition of four-byte words, lowest byte first, plus a final
// partial word whose missing bytes keep the previous word's values, or zero at the start. For
// seven bytes that is 61 62 63 64 plus 65 66 67 64, giving C6 C8 CA C8. With a length divisible by
// four the last word counts twice, so FF FF FF FF, which is -1, gives -2.
INSTANTIATE_TEST_SUITE_P(
    Examples, Checksum,
    ::testing::Values(ChecksumCase{"", 0, "02 00"}, ChecksumCase{"05", 5, "02 05"},
                      ChecksumCase{"80", 128, "03 80 00"},
                      ChecksumCase{"61 62 63", 6513249, "04 61 62 63 00"},
                      ChecksumCase{"61 62 63 64", -926497598, "04 C2 C4 C6 C8"},
                      ChecksumCase{"61 62 63 64 65 66 67", -926234426, "04 C6 C8 CA C8"},
                      ChecksumCase{"61 62 63 64 65 66 67 68", 892481323, "04 2B 2F 32 35"},
                      ChecksumCase{"FF FF FF FF", -2, "02 FE"},
                      ChecksumCase{"30 31 32 33 34 35 36 37 38 39", -1583439972, "04 9C 9F 9E A1"},
                      // A small negative sum takes the one-byte form; a sum of 200 the two-byte form.
                      ChecksumCase{"C0 FF FF FF", -128, "02 80"}, ChecksumCase{"64 00 00 00", 200, "03 C8 00"}));

} // namespace
