#include "lists.h"

namespace lists {

std::vector<std::string> WithFirst(std::vector<std::string> recent, const std::string& path)
{
    if (path.empty())
        return recent;
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    recent.insert(recent.begin(), path);
    if (recent.size() > kRecentKept)
        recent.resize(kRecentKept);
    return recent;
}

std::string Joined(const std::vector<std::string>& recent)
{
    std::string kept;
    for (const std::string& path : recent)
        kept += (kept.empty() ? "" : "\n") + path;
    return kept;
}

std::vector<std::string> Split(const std::string& kept)
{
    std::vector<std::string> recent;
    for (std::size_t at = 0; at < kept.size();) {
        const std::size_t end = std::min(kept.find('\n', at), kept.size());
        if (end > at)
            recent.push_back(kept.substr(at, end - at));
        at = end + 1;
    }
    return recent;
}

} // namespace lists
