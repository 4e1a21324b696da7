/*
 * Does the terminal and process work through the Win32 API, holding text as UTF-16 while it deals
 * with the system and handing it to callers as UTF-8. Console answers, arguments and the program's
 * path all pass through the same narrowing step. Prepare should run before a prompt with non-ASCII
 * text, because the prompt's bytes are read in the console's output code page.
 */
#include "terminal.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <io.h>

namespace terminal {

std::wstring Wide(const std::string& text)
{
    // The conversion call treats a length of zero as an error, so empty text returns early.
    if (text.empty())
        return {};
    // The first call only measures, the second fills. With an explicit length no terminating null
    // is counted: the two UTF-8 bytes of "é" give a size of 1.
    std::wstring out(std::size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
    return out;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    std::string out(std::size_t(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                                    nullptr)),
                    '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr, nullptr);
    return out;
}

namespace {

std::string Utf8(const wchar_t* text) { return Narrow(text); }

HANDLE ErrorHandle() { return GetStdHandle(STD_ERROR_HANDLE); }

} // namespace

bool ErrorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(ErrorHandle(), &mode) != 0;
}

int Columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(ErrorHandle(), &info))
        return 80;
    // Both window edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 20 ? width : 80;
}

std::optional<std::string> AskSilently(const std::string& prompt)
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return std::nullopt;
    }
    DWORD saved = 0;
    const bool quiet = GetConsoleMode(in, &saved) != 0;
    if (quiet)
        SetConsoleMode(in, saved & ~DWORD(ENABLE_ECHO_INPUT));
    DWORD written = 0;
    WriteConsoleA(out, prompt.data(), DWORD(prompt.size()), &written, nullptr);
    std::wstring answer;
    wchar_t c = 0;
    DWORD got = 0;
    // Enter arrives as a carriage return and a line feed; the first is dropped and the second ends
    // the answer.
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n')
        if (c != L'\r')
            answer += c;
    if (quiet)
        SetConsoleMode(in, saved);
    WriteConsoleA(out, "\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(out);
    return Utf8(answer.c_str());
}

// An empty value makes _putenv_s remove the variable.
void Forget(const char* variable) { _putenv_s(variable, ""); }

std::vector<std::string> Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Utf8(wide[i]));
    // The array and its strings are one block, freed once after the copies are made.
    LocalFree(wide);
    return out;
}

std::string OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and on, until it fits.
        if (n < path.size()) {
            path.resize(n);
            return Utf8(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

void Prepare() { SetConsoleOutputCP(CP_UTF8); }

} // namespace terminal
