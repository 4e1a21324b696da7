// The indexed search against the reference scan at the level that matters:
// whole streams, byte for byte, over many pairs and a grid of settings.
#include "search/patchwalk.h"
#include "testutil.h"

#include <random>
#include <sys/mman.h>
#include <unistd.h>

using namespace testutil;

namespace {

Bytes Stream(const Bytes& old, const Bytes& neu, int32_t bufferSize, int32_t speed, quorvel::SearchMethod search)
{
    const int fd = ::memfd_create("stream", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    quorvel::WritePatchStream(fd, old.data(), int32_t(old.size()), neu.data(), int32_t(neu.size()), bufferSize, speed,
                              search, {});
    Bytes out(size_t(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), ssize_t(out.size()));
    ::close(fd);
    return out;
}

struct Pair {
    std::string name;
    Bytes old, neu;
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t count) { return Bytes(b.begin() + from, b.begin() + from + count); }

Bytes Periodic(size_t size, const std::string& period, size_t phase = 0)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(period[(i + phase) % period.size()]);
    return out;
}

// Pairs that do not depend on the buffer size.
std::vector<Pair> FixedPairs()
{
    std::mt19937 rng(11);
    std::vector<Pair> pairs;
    const Bytes random = Random(12000, 1);
    Bytes edited = random;
    for (int e = 0; e < 12; ++e) {
        const size_t at = rng() % edited.size();
        switch (e % 3) {
        case 0: edited.insert(edited.begin() + at, rng() % 200, uint8_t(rng())); break;
        case 1: edited.erase(edited.begin() + at, edited.begin() + std::min(edited.size(), at + rng() % 200)); break;
        default: edited[at] ^= 0x40;
        }
    }
    pairs.push_back({"scattered edits", random, edited});
    pairs.push_back({"unrelated", Random(8000, 2), Random(8000, 3)});
    pairs.push_back({"inserted and shifted regions",
                     random, Cat({Slice(random, 5000, 4000), Random(77, 4), Slice(random, 0, 5000), Slice(random, 9001, 2999)})});
    // Repeated blocks: the lowest copy must win among many equal ones.
    const Bytes block = Random(700, 5);
    const Bytes repeated = Cat({block, Random(30, 6), block, block, Random(5, 7), block});
    pairs.push_back({"repeated blocks", repeated, Cat({block, block, Slice(block, 100, 500), block})});
    pairs.push_back({"runs of one byte", Cat({Bytes(6000, 0), Bytes{1}, Bytes(3000, 0)}),
                     Cat({Bytes(4000, 0), Bytes{2}, Bytes(9000, 0), Bytes{1}})});
    pairs.push_back({"near misses in runs", Cat({Bytes(3000, 'a'), Bytes{'b'}, Bytes(3000, 'a'), Bytes{'c'}}),
                     Cat({Bytes(2999, 'a'), Bytes{'c'}, Bytes(2999, 'a'), Bytes{'b'}})});
    // Zero runs of every length from 1 to 80 between random bytes, as in
    // binaries: windows of one common bucket, most of them near misses, and
    // blocks that the old file's filter holds and does not hold.
    Bytes padded, padding;
    for (int run = 1; run <= 80; ++run) {
        const Bytes noise = Random(size_t(run % 7 + 1), uint32_t(100 + run), 4);
        padded = Cat({padded, Bytes(size_t(run), 0), noise});
        padding = Cat({Bytes(size_t(81 - run), 0), noise, padding});
    }
    pairs.push_back({"zero runs of every length", padded, Cat({padding, Slice(padded, 40, 900)})});
    pairs.push_back({"periodic, shifted phase", Periodic(9000, "abcdefg"), Periodic(9500, "abcdefg", 3)});
    pairs.push_back({"periodic, other period", Periodic(9000, "abcab"), Periodic(7000, "abcabc")});
    pairs.push_back({"low entropy", Random(10000, 8, 2), Cat({Random(3000, 9, 2), Slice(Random(10000, 8, 2), 2000, 6000)})});
    // Tails that fail many times: a match, then bytes found nowhere in the old file.
    pairs.push_back({"failing tail", random, Cat({Slice(random, 100, 3000), Bytes(2500, 0xEE)})});
    pairs.push_back({"empty old", {}, Random(3000, 10)});
    pairs.push_back({"empty new", random, {}});
    return pairs;
}

// Files shorter than, as long as and just longer than the buffer size.
std::vector<Pair> SizedPairs(int32_t bufferSize)
{
    const Bytes base = Random(size_t(bufferSize) * 3 + 50, uint32_t(bufferSize));
    std::vector<Pair> pairs;
    for (const int delta : {-1, 0, 1, 2}) {
        const int64_t n = int64_t(bufferSize) + delta;
        if (n < 0)
            continue;
        const Bytes part = Slice(base, 7, size_t(n));
        pairs.push_back({"new of buffer size " + std::to_string(delta), base, part});
        pairs.push_back({"old of buffer size " + std::to_string(delta), part, Slice(base, 0, base.size() / 2)});
        pairs.push_back({"both of buffer size " + std::to_string(delta), part, part});
    }
    return pairs;
}

// Both roads of the indexed search: the index with its scans, and the index
// with the suffix array that takes over from slow scans.
TEST(DifferentialTest, IndexedSearchWritesTheReferenceStream)
{
    const std::vector<Pair> fixed = FixedPairs();
    for (const int32_t bufferSize : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 256, 257, 300,
                                     511, 1024, 2000}) {
        std::vector<Pair> pairs = SizedPairs(bufferSize);
        pairs.insert(pairs.end(), fixed.begin(), fixed.end());
        for (const int32_t speed : {1, 2, 3, 4, 5, 8, 33, 1000}) {
            for (const Pair& p : pairs) {
                const Bytes reference = Stream(p.old, p.neu, bufferSize, speed, quorvel::SearchMethod::Reference);
                for (const auto search : {quorvel::SearchMethod::Indexed, quorvel::SearchMethod::Suffixes}) {
                    const Bytes indexed = Stream(p.old, p.neu, bufferSize, speed, search);
                    ASSERT_EQ(indexed, reference) << p.name << ", buffer size " << bufferSize << ", scan speed "
                                                  << speed << (search == quorvel::SearchMethod::Suffixes
                                                                   ? ", suffix array" : "");
                }
                ASSERT_EQ(Rebuild(p.old, ParseStream(reference), bufferSize), p.neu) << p.name;
            }
        }
    }
}

} // namespace
