// Signed patches: the trusted comment a maker signs (what the patch is for:
// the old and the new file's name, size and digest) and the check a receiver
// makes before reading a patch any further.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The trusted comment for the finished archive `patchFile`, made from the
// files shown as oldName and newName (their names only, never their folders).
std::string TrustedCommentFor(const std::string& patchFile, const std::string& oldName, const std::string& newName);

// With no keys, nothing is checked and "" returned. Otherwise the signature
// beside patchFile must be by one of the public key files `keyFiles`, match
// the patch, and, where its trusted comment says what the patch is for,
// agree with the digests the patch carries. Returns the signer's key id.
// Throws PatchError naming what is wrong and which key was expected.
std::string CheckedSigner(const std::string& patchFile, const std::vector<std::string>& keyFiles);

} // namespace quorvel
