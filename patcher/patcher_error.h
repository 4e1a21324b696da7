// The one exception type of the engine: carries the text the user is shown.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

class PatchError : public std::runtime_error {
public:
    explicit PatchError(const std::string& message) : std::runtime_error(message) {}
};

// The system's own texts.
inline constexpr const char* kCannotOpenFile = "Cannot open file %s";
inline constexpr const char* kCannotCreateFile = "Cannot create file %s";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kOutOfMemoryLoading = "Out of memory while expanding memory stream";

// Puts text in place of the one %s of a message.
std::string FormatMessage(const char* message, const std::string& text);

} // namespace quorvel
