// A new file's bytes as a rebuild makes them, from either patch kind or a
// folder's member: gathered into pieces of 256 KiB for the sink (many small
// records would otherwise cost the digest and the writes their speed),
// counted and digested on the way, and refused the moment they pass the
// size the patch promises, not after all it holds was written.
#pragma once

#include "base/digest.h"
#include "base/fileio.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class RebuiltFile {
public:
    using Sink = std::function<void(const uint8_t*, std::size_t)>;
    // More than `promised` bytes throws "PATCH is damaged: it rebuilds more
    // than the N bytes of WHAT". `digest`: whether to take the digest.
    RebuiltFile(uint64_t promised, std::string patch, std::string what, bool digest, Sink sink);

    void Add(const uint8_t* data, std::size_t size);
    // Hands the last piece to the sink; call once all is added.
    void Drain();
    Digest Final() const { return digest_.Final(); }
    uint64_t made() const { return made_; }

private:
    static constexpr std::size_t kPiece = 256 << 10;
    void Hand(const uint8_t* data, std::size_t size);

    uint64_t promised_, made_ = 0;
    std::string patch_, what_;
    bool digesting_;
    Sink sink_;
    std::vector<uint8_t> piece_;
    DigestStream digest_;
};

// Rebuilt bytes against a file read along with them, in order: where they
// first differ, in the words every verify says.
class ComparedFile {
public:
    // `fd`: the file, read from its start; `path`: its name in messages.
    ComparedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Opens the regular file at `path` (refused as input otherwise).
    explicit ComparedFile(const std::string& path);
    uint64_t size() const { return size_; }
    // Compares the next rebuilt bytes; false once a difference is found
    // (what follows need not be compared).
    bool Add(const uint8_t* data, std::size_t size);
    bool Differs() const { return first_.has_value(); }
    // Nothing when the file (of `fileSize` bytes) is exactly the `rebuilt`
    // bytes, else where they first differ.
    std::optional<std::string> Difference(uint64_t fileSize, uint64_t rebuilt) const;

private:
    ScopedFd own_;
    int fd_;
    std::string path_;
    uint64_t size_ = 0, at_ = 0;
    std::optional<uint64_t> first_;
    std::vector<uint8_t> have_;
};

} // namespace quorvel
