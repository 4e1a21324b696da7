// Signed patches: the trusted comment a maker signs (what the patch is for:
// the old and the new file's name, size and digest) and the check a receiver
// makes before reading a patch any further.
#pragma once

#include <quorvel/types.h>

#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;

// The trusted comment for the finished archive `patchFile`, made from the
// files shown as oldName and newName (their names only, never their folders).
std::string TrustedCommentFor(const std::string& patchFile, const std::string& oldName, const std::string& newName);

// The key ID that signed a patch opened once, checked against the public
// keys in `keyFiles` (empty: none asked, nothing checked), so that the
// signature is checked on the bytes that are then applied. Where the trusted
// comment says what the patch is for, it must also agree with the digests
// or the manifest the patch carries.
std::string CheckSigner(const OpenedFile& patch, const std::vector<std::string>& keyFiles);

} // namespace quorvel
