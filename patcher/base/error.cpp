/*
 * Builds message text: fills a template, makes control characters in paths visible and words errno
 * values.
 */
#include "base/error.h"

#include <cstring>

namespace quorvel {

std::string FormatMessage(const char* message, const std::string& text)
{
    std::string result(message);
    // Only the first "%s" is filled; without one, text is dropped.
    const auto at = result.find("%s");
    if (at != std::string::npos)
        result.replace(at, 2, text);
    return result;
}

std::string Shown(const std::string& path)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // Unsigned, so that UTF-8 bytes above 0x7F do not count as below 0x20 and pass unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
        else
            out += ch;
    }
    return out;
}

std::string ErrnoText(int error) { return std::strerror(error); }

} // namespace quorvel
