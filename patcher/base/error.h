// The engine's error texts; the one exception type, PatchError, is the public
// header's, so that callers of the library catch what the engine throws.
#pragma once

#include <quorvel/types.h>

#include <string>

namespace quorvel {

// The system's own texts.
inline constexpr const char* kCannotOpenFile = "Cannot open file %s";
inline constexpr const char* kCannotCreateFile = "Cannot create file %s";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kOutOfMemoryLoading = "Out of memory while expanding memory stream";

// Puts text in place of the one %s of a message.
std::string FormatMessage(const char* message, const std::string& text);

// Shown (a path as messages show it: control characters escaped as \n, \t,
// \xNN) is the advanced header's.

// The text of errno, for the cause after a message.
std::string ErrnoText(int error);

} // namespace quorvel
