/*
 * Fills the first %s of a message; a message without one comes back unchanged.
 */
#include "patcher_error.h"

namespace quorvel {

std::string FormatMessage(const char* message, const std::string& text)
{
    std::string result(message);
    const auto at = result.find("%s");
    if (at != std::string::npos)
        result.replace(at, 2, text);
    return result;
}

} // namespace quorvel
