// A new file's bytes as a rebuild makes them, from either patch kind or a
// folder's member: gathered into pieces of a MiB for the sink (many small
// records would otherwise cost the digest and the writes their speed),
// counted and digested on the way, and refused the moment they pass the
// size the patch promises, not after all it holds was written.
#pragma once

#include "base/digest.h"

#include <cstdint>
#include <functional>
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
    static constexpr std::size_t kPiece = 1 << 20;
    void Hand(const uint8_t* data, std::size_t size);

    uint64_t promised_, made_ = 0;
    std::string patch_, what_;
    bool digesting_;
    Sink sink_;
    std::vector<uint8_t> piece_;
    DigestStream digest_;
};

} // namespace quorvel
