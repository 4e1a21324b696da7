// What the windows keep and search in lists of text, naming no toolkit: a
// path field's recent paths, and the find of the contents window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lists {

// How many paths a field's recent list keeps.
constexpr std::size_t kRecentKept = 8;

// `recent` with `path` first: taken out where it stood, the oldest dropped
// past kRecentKept; an empty path changes nothing.
std::vector<std::string> WithFirst(std::vector<std::string> recent, const std::string& path);

// The recent list as kept in one setting (a line per path; no path holds a
// line break) and back.
std::string Joined(const std::vector<std::string>& recent);
std::vector<std::string> Split(const std::string& kept);

// Where `wanted` next occurs in `text` at or after `from`, from the top
// again past the end, letters matched in either case (A to Z); nothing when
// it is nowhere or empty. For text of any character width.
template <typename Text>
std::optional<std::size_t> FindWrapping(const Text& text, const Text& wanted, std::size_t from)
{
    if (wanted.empty() || wanted.size() > text.size())
        return std::nullopt;
    const auto fold = [](auto c) { return c >= 'A' && c <= 'Z' ? decltype(c)(c - 'A' + 'a') : c; };
    const auto same = [&](auto a, auto b) { return fold(a) == fold(b); };
    const auto at = [&](std::size_t start) -> std::optional<std::size_t> {
        const auto hit = std::search(text.begin() + std::ptrdiff_t(std::min(start, text.size())), text.end(),
                                     wanted.begin(), wanted.end(), same);
        if (hit == text.end())
            return std::nullopt;
        return std::size_t(hit - text.begin());
    };
    if (const auto found = at(from))
        return found;
    return at(0);
}

} // namespace lists
