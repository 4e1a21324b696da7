// What both Win32 windows ask of a dialog and of the system: its fields'
// text, boxes and questions, the file dialog and the folder chooser, the
// settings kept between starts, and the facts of a file the words need.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace form {

std::string Text(HWND dialog, int control);
void Say(HWND dialog, int control, const std::string& text);
bool Checked(HWND dialog, int control);
// A failure's box, titled as the windows are.
void Box(HWND dialog, const std::string& text);
// A question whose default answer, "No", changes nothing; true for "Yes".
bool Ask(HWND dialog, const std::string& question);

// The file dialog for `field`, starting at its path; a name not there yet may be typed.
void BrowseFile(HWND dialog, int field, const wchar_t* title);
// The folder chooser for `field`, starting at its path.
void BrowseFolder(HWND dialog, int field, const wchar_t* title);
// The system's small folder icon, for the folder buttons.
HICON FolderIcon();

// A value kept between starts (HKCU\Software\Quorvel\Quorvel); "" when none.
std::string Setting(const wchar_t* name);
void KeepSetting(const wchar_t* name, const std::string& value);

std::string FullPath(const std::string& path);
std::optional<int64_t> SizeOf(const std::string& path);
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
// The last name of a path.
std::string LastName(const std::string& path);

} // namespace form
