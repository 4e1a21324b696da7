#include "base/paths.h"

#include "base/platform.h"

namespace quorvel {

namespace {

// Where the last name of `path` starts.
std::size_t NameStart(const std::string& path)
{
    const std::size_t root = os::RootLength(path);
    std::size_t at = path.size();
    while (at > root && !os::IsSeparator(path[at - 1]))
        --at;
    return at;
}

// The folder part of `path` without its last separators; "" for a bare name.
std::string ParentOf(const std::string& path)
{
    const std::size_t root = os::RootLength(path);
    std::size_t end = NameStart(path);
    while (end > root && os::IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

} // namespace

std::string FolderOf(const std::string& path)
{
    std::string folder = ParentOf(path);
    return folder.empty() ? std::string(".") : folder;
}

std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || os::IsAbsolute(name))
        return name;
    if (os::IsSeparator(folder.back()) || folder.size() == os::RootLength(folder))
        return folder + name;
    return folder + os::Separator() + name;
}

std::string RealPathOrNear(const std::string& path)
{
    if (auto real = os::RealPath(path))
        return *real;
    if (auto folder = os::RealPath(FolderOf(path)))
        return JoinPath(*folder, FileNameOf(path));
    return path;
}

std::string HiddenBeside(const std::string& path, const std::string& suffix)
{
    std::string hidden(1, '.');
    hidden.append(FileNameOf(path)).append(suffix); // appended: g++ 12 warns falsely on "." + ...
    const std::string parent = ParentOf(path);
    return parent.empty() ? hidden : JoinPath(parent, hidden);
}

} // namespace quorvel
