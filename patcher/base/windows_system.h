// What the Windows door's units share: the system's errors as errno, text
// between UTF-8 and UTF-16, paths as the system takes them, and handles
// opened with every sharing mode.
#pragma once

#include "base/platform.h"

#include <windows.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quorvel::os::windows {

// Every sharing mode, so that an open file can be renamed or removed, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno that best says what a system error code says.
int ErrnoOf(DWORD error);

// errno from the last system error; the result of the failing call.
template <typename T> T Failed(T result)
{
    errno = ErrnoOf(GetLastError());
    return result;
}

std::wstring Wide(const std::string& text);
std::string Narrow(const wchar_t* text, std::size_t size);
// A path as the system takes it: both slashes become backslashes, and an
// absolute one past the old limit of 260 characters gets the \\?\ form.
std::wstring SystemPath(const std::string& path);
// The path an open handle stands for, in the engine's form.
std::optional<std::string> PathOf(HANDLE h);
// A handle on `path` (a folder too), `flags` as the door's opens take them.
HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, unsigned flags, DWORD extra = 0);

// What `ask` says of the file at `path`, opened for no access at all.
template <typename Ask> auto AskOf(const std::string& path, DWORD extra, Ask ask) -> decltype(ask(HANDLE()))
{
    HANDLE h = OpenHandle(path, 0, OPEN_EXISTING, 0, extra);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto said = ask(h);
    CloseHandle(h);
    return said;
}

} // namespace quorvel::os::windows
