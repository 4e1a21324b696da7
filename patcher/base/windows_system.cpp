/*
 * Turns UTF-8 paths into the UTF-16 form the system takes, opens handles on them and reads a
 * handle's path back as UTF-8. Failing system calls leave their reason in errno, mapped from the
 * last system error, so callers need not know Windows codes.
 */
#include "base/windows_system.h"

namespace quorvel::os::windows {

// Several codes share one errno, so the mapping cannot be reversed; a code not listed, 0 included,
// gives EIO.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    default:
        return EIO;
    }
}

std::wstring Wide(const std::string& text)
{
    // The conversion call fails on a length of 0, so empty text returns early.
    if (text.empty())
        return {};
    // The first call only counts. Given an explicit length, it counts no terminator: the two bytes
    // of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* text, std::size_t size)
{
    if (size == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(size), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring SystemPath(const std::string& path)
{
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    // With MAX_PATH at 260, paths under 248 units pass through, relative ones included, as do
    // those already prefixed.
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(got);
    // A share such as \\server\dir becomes \\?\UNC\server\dir.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::optional<std::string> PathOf(HANDLE h)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    // A result that does not fit returns the size needed instead of the length written.
    if (n >= path.size()) {
        path.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0)
        return Failed(std::optional<std::string>());
    path.resize(n);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() < MAX_PATH)
        path = path.substr(4);
    return Narrow(path.data(), path.size());
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, unsigned flags, DWORD extra)
{
    DWORD how = FILE_FLAG_BACKUP_SEMANTICS | extra; // folders open too
    if (flags & kNoFollow)
        how |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(SystemPath(path).c_str(), access, kShareAll, nullptr, disposition, how, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Failed(h);
    // Attributes are read from the open handle, so they describe the very file returned. Any
    // reparse point counts as a link here, and ELOOP wins when both tests fail.
    if (flags & (kNoFollow | kFolderOnly)) {
        BY_HANDLE_FILE_INFORMATION file;
        if (!GetFileInformationByHandle(h, &file)) {
            CloseHandle(h);
            return Failed(INVALID_HANDLE_VALUE);
        }
        const bool link = (flags & kNoFollow) && (file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        const bool notFolder = (flags & kFolderOnly) && !(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (link || notFolder) {
            CloseHandle(h);
            errno = link ? ELOOP : ENOTDIR;
            return INVALID_HANDLE_VALUE;
        }
    }
    return h;
}

} // namespace quorvel::os::windows
