// Paths as UTF-8 text, parted by the system's separators (no standard
// library paths: they would tie the self-applying program to the locale).
#pragma once

#include <string>

namespace quorvel {

// The folder a file lies in ("." for a bare name).
std::string FolderOf(const std::string& path);
// The last name of `path` ("" when it ends in a separator).
std::string FileNameOf(const std::string& path);
// `name` within `folder`; `name` itself when it is absolute.
std::string JoinPath(const std::string& folder, const std::string& name);
// The path with its links resolved as far as they exist: a file not there
// yet by its real folder and its name.
std::string RealPathOrNear(const std::string& path);
// The hidden name beside `path` that a run keeps for itself: "." + its name + `suffix`.
std::string HiddenBeside(const std::string& path, const std::string& suffix);

} // namespace quorvel
