// Windows: the applier's small window, its form in applier.rc and what it
// does in applying.h; the apply runs on a thread of its own, which posts its
// progress and its end to the window.
#include "window.h"

#include "applying.h"
#include "resource.h"
#include "terminal.h"

#include <quorvel/advanced.h>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <thread>

namespace window {

namespace {

constexpr UINT kProgress = WM_APP + 1, kEnded = WM_APP + 2;

using terminal::Narrow;
using terminal::Wide;

struct Window {
    std::string patch, program;
    quorvel::PatchFacts facts;
    HWND dialog = nullptr;
    std::thread worker;
    std::atomic<bool> stop{false};
    applying::Outcome outcome;
    bool running = false, closing = false, replaceChanged = false;
    int exitCode = 1;

    std::string Target() const
    {
        std::wstring text(std::size_t(GetWindowTextLengthW(GetDlgItem(dialog, IDC_TARGET))) + 1, L'\0');
        text.resize(std::size_t(GetDlgItemTextW(dialog, IDC_TARGET, text.data(), int(text.size()))));
        return Narrow(text);
    }

    void Say(int control, const std::string& text) { SetDlgItemTextW(dialog, control, Wide(text).c_str()); }

    bool Ask(const std::string& question)
    {
        return MessageBoxW(dialog, Wide(question).c_str(), L"Quorvel", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) ==
               IDYES;
    }

    // Only "stop" and "close" while a run goes on.
    void Running(bool on)
    {
        running = on;
        for (const int control : {IDC_TARGET, IDC_BROWSE})
            EnableWindow(GetDlgItem(dialog, control), !on);
        // "stop" takes the place of "apply", and the focus with it, so that keys still land.
        ShowWindow(GetDlgItem(dialog, on ? IDC_STOP : IDOK), SW_SHOW);
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, on ? IDC_STOP : IDOK)), TRUE);
        ShowWindow(GetDlgItem(dialog, on ? IDOK : IDC_STOP), SW_HIDE);
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    }

    void Start()
    {
        const std::string target = Target();
        stop = false;
        Running(true);
        SetWindowTextW(dialog, Wide(applying::Title(program)).c_str());
        Say(IDC_RESULT, "");
        worker = std::thread([this, target] {
            outcome = applying::Apply(
                patch, facts, target, replaceChanged, {},
                [this](double f) { PostMessageW(dialog, kProgress, WPARAM(f * 1000), 0); }, stop);
            PostMessageW(dialog, kEnded, 0, 0);
        });
    }

    void ApplyClicked()
    {
        const std::string target = Target();
        if (target.empty()) {
            Say(IDC_RESULT, "Name the " + std::string(facts.folder ? "folder" : "file") + " to patch.");
            return;
        }
        if (!Ask(applying::QuestionBefore(facts, target)))
            return Say(IDC_RESULT, "Nothing was written: " + quorvel::Shown(target) + " is as it was");
        replaceChanged = false;
        Start();
    }

    void Ended()
    {
        worker.join();
        Running(false);
        if (outcome.kind == applying::Outcome::Changed && !closing && Ask(applying::QuestionOnChanged(outcome.text))) {
            replaceChanged = true;
            return Start();
        }
        if (outcome.kind == applying::Outcome::Done)
            SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, 1000, 0);
        exitCode = outcome.kind == applying::Outcome::Done ? 0 : 1;
        Say(IDC_RESULT, outcome.text);
        // The title says how it ended too (seen in the taskbar).
        SetWindowTextW(dialog, Wide(applying::Title(program) + (exitCode == 0 ? " (done)" : " (failed)")).c_str());
        if (closing)
            EndDialog(dialog, exitCode);
    }

    void Browse()
    {
        const std::wstring start = Wide(applying::FolderOf(program));
        if (facts.folder) {
            BROWSEINFOW info{};
            info.hwndOwner = dialog;
            info.lpszTitle = L"Choose the folder to patch";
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
                SetDlgItemTextW(dialog, IDC_TARGET, path);
            CoTaskMemFree(chosen);
            return;
        }
        wchar_t path[32768] = {};
        OPENFILENAMEW open{};
        open.lStructSize = sizeof open;
        open.hwndOwner = dialog;
        open.lpstrFile = path;
        open.nMaxFile = DWORD(std::size(path));
        open.lpstrInitialDir = start.c_str();
        open.lpstrTitle = L"Choose the file to replace";
        open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
        if (GetOpenFileNameW(&open))
            SetDlgItemTextW(dialog, IDC_TARGET, path);
    }

    void Close()
    {
        if (!running)
            return (void)EndDialog(dialog, exitCode);
        if (!closing && Ask("A run is in progress. Stop it and close?")) {
            closing = true;
            stop = true;
        }
    }
};

INT_PTR CALLBACK Handle(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Window*>(l);
        SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(self));
        self->dialog = dialog;
        SetWindowTextW(dialog, Wide(applying::Title(self->program)).c_str());
        self->Say(IDC_WHAT, applying::WhatItUpdates(self->facts));
        self->Say(IDC_TARGETLABEL, self->facts.folder ? "&Folder" : "&File");
        const std::string folder = applying::FolderOf(self->program);
        self->Say(IDC_TARGET, self->facts.folder ? folder : folder + "\\");
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
        return TRUE;
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case kProgress:
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, w, 0);
        return TRUE;
    case kEnded:
        self->Ended();
        return TRUE;
    case WM_CLOSE:
        self->Close();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case IDOK:
            if (!self->running)
                self->ApplyClicked();
            return TRUE;
        case IDC_STOP:
            self->stop = true;
            self->Say(IDC_RESULT, "stopping…");
            return TRUE;
        case IDC_BROWSE:
            self->Browse();
            return TRUE;
        case IDCANCEL:
            self->Close();
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

bool Wanted(const std::vector<std::string>& args)
{
    if (args.size() == 2 && args[1] == "--window")
        return true;
    // Started from Explorer: the console is this program's alone.
    DWORD processes[2];
    return args.size() == 1 && GetConsoleProcessList(processes, 2) == 1;
}

int Run(const std::string& patch, const std::string& program)
{
    FreeConsole();
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto self = std::make_unique<Window>();
    self->patch = patch;
    self->program = program;
    try {
        self->facts = quorvel::ReadPatchFacts(patch);
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, Wide(e.what()).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
        return 1;
    }
    const INT_PTR code = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_APPLY), nullptr, Handle,
                                         LPARAM(self.get()));
    if (self->worker.joinable())
        self->worker.join();
    return code < 0 ? 1 : int(code);
}

} // namespace window
