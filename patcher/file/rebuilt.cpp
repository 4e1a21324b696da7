/*
 * Gathers rebuilt bytes into larger pieces for a sink, and compares rebuilt bytes with a file read
 * in step with them. RebuiltFile counts on arrival but digests on handing over, so its digest is
 * complete only after the final Drain. ComparedFile keeps its own offset and stops reading at the
 * first difference.
 */
#include "file/rebuilt.h"

#include <algorithm>

#include "base/error.h"
#include "base/fileio.h"
#include "base/platform.h"

#include <quorvel/types.h>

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
    // Counted before anything is stored, so a chunk that passes the promised size reaches neither
    // the piece nor the sink. It also keeps piece_ within the capacity reserved for it.
    made_ += size;
    if (made_ > promised_)
        throw PatchError(ErrorKind::Damaged, patch_ + " is damaged: it rebuilds more than the " +
                                                 std::to_string(promised_) + " bytes of " + what_);
    // What is held goes out first, or a large chunk handed on directly would overtake it. With 200
    // KiB held and 100 KiB arriving, the 200 go to the sink and the 100 start a new piece.
    if (piece_.size() + size > kPiece)
        Drain();
    if (size >= kPiece)
        Hand(data, size);
    else
        piece_.insert(piece_.end(), data, data + size);
}

void RebuiltFile::Drain()
{
    // An empty piece is handed on too, so the sink must accept a call with zero bytes.
    Hand(piece_.data(), piece_.size());
    piece_.clear();
}

void RebuiltFile::Hand(const uint8_t* data, std::size_t size)
{
    if (digesting_)
        digest_.Update(data, size);
    sink_(data, size);
}

ComparedFile::ComparedFile(const std::string& path)
    : own_(os::OpenForReading(path, os::kNoBlock)), fd_(own_.get()), path_(path)
{
    // fd_ borrows the descriptor that own_ closes, which relies on own_ being declared before it.
    const auto st = own_.ok() ? os::InfoOf(own_.get()) : std::nullopt;
    if (!st)
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(path)) + ": " + ErrnoText(errno));
    if (!st->file())
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(path)) + ": it is not a regular file");
    size_ = st->size;
}

bool ComparedFile::Add(const uint8_t* data, std::size_t size)
{
    if (first_)
        return false;
    have_.resize(size);
    std::size_t got = 0;
    if (!ReadFull(fd_, have_.data(), size, got))
        throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path_) + ": " + ErrnoText(errno));
    // Only the `got` bytes the file still had are compared. If 100 bytes matched before and this
    // chunk differs at index 7, first_ becomes 107; if the file ends after 20 equal bytes, it
    // becomes 120.
    const auto hit = std::mismatch(data, data + got, have_.data());
    if (hit.first != data + got)
        first_ = at_ + uint64_t(hit.first - data);
    else if (got < size) // the file ends first
        first_ = at_ + got;
    at_ += size;
    return !first_;
}

std::optional<std::string> ComparedFile::Difference(uint64_t fileSize, uint64_t rebuilt) const
{
    // Add never looks past the rebuilt bytes, so a longer file shows only in the sizes. For 1200
    // bytes in the file and 1000 rebuilt, all equal, the difference is at byte 1000, counted from
    // zero.
    if (!first_ && fileSize == rebuilt)
        return std::nullopt;
    const std::string shown = Shown(path_);
    return shown + " differs from what the patch rebuilds, first at byte " +
           std::to_string(first_ ? *first_ : std::min(fileSize, rebuilt)) + " (" + shown + " has " +
           std::to_string(fileSize) + " bytes, the patch rebuilds " + std::to_string(rebuilt) + ")";
}

} // namespace quorvel
