// The block search against a literal reading of its rule, on many inputs.
#include "findblock.h"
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
