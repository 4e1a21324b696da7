#include "file/rebuilt.h"

#include <algorithm>

#include "base/error.h"

namespace quorvel {

RebuiltFile::RebuiltFile(uint64_t promised, std::string patch, std::string what, bool digest, Sink sink)
    : promised_(promised), patch_(std::move(patch)), what_(std::move(what)), digesting_(digest), sink_(std::move(sink))
{
    // No more than the file needs: a tree of many small files would map and
    // unmap a MiB for each, and every unmap stops all the other threads.
    piece_.reserve(std::size_t(std::min<uint64_t>(kPiece, promised)));
}

void RebuiltFile::Add(const uint8_t* data, std::size_t size)
{
    made_ += size;
    if (made_ > promised_)
        throw PatchError(ErrorKind::Damaged, patch_ + " is damaged: it rebuilds more than the " +
                                                 std::to_string(promised_) + " bytes of " + what_);
    if (piece_.size() + size > kPiece)
        Drain();
    if (size >= kPiece)
        Hand(data, size);
    else
        piece_.insert(piece_.end(), data, data + size);
}

void RebuiltFile::Drain()
{
    Hand(piece_.data(), piece_.size());
    piece_.clear();
}

void RebuiltFile::Hand(const uint8_t* data, std::size_t size)
{
    if (digesting_)
        digest_.Update(data, size);
    sink_(data, size);
}

} // namespace quorvel
