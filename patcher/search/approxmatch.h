// The search of the diff kind: finds, for each stretch of the new file, a
// run of the old file that matches it closely (not only exactly), and
// describes the stretch as that run plus a difference and the literal bytes
// between such runs. Two indexes of the old file serve it: a suffix array
// (the longest exact match anywhere, for the smallest patches) and a sampled
// hash table (a match of 16 bytes or more anywhere, at a fraction of the
// cost in time and memory).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

struct OldMatch {
    uint64_t pos = 0, length = 0;
};

// An index of the old file that finds where a stretch of new bytes begins
// in it. Safe to use from several threads at once.
class OldIndex {
public:
    virtual ~OldIndex() = default;
    // A long exact match of p[0..n) in the old file (length 0 when none).
    virtual OldMatch Find(const uint8_t* p, uint64_t n) const = 0;
};

// Suffix array (libdivsufsort) with a table of the first two bytes' ranges:
// 4 bytes per old byte (past 2 GiB the hash index). Throws std::bad_alloc.
// `poll` is called often while a large old file is sorted, and may throw to
// stop the sort at once (see RunApart).
std::unique_ptr<OldIndex> SuffixIndexOf(const uint8_t* old, uint64_t size, const std::function<void()>& poll = {});
// Every `step`-th position of the old file by the hash of its next 16
// bytes: about 8 / step bytes per old byte. `poll` hears the share of the
// table built as it is built, and may throw to stop.
std::unique_ptr<OldIndex> HashIndexOf(const uint8_t* old, uint64_t size, unsigned step,
                                      const std::function<void(double)>& poll = {});

// A stretch of the new file: `add` bytes like the old ones at `oldAt`, then
// `copy` literal bytes.
struct DiffRun {
    uint64_t newAt = 0, oldAt = 0, add = 0, copy = 0;
};

// Describes new[from, to) against the old file as runs, in order, starting
// from the guess that new byte i is like old byte i + `offset`. Returns the
// offset it ends with, the guess for what follows. With `stop` set (checked
// before each search of the index) it ends early, its runs then of no use;
// `scanned`, when given, grows by the new bytes walked as the walk goes.
int64_t ScanRange(const uint8_t* old, uint64_t oldSize, const uint8_t* neu, uint64_t from, uint64_t to,
                  int64_t offset, const OldIndex& index, std::vector<DiffRun>& out,
                  const std::atomic<bool>* stop = nullptr, std::atomic<uint64_t>* scanned = nullptr);

} // namespace quorvel
