// The block search against a literal reading of its rule, on many inputs.
#include "search/findblock.h"
#include "testutil.h"

#include <random>

using testutil::Bytes;
using testutil::FromString;

namespace {

// The search exactly as described: every candidate in order, byte by byte.
int32_t NaiveFindBlock(const Bytes& old, const Bytes& neu, int32_t minimum, int32_t& length)
{
    const int32_t oldSize = static_cast<int32_t>(old.size()), available = static_cast<int32_t>(neu.size());
    if (minimum >= oldSize)
        return -1;
    for (int32_t i = 0; i <= oldSize - minimum - 1; ++i) {
        int32_t j = 0;
        while (j < available && i + j < oldSize && old[i + j] == neu[j])
            ++j;
        if (j >= minimum) {
            length = j;
            return i;
        }
    }
    return -1;
}

int32_t Find(const Bytes& old, const Bytes& neu, int32_t minimum, int32_t& length)
{
    return quorvel::FindBlock(old.data(), static_cast<int32_t>(old.size()), neu.data(),
                              static_cast<int32_t>(neu.size()), minimum, length);
}

TEST(FindBlockTest, FirstFitAtTheLowestOffsetEvenWhenALaterOneIsLonger)
{
    const Bytes old = FromString("abcdXabcdefghY");
    int32_t length = 0;
    EXPECT_EQ(Find(old, FromString("abcdefgh"), 3, length), 0);
    EXPECT_EQ(length, 4);
}

TEST(FindBlockTest, TheLastOffsetIsNeverTried)
{
    // "xyz" matches only at oldSize - minimum, which is not a candidate.
    const Bytes old = FromString("abcxyz");
    int32_t length = 0;
    EXPECT_EQ(Find(old, FromString("xyz"), 3, length), -1);
    EXPECT_EQ(Find(old, FromString("cxyz"), 3, length), 2);
    EXPECT_EQ(length, 4);
    // No candidate at all when the minimum reaches the old size.
    EXPECT_EQ(Find(old, FromString("abcxyz"), 6, length), -1);
}

TEST(FindBlockTest, MatchExtendsToTheEndOfEitherFile)
{
    int32_t length = 0;
    EXPECT_EQ(Find(FromString("0123456789"), FromString("0123456789ab"), 4, length), 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(Find(FromString("0123456789"), FromString("012345"), 4, length), 0);
    EXPECT_EQ(length, 6);
}

TEST(FindBlockTest, AgreesWithTheLiteralRuleOnRandomInputs)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 4000; ++round) {
        // Small alphabets make partial and repeated matches common.
        const int alphabet = 1 + static_cast<int>(rng() % 4);
        Bytes old(rng() % 60), neu(1 + rng() % 40);
        for (auto& b : old)
            b = static_cast<uint8_t>(rng() % alphabet);
        for (auto& b : neu)
            b = static_cast<uint8_t>(rng() % alphabet);
        if (!old.empty() && rng() % 2) {
            const size_t at = rng() % old.size();
            for (size_t i = 0; i < neu.size() && at + i < old.size(); ++i)
                neu[i] = old[at + i];
        }
        const int32_t minimum = 1 + static_cast<int32_t>(rng() % (neu.size() + 1));
        int32_t expectedLength = -7, length = -7;
        const int32_t expected = NaiveFindBlock(old, neu, minimum, expectedLength);
        ASSERT_EQ(Find(old, neu, minimum, length), expected) << "round " << round;
        if (expected >= 0) {
            ASSERT_EQ(length, expectedLength) << "round " << round;
        }
    }
}

} // namespace

// ---- the fast search answers exactly what the plain one does

#include "search/blockindex.h"

namespace {

void ExpectSameAnswers(const Bytes& old, const Bytes& neu, int32_t bufferSize, std::mt19937& rng, int queries)
{
    const quorvel::BlockIndex index(old.data(), static_cast<int32_t>(old.size()), bufferSize);
    for (int q = 0; q < queries; ++q) {
        const size_t pos = neu.empty() ? 0 : rng() % neu.size();
        const int32_t available = static_cast<int32_t>(neu.size() - pos);
        // Mostly the buffer size, sometimes the shorter minimums of the file's end.
        const int32_t minimum = rng() % 4 ? bufferSize : 1 + static_cast<int32_t>(rng() % (bufferSize + 40));
        int32_t plainLength = -7, fastLength = -7;
        const int32_t plain = quorvel::FindBlock(old.data(), static_cast<int32_t>(old.size()), neu.data() + pos,
                                                 available, minimum, plainLength);
        const int32_t fast = index.Find(neu.data() + pos, available, minimum, fastLength);
        ASSERT_EQ(fast, plain) << "pos " << pos << " minimum " << minimum << " buffer " << bufferSize;
        if (plain >= 0) {
            ASSERT_EQ(fastLength, plainLength) << "pos " << pos;
        }
    }
}

TEST(BlockIndexTest, SameAnswersAsThePlainSearch)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        const int alphabet = round % 4 == 0 ? 2 : round % 4 == 1 ? 4 : 256;
        Bytes old(1000 + rng() % 40000);
        for (auto& b : old)
            b = static_cast<uint8_t>(rng() % alphabet);
        // The new file: pieces of the old one, some repeated, with noise between.
        Bytes neu;
        while (neu.size() < old.size()) {
            const size_t at = rng() % old.size(), len = rng() % 3000;
            neu.insert(neu.end(), old.begin() + at, old.begin() + std::min(old.size(), at + len));
            for (int i = static_cast<int>(rng() % 20); i > 0; --i)
                neu.push_back(static_cast<uint8_t>(rng() % alphabet));
        }
        const int32_t bufferSize = 6 + static_cast<int32_t>(rng() % 600);
        ExpectSameAnswers(old, neu, bufferSize, rng, 300);
    }
}

TEST(BlockIndexTest, RepetitiveDataAndNearMissesStayExact)
{
    std::mt19937 rng(7);
    // All zeros, and near misses that differ only in their last byte.
    Bytes old(50000, 0);
    old[30000] = 1;
    Bytes neu(4000, 0);
    neu[1023] = 1;
    neu.back() = 2;
    ExpectSameAnswers(old, neu, 1024, rng, 200);
    // A repeated period with a block that matches only at the old file's end.
    Bytes periodic;
    for (int i = 0; i < 60000; ++i)
        periodic.push_back(static_cast<uint8_t>("abcab"[i % 5]));
    Bytes tail(periodic.end() - 2000, periodic.end());
    tail.push_back('z');
    periodic.insert(periodic.end(), tail.begin(), tail.end());
    ExpectSameAnswers(periodic, tail, 256, rng, 200);
}

} // namespace

namespace {

TEST(BlockIndexTest, MatchesOfExactlyTheMinimumAtEveryAlignment)
{
    std::mt19937 rng(5);
    Bytes old(30000);
    for (auto& b : old)
        b = static_cast<uint8_t>(rng());
    for (const int32_t minimum : {8, 9, 16, 17, 32, 47, 64, 100, 287, 288, 300, 1024}) {
        const quorvel::BlockIndex index(old.data(), static_cast<int32_t>(old.size()), minimum);
        for (size_t at = 0; at < 700; ++at) {
            // The new bytes agree with the old file for exactly `minimum` bytes.
            Bytes neu(old.begin() + at, old.begin() + at + minimum);
            neu.push_back(static_cast<uint8_t>(old[at + minimum] ^ 0xFF));
            int32_t length = 0;
            ASSERT_EQ(index.Find(neu.data(), static_cast<int32_t>(neu.size()), minimum, length), int32_t(at))
                << "minimum " << minimum;
            ASSERT_EQ(length, minimum);
        }
    }
}

} // namespace
