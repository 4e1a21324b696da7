// What the command line asks of the terminal and of the process's start,
// one implementation for each system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace terminal {

// Whether standard error is a terminal (a progress bar is drawn only there).
bool ErrorIsTerminal();
// The terminal's width in columns; 80 when it cannot be said.
int Columns();
// Asks at the terminal for a line without echoing it; nothing when there is no terminal.
std::optional<std::string> AskSilently(const std::string& prompt);
// Removes a variable from the process's environment.
void Forget(const char* variable);
// The program's arguments in UTF-8 (on Windows, as the system holds them, not in the code page).
std::vector<std::string> Arguments(int argc, char** argv);
// The running program's own file.
std::string OwnPath();
// Readies standard output for UTF-8 text and bytes.
void Prepare();

#ifdef _WIN32
// Text between UTF-8 and the system's UTF-16.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
#endif

} // namespace terminal
