// Windows: the main window, its form in mainwindow.rc and its words in
// windowlogic's making.h (shared with the Qt window). A run goes on a thread
// of its own, which posts its progress and its end to the window; "stop"
// ends it at its next report, and nothing is written.
#include "making.h"
#include "resource.h"
#include "terminal.h"

#include <quorvel/advanced.h>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using terminal::Narrow;
using terminal::Wide;

constexpr UINT kProgress = WM_APP + 1, kEnded = WM_APP + 2;
constexpr const wchar_t* kSettings = L"Software\\Quorvel\\Quorvel";

// The applier a self-applying patch starts with: beside this program, else where the build put it.
std::string Applier(const std::string& program)
{
    std::vector<std::string> places{program.substr(0, program.find_last_of("\\/") + 1) + "quorvel-applier.exe"};
    for (const char* place : {QUORVEL_WINDOWS_APPLIERS})
        places.push_back(place);
    return quorvel::FindApplier("windows", places);
}

std::string FullPath(const std::string& path)
{
    const std::wstring wide = Wide(path);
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

std::string LastName(const std::string& path)
{
    std::string name = path;
    while (!name.empty() && (name.back() == '\\' || name.back() == '/'))
        name.pop_back();
    const std::size_t at = name.find_last_of("\\/:");
    return at == std::string::npos ? name : name.substr(at + 1);
}

// What a run hands back to the window.
struct Ending {
    bool written = false, stopped = false, diff = false;
    std::string failure, message; // an exception's words; the archive step's
};

struct Window {
    HWND dialog = nullptr;
    std::string program;
    std::thread worker;
    std::atomic<bool> stop{false};
    bool running = false, closing = false;
    making::Run run = making::Run::Make;
    std::string target, applier;
    bool targetStood = false;
    std::chrono::steady_clock::time_point started;
    Ending ending;
    std::mutex wordsLock;
    std::string words; // the bar's, from the run's thread
    int exitCode = 0;

    std::string Text(int control) const
    {
        std::wstring text(std::size_t(GetWindowTextLengthW(GetDlgItem(dialog, control))) + 1, L'\0');
        text.resize(std::size_t(GetDlgItemTextW(dialog, control, text.data(), int(text.size()))));
        return Narrow(text);
    }
    void Say(int control, const std::string& text) { SetDlgItemTextW(dialog, control, Wide(text).c_str()); }
    bool Checked(int control) const { return IsDlgButtonChecked(dialog, control) == BST_CHECKED; }
    void Box(const std::string& text) { MessageBoxW(dialog, Wide(text).c_str(), L"Quorvel", MB_OK | MB_ICONERROR); }
    bool Ask(const std::string& question)
    {
        return MessageBoxW(dialog, Wide(question).c_str(), L"Quorvel", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) ==
               IDYES;
    }

    // A number field read as the Qt window reads it: clamped to its range, a non-number as its least.
    int Number(int control, int least, int most) const
    {
        BOOL ok = FALSE;
        const int value = int(GetDlgItemInt(dialog, control, &ok, FALSE));
        return ok ? std::clamp(value, least, most) : least;
    }

    // Only "exit" and "stop" stay usable while a run goes on.
    void Running(bool on)
    {
        running = on;
        for (const int control : {IDC_OLD, IDC_NEW, IDC_PATCH, IDC_OLDBROWSE, IDC_OLDFOLDER, IDC_NEWBROWSE,
                                  IDC_NEWFOLDER, IDC_PATCHBROWSE, IDC_COMPRESS, IDOK, IDC_BEST, IDC_DIFFKIND,
                                  IDC_SELFAPPLYING})
            EnableWindow(GetDlgItem(dialog, control), !on);
        Tuning();
        ShowWindow(GetDlgItem(dialog, IDC_STOP), on ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_PROGRESS), on ? SW_SHOW : SW_HIDE);
        // The focus goes to "stop", so that keys still land.
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, on ? IDC_STOP : IDC_OLD)), TRUE);
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    }

    // The smallest patch uses neither tuning field, so they are greyed while it is chosen.
    void Tuning()
    {
        for (const int control : {IDC_BUFFER, IDC_SPEED, IDC_BUFFERLABEL, IDC_SPEEDLABEL})
            EnableWindow(GetDlgItem(dialog, control), !running && !Checked(IDC_BEST));
    }

    void Restore()
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        const auto read = [&](const wchar_t* name) -> std::wstring {
            wchar_t value[32768];
            DWORD size = sizeof value, type = 0;
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
                type != REG_SZ)
                return std::wstring();
            return std::wstring(value, size / sizeof(wchar_t)).c_str(); // to its first NUL
        };
        for (const auto& [control, name] : {std::pair{IDC_OLD, L"old"}, {IDC_NEW, L"new"}, {IDC_PATCH, L"patch"}})
            if (const std::wstring value = read(name); !value.empty())
                SetDlgItemTextW(dialog, control, value.c_str());
        for (const auto& [control, name] :
             {std::pair{IDC_BEST, L"best"}, {IDC_DIFFKIND, L"diffkind"}, {IDC_SELFAPPLYING, L"selfapplying"}})
            CheckDlgButton(dialog, control, read(name) == L"1" ? BST_CHECKED : BST_UNCHECKED);
        RegCloseKey(key);
    }

    // The paths of a run that wrote its file, and the boxes as they are, come back after a restart.
    void Remember(bool paths)
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        const auto write = [&](const wchar_t* name, const std::wstring& value) {
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t)));
        };
        if (paths)
            for (const auto& [control, name] :
                 {std::pair{IDC_OLD, L"old"}, {IDC_NEW, L"new"}, {IDC_PATCH, L"patch"}})
                write(name, Wide(Text(control)));
        for (const auto& [control, name] :
             {std::pair{IDC_BEST, L"best"}, {IDC_DIFFKIND, L"diffkind"}, {IDC_SELFAPPLYING, L"selfapplying"}})
            write(name, Checked(control) ? L"1" : L"0");
        RegCloseKey(key);
    }

    void Clicked(making::Run kind)
    {
        run = kind;
        const making::Fields fields{Text(IDC_OLD), Text(IDC_NEW), Text(IDC_PATCH)};
        Say(IDC_RESULT, "");
        SetWindowTextW(dialog, L"Quorvel");
        try {
            if (const auto refusal = making::EmptyFieldRefusal(kind, fields))
                throw quorvel::PatchError(*refusal);
            applier = kind == making::Run::Make && Checked(IDC_SELFAPPLYING) ? Applier(program) : std::string();
        } catch (const std::exception& e) {
            Say(IDC_RESULT, e.what());
            return Box(e.what());
        }
        target = kind == making::Run::Make ? fields.patch : fields.neu;
        targetStood = IsFile(target);
        // An existing file is replaced only when the user says so, but for a patch archive at make's target.
        if (targetStood && !(kind == making::Run::Make && quorvel::IsPatchArchive(target)) &&
            !Ask(kind == making::Run::Make ? making::ReplaceWithPatchQuestion(target)
                                           : making::ReplaceWithArchiveQuestion(target, fields.old)))
            return;
        Start(fields);
    }

    void Start(const making::Fields& fields)
    {
        stop = false;
        ending = {};
        Running(true);
        started = std::chrono::steady_clock::now();
        const bool diff = Checked(IDC_DIFFKIND), best = Checked(IDC_BEST);
        const int buffer = Number(IDC_BUFFER, 32, 8192), speed = Number(IDC_SPEED, 1, 1024);
        worker = std::thread([this, fields, diff, best, buffer, speed] {
            quorvel::Tquorvel q;
            q.OldFile = fields.old;
            q.NewFile = fields.neu;
            q.PatchFile = fields.patch;
            q.BufferSize = buffer;
            q.scanspeed = speed;
            q.best = best;
            q.format = diff ? quorvel::PatchFormat::Diff : quorvel::PatchFormat::Default;
            const bool make = run == making::Run::Make;
            const double streamShare = make ? quorvel::StreamShareOf(q.OldFile, q.NewFile, q.format) : 0;
            std::string item;
            std::size_t done = 0, total = 0;
            const auto report = [&](const char* stage, double fraction) {
                if (stop)
                    throw quorvel::PatchError("stopped");
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      started);
                {
                    const std::lock_guard<std::mutex> held(wordsLock);
                    words = std::to_string(int(fraction * 100)) + "% " +
                            making::ProgressWords(stage, item, done, total, fraction, ms.count());
                }
                PostMessageW(dialog, kProgress, WPARAM(fraction * 1000), 0);
            };
            q.onprogress = [&](double f) { report("making", f * streamShare); };
            q.onitem = [&](const std::string& path, std::size_t d, std::size_t t) { item = path, done = d, total = t; };
            q.onpackprogress = [&](double f) {
                item.clear(); // the files were the making's
                report("packing", streamShare + f * (1 - streamShare));
            };
            q.onmessage = [this](const std::string& message) { ending.message = message; };
            try {
                ending.written = !make              ? q.Compress()
                                 : applier.empty() ? q.MakePatch()
                                                   : quorvel::MakeSelfApplying(q, applier);
                ending.diff = q.Stats().format == quorvel::PatchFormat::Diff;
            } catch (const std::exception& e) {
                ending.stopped = stop;
                ending.failure = e.what();
            }
            PostMessageW(dialog, kEnded, 0, 0);
        });
    }

    void Ended()
    {
        worker.join();
        Running(false);
        const bool make = run == making::Run::Make;
        std::string line, title = " (failed)";
        if (ending.stopped) {
            line = making::StoppedWords(target, IsFile(target));
            title = " (stopped)";
        } else if (!ending.failure.empty() || !ending.written) {
            line = ending.failure.empty() ? ending.message : ending.failure;
        } else {
            making::Written w;
            w.archive = FullPath(target);
            w.bytes = SizeOf(target).value_or(0);
            w.size = making::Grouped(uint64_t(w.bytes));
            const std::string source = make ? Text(IDC_NEW) : Text(IDC_OLD);
            w.sourceName = LastName(source);
            w.sourceIsFolder = quorvel::IsFolder(source);
            w.sourceBytes = w.sourceIsFolder ? 0 : SizeOf(source).value_or(0);
            w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            w.diffAnyway = make && ending.diff && !Checked(IDC_DIFFKIND) && !quorvel::IsFolder(Text(IDC_OLD));
            w.selfApplying = make && !applier.empty();
            w.programName = LastName(target);
            line = making::WrittenWords(w);
            title = " (done)";
            Remember(true);
        }
        Say(IDC_RESULT, line);
        // The title says how the run ended too (seen in the taskbar).
        SetWindowTextW(dialog, Wide("Quorvel" + title).c_str());
        if (closing)
            return (void)EndDialog(dialog, exitCode);
        // A failure in the words of its box, as the Qt window has it.
        if (!ending.stopped && (!ending.failure.empty() || !ending.written))
            Box(line);
    }

    void Progressed(WPARAM perMille)
    {
        if (stop)
            return; // "stopping…" stays until the run has ended
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, perMille, 0);
        const std::lock_guard<std::mutex> held(wordsLock);
        Say(IDC_RESULT, words);
    }

    void Stop()
    {
        if (!running)
            return;
        stop = true;
        Say(IDC_RESULT, making::StoppingWords());
    }

    void BrowseFile(int field, const wchar_t* title)
    {
        wchar_t path[32768] = {};
        const std::wstring now = Wide(Text(field));
        now.copy(path, std::min(now.size(), std::size(path) - 1));
        OPENFILENAMEW open{};
        open.lStructSize = sizeof open;
        open.hwndOwner = dialog;
        open.lpstrFile = path;
        open.nMaxFile = DWORD(std::size(path));
        open.lpstrTitle = title;
        // A name not there yet (a new archive) may be typed and confirmed.
        open.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
        if (GetOpenFileNameW(&open))
            SetDlgItemTextW(dialog, field, path);
    }

    void BrowseFolder(int field, const wchar_t* title)
    {
        const std::wstring start = Wide(Text(field));
        BROWSEINFOW info{};
        info.hwndOwner = dialog;
        info.lpszTitle = title;
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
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
        CoTaskMemFree(chosen);
    }

    // Files dropped from Explorer fill the field they land on, or Old, then New.
    void Dropped(HDROP drop)
    {
        POINT at{};
        DragQueryPoint(drop, &at);
        const HWND under = ChildWindowFromPoint(dialog, at);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        std::vector<int> fields{IDC_OLD, IDC_NEW};
        for (const int field : {IDC_OLD, IDC_NEW, IDC_PATCH})
            if (under == GetDlgItem(dialog, field))
                fields = {field};
        for (UINT i = 0; i < count && i < fields.size(); ++i) {
            std::wstring path(std::size_t(DragQueryFileW(drop, i, nullptr, 0)) + 1, L'\0');
            path.resize(DragQueryFileW(drop, i, path.data(), UINT(path.size())));
            SetDlgItemTextW(dialog, fields[i], path.c_str());
        }
        DragFinish(drop);
    }

    void Close()
    {
        if (!running)
            return (void)EndDialog(dialog, exitCode);
        if (!closing && Ask(making::StopAndCloseQuestion())) {
            closing = true;
            stop = true;
        }
    }

    void Init()
    {
        SetDlgItemInt(dialog, IDC_BUFFER, 1024, FALSE);
        SetDlgItemInt(dialog, IDC_SPEED, 4, FALSE);
        SetDlgItemTextW(dialog, IDC_PATCH, L"patch.ptc");
        // Arrows on the two numbers, as the Qt window's spin fields have.
        for (const auto& [field, least, most] : {std::tuple{IDC_BUFFER, 32, 8192}, {IDC_SPEED, 1, 1024}}) {
            const HWND buddy = GetDlgItem(dialog, field);
            const HWND arrows = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                                                WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT |
                                                    UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                                                0, 0, 0, 0, dialog, nullptr, GetModuleHandleW(nullptr), nullptr);
            SendMessageW(arrows, UDM_SETBUDDY, WPARAM(buddy), 0);
            SendMessageW(arrows, UDM_SETRANGE32, WPARAM(least), LPARAM(most));
        }
        // The folder buttons show the system's folder (the shell's own icon where no stock one is given).
        SHSTOCKICONINFO folder{};
        folder.cbSize = sizeof folder;
        HICON icon = nullptr;
        if (SUCCEEDED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_ICON | SHGSI_SMALLICON, &folder)))
            icon = folder.hIcon;
        SHFILEINFOW shown{};
        wchar_t windows[MAX_PATH] = {};
        if (icon == nullptr && GetWindowsDirectoryW(windows, MAX_PATH) > 0 &&
            SHGetFileInfoW(windows, 0, &shown, sizeof shown, SHGFI_ICON | SHGFI_SMALLICON) != 0)
            icon = shown.hIcon;
        for (const int button : {IDC_OLDFOLDER, IDC_NEWFOLDER})
            SendDlgItemMessageW(dialog, button, BM_SETIMAGE, IMAGE_ICON, LPARAM(icon));
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
        Restore();
        Tuning();
        DragAcceptFiles(dialog, TRUE);
    }
};

INT_PTR CALLBACK Handle(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Window*>(l);
        SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(self));
        self->dialog = dialog;
        self->Init();
        return TRUE;
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case kProgress:
        self->Progressed(w);
        return TRUE;
    case kEnded:
        self->Ended();
        return TRUE;
    case WM_DROPFILES:
        if (!self->running)
            self->Dropped(HDROP(w));
        return TRUE;
    case WM_CLOSE:
        self->Close();
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(w) != BN_CLICKED)
            return FALSE;
        switch (LOWORD(w)) {
        case IDOK:
            if (!self->running)
                self->Clicked(making::Run::Make);
            return TRUE;
        case IDC_COMPRESS:
            if (!self->running)
                self->Clicked(making::Run::Compress);
            return TRUE;
        case IDC_STOP:
            self->Stop();
            return TRUE;
        case IDCANCEL:
            self->Close();
            return TRUE;
        case IDC_OLDBROWSE:
            self->BrowseFile(IDC_OLD, L"Choose the old file");
            return TRUE;
        case IDC_NEWBROWSE:
            self->BrowseFile(IDC_NEW, L"Choose the new file");
            return TRUE;
        case IDC_PATCHBROWSE:
            self->BrowseFile(IDC_PATCH, L"Choose the patch file");
            return TRUE;
        case IDC_OLDFOLDER:
            self->BrowseFolder(IDC_OLD, L"Choose the old folder");
            return TRUE;
        case IDC_NEWFOLDER:
            self->BrowseFolder(IDC_NEW, L"Choose the new folder");
            return TRUE;
        case IDC_BEST:
            self->Tuning();
            self->Remember(false);
            return TRUE;
        case IDC_DIFFKIND:
        case IDC_SELFAPPLYING:
            self->Remember(false);
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    quorvel::RemoveScratchOnSignals();
    auto self = std::make_unique<Window>();
    self->program = terminal::OwnPath();
    const INT_PTR code =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, Handle, LPARAM(self.get()));
    if (self->worker.joinable())
        self->worker.join();
    return code < 0 ? 1 : int(code);
}
