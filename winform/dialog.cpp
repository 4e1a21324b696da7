#include "dialog.h"

#include "lists.h"
#include "making.h"
#include "placing.h"
#include "terminal.h"

#include <quorvel/quorvel.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <iterator>

namespace form {

using terminal::Narrow;
using terminal::Wide;

namespace {

constexpr const wchar_t* kSettings = L"Software\\Quorvel\\Quorvel";

} // namespace

std::string Text(HWND dialog, int control)
{
    // Makes room for the NUL; the size is then cut to what was really copied.
    std::wstring text(std::size_t(GetWindowTextLengthW(GetDlgItem(dialog, control))) + 1, L'\0');
    text.resize(std::size_t(GetDlgItemTextW(dialog, control, text.data(), int(text.size()))));
    return Narrow(text);
}

void Say(HWND dialog, int control, const std::string& text) { SetDlgItemTextW(dialog, control, Wide(text).c_str()); }

bool Checked(HWND dialog, int control) { return IsDlgButtonChecked(dialog, control) == BST_CHECKED; }

void Box(HWND dialog, const std::string& text)
{
    MessageBoxW(dialog, Wide(text).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
}

bool Ask(HWND dialog, const std::string& question)
{
    return MessageBoxW(dialog, Wide(question).c_str(), L"Quorvel", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES;
}

void BrowseFile(HWND dialog, int field, const wchar_t* title)
{
    wchar_t path[32768] = {};
    const std::wstring now = Wide(Text(dialog, field));
    // Copies at most 32767 characters into the zeroed buffer, so a NUL remains at the end however
    // long the field is.
    now.copy(path, std::min(now.size(), std::size(path) - 1));
    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = dialog;
    open.lpstrFile = path;
    open.nMaxFile = DWORD(std::size(path));
    open.lpstrTitle = title;
    open.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (GetOpenFileNameW(&open))
        SetDlgItemTextW(dialog, field, path);
}

void BrowseFolder(HWND dialog, int field, const wchar_t* title)
{
    const std::wstring start = Wide(Text(dialog, field));
    BROWSEINFOW info{};
    info.hwndOwner = dialog;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // The box can take a selection only once it is initialized, hence the callback. TRUE says that
    // data is a path, not an item list; start must live until the box returns.
    info.lpfn = [](HWND box, UINT message, LPARAM, LPARAM data) -> int {
        if (message == BFFM_INITIALIZED)
            SendMessageW(box, BFFM_SETSELECTIONW, TRUE, data);
        return 0;
    };
    info.lParam = LPARAM(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr)
        return;
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path))
        SetDlgItemTextW(dialog, field, path);
    // The item list is the caller's to free, also when it gave no path.
    CoTaskMemFree(chosen);
}

HICON FolderIcon()
{
    // The stock icon, else the shell's own for a folder (where no stock one is given).
    SHSTOCKICONINFO folder{};
    folder.cbSize = sizeof folder;
    if (SUCCEEDED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_ICON | SHGSI_SMALLICON, &folder)) && folder.hIcon)
        return folder.hIcon;
    SHFILEINFOW shown{};
    wchar_t windows[MAX_PATH] = {};
    if (GetWindowsDirectoryW(windows, MAX_PATH) > 0 &&
        SHGetFileInfoW(windows, 0, &shown, sizeof shown, SHGFI_ICON | SHGFI_SMALLICON) != 0)
        return shown.hIcon;
    return nullptr;
}

void RunningDialog::Report(const std::string& stage, const std::string& item, std::size_t done, std::size_t total,
                           double fraction)
{
    // The exception unwinds out of the progress callback to the worker's catch, which lets the
    // thread post its end.
    if (stop)
        throw quorvel::PatchError("stopped");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    {
        // words_ is written here and read on the window's thread. A fraction of 0.375 gives "37% "
        // and posts 375.
        const std::lock_guard<std::mutex> held(wordsLock_);
        words_ = std::to_string(int(fraction * 100)) + "% " +
                 making::ProgressWords(stage, item, done, total, fraction, ms.count());
    }
    PostMessageW(dialog, kProgress, WPARAM(fraction * 1000), 0);
}

void RunningDialog::Progressed(WPARAM perMille, int bar, int line)
{
    // Reports posted before the stop may still be queued and would write over the stopping words.
    if (stop)
        return;
    SendDlgItemMessageW(dialog, bar, PBM_SETPOS, perMille, 0);
    const std::lock_guard<std::mutex> held(wordsLock_);
    Say(dialog, line, words_);
}

void RunningDialog::Stop(int line)
{
    if (!running)
        return;
    stop = true;
    Say(dialog, line, making::StoppingWords());
}

void RunningDialog::Close()
{
    if (!running)
        return (void)EndDialog(dialog, exitCode);
    // Once closing is set, another close asks nothing. The dialog stays for now, as the worker
    // still posts to it and has to be joined.
    if (!closing && Ask(dialog, making::StopAndCloseQuestion())) {
        closing = true;
        stop = true;
    }
}

void Help(HWND dialog)
{
    const std::string program = terminal::OwnPath();
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the manual is then plain
    // README.md.
    const std::string manual = program.substr(0, program.find_last_of("\\/") + 1) + "README.md";
    const std::string about = std::string("Quorvel ") + QUORVEL_VERSION +
                              " makes binary patches, applies and verifies them.\n\nOpen its manual, " + manual + "?";
    if (Ask(dialog, about))
        ShellExecuteW(dialog, L"open", L"notepad.exe", (L"\"" + Wide(manual) + L"\"").c_str(), nullptr, SW_SHOWNORMAL);
}

void ShowInFolder(const std::string& path)
{
    ShellExecuteW(nullptr, L"open", L"explorer.exe", (L"/select,\"" + Wide(FullPath(path)) + L"\"").c_str(), nullptr,
                  SW_SHOWNORMAL);
}

void Anchors::Take(HWND dialog, std::initializer_list<Anchor> anchors)
{
    dialog_ = dialog;
    RECT client{}, frame{};
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &frame);
    client_ = {client.right, client.bottom};
    frame_ = {frame.right - frame.left, frame.bottom - frame.top};
    for (const Anchor& a : anchors)
        for (const int id : a.controls) {
            const HWND control = GetDlgItem(dialog, id);
            RECT base{};
            GetWindowRect(control, &base);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&base), 2);
            anchored_.push_back({control, base, a.follow});
        }
}

void Anchors::Follow() const
{
    RECT client{};
    if (dialog_ == nullptr || !GetClientRect(dialog_, &client))
        return;
    const int dx = std::max(0L, client.right - client_.cx), dy = std::max(0L, client.bottom - client_.cy);
    HDWP moves = BeginDeferWindowPos(int(anchored_.size()));
    for (const Anchored& a : anchored_) {
        RECT r = a.base;
        if (a.follow & kStretchRight)
            r.right += dx;
        else if (a.follow & kMoveRight)
            OffsetRect(&r, dx, 0);
        if (a.follow & kStretchDown)
            r.bottom += dy;
        else if (a.follow & kMoveDown)
            OffsetRect(&r, 0, dy);
        if (moves != nullptr)
            moves = DeferWindowPos(moves, a.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves != nullptr)
        EndDeferWindowPos(moves);
    InvalidateRect(dialog_, nullptr, TRUE);
}

bool Anchors::Resized(UINT message, LPARAM l) const
{
    if (message == WM_SIZE)
        Follow();
    else if (message == WM_GETMINMAXINFO && dialog_ != nullptr)
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {frame_.cx, frame_.cy};
    return message == WM_SIZE || message == WM_GETMINMAXINFO;
}

void FillRecent(HWND dialog, int combo, const wchar_t* name)
{
    const std::vector<std::string> recent = lists::Split(Setting(name));
    if (recent.empty())
        return; // the field keeps what it holds
    SendDlgItemMessageW(dialog, combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& path : recent)
        SendDlgItemMessageW(dialog, combo, CB_ADDSTRING, 0, LPARAM(Wide(path).c_str()));
    SendDlgItemMessageW(dialog, combo, CB_SETCURSEL, 0, 0); // the latest in the field; Down goes on to the next
}

// Kept whole, so that a later start from another folder names the same files.
void RememberRecent(HWND dialog, int combo, const wchar_t* name)
{
    const std::string typed = Text(dialog, combo);
    if (typed.empty())
        return;
    KeepSetting(name, lists::Joined(lists::WithFirst(lists::Split(Setting(name)), typed == "-" ? typed : FullPath(typed))));
    FillRecent(dialog, combo, name);
    Say(dialog, combo, typed); // the field as the user typed it
}

std::string Chosen(HWND dialog, int combo)
{
    const LRESULT at = SendDlgItemMessageW(dialog, combo, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR)
        return Text(dialog, combo);
    std::wstring text(std::size_t(SendDlgItemMessageW(dialog, combo, CB_GETLBTEXTLEN, WPARAM(at), 0)) + 1, L'\0');
    text.resize(std::size_t(SendDlgItemMessageW(dialog, combo, CB_GETLBTEXT, WPARAM(at), LPARAM(text.data()))));
    return Narrow(text);
}

void PlaceBeside(HWND window, HWND beside)
{
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    RECT other{}, frame{};
    if (!GetMonitorInfoW(MonitorFromWindow(beside, MONITOR_DEFAULTTONEAREST), &screen) ||
        !GetWindowRect(beside, &other) || !GetWindowRect(window, &frame))
        return;
    const auto rect = [](const RECT& r) { return placing::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}; };
    const placing::Point at = placing::Beside(rect(screen.rcWork), rect(other), rect(frame));
    SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Setting(const wchar_t* name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::wstring value(32768, L'\0');
    // size counts bytes, going in and coming out, with the stored NUL: a kept "1" comes back as 4
    // bytes, so 2 characters, cut to 1 at the NUL.
    DWORD size = DWORD(value.size() * sizeof(wchar_t)), type = 0;
    const bool read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ;
    RegCloseKey(key);
    if (!read)
        return {};
    value.resize(size / sizeof(wchar_t));
    return Narrow(value.c_str()); // to its first NUL
}

void KeepSetting(const wchar_t* name, const std::string& value)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const std::wstring wide = Wide(value);
    // The byte count of REG_SZ data has to include the NUL.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   DWORD((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::string FullPath(const std::string& path)
{
    const std::wstring wide = Wide(path);
    // The first call gives the size with the NUL, the second the length without it. An empty path
    // gives 0 and is returned as it came.
    std::wstring full(std::size_t(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr)) + 1, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr));
    return full.empty() ? path : Narrow(full);
}

std::optional<int64_t> SizeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return int64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool IsFile(const std::string& path)
{
    const DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path)
{
    const DWORD a = GetFileAttributesW(Wide(path).c_str());
    // A failed query gives a value with all bits set, the directory bit too; without the first
    // test a missing path would pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string LastName(const std::string& path)
{
    std::string name = path;
    // Without this "C:\app\" would give an empty name instead of "app". A bare "C:\" still gives
    // an empty one.
    while (!name.empty() && (name.back() == '\\' || name.back() == '/'))
        name.pop_back();
    const std::size_t at = name.find_last_of("\\/:");
    return at == std::string::npos ? name : name.substr(at + 1);
}

} // namespace form
