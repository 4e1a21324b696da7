// Signed patches: the trusted comment a maker signs (what the patch is for:
// the old and the new file's name, size and digest) and the check a receiver
// makes before reading a patch any further.
#pragma once

#include <quorvel/advanced.h>

#include <string>
#include <vector>

namespace quorvel {

// The trusted comment for the finished archive `patchFile`, made from the
// files shown as oldName and newName (their names only, never their folders).
std::string TrustedCommentFor(const std::string& patchFile, const std::string& oldName, const std::string& newName);

// CheckedSigner is the advanced header's: where the trusted comment says
// what the patch is for, it must also agree with the digests the patch carries.

} // namespace quorvel
