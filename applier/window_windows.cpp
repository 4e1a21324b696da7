// Windows: the applier's small window, its form in applier.rc and what it
// does in applying.h; the apply runs on a thread of its own, which posts its
// progress and its end to the window.
#include "window.h"

#include "applying.h"
#include "dialog.h"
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

using terminal::Wide;

struct Window : form::RunningDialog {
    std::string patch, program;
    quorvel::PatchFacts facts;
    applying::Outcome outcome;
    bool replaceChanged = false;

    Window() { exitCode = 1; }

    std::string Target() const { return form::Text(dialog, IDC_TARGET); }
    void Say(int control, const std::string& text) { form::Say(dialog, control, text); }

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
                [this](double f) { PostMessageW(dialog, form::kProgress, WPARAM(f * 1000), 0); }, stop);
            PostMessageW(dialog, form::kEnded, 0, 0);
        });
    }

    void ApplyClicked()
    {
        const std::string target = Target();
        if (target.empty()) {
            Say(IDC_RESULT, "Name the " + std::string(facts.folder ? "folder" : "file") + " to patch.");
            return;
        }
        if (!form::Ask(dialog, applying::QuestionBefore(facts, target)))
            return Say(IDC_RESULT, "Nothing was written: " + quorvel::Shown(target) + " is as it was");
        replaceChanged = false;
        Start();
    }

    void Ended()
    {
        Running(false);
        if (outcome.kind == applying::Outcome::Changed && !closing &&
            form::Ask(dialog, applying::QuestionOnChanged(outcome.text))) {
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

    // The bar alone: the result line keeps its words for the end.
    void Progressed(WPARAM perMille) { SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, perMille, 0); }

    void Dropped(HDROP drop) { DragFinish(drop); }

    bool Command(int id, int code)
    {
        if (code != BN_CLICKED)
            return false;
        switch (id) {
        case IDOK:
            if (!running)
                ApplyClicked();
            return true;
        case IDC_STOP:
            Stop(IDC_RESULT);
            return true;
        case IDC_BROWSE:
            // The chooser starts where the field points: the folder the program lies in.
            if (facts.folder)
                form::BrowseFolder(dialog, IDC_TARGET, L"Choose the folder to patch");
            else
                form::BrowseFile(dialog, IDC_TARGET, L"Choose the file to replace");
            return true;
        }
        return false;
    }

    void Init()
    {
        SetWindowTextW(dialog, Wide(applying::Title(program)).c_str());
        Say(IDC_WHAT, applying::WhatItUpdates(facts));
        Say(IDC_TARGETLABEL, facts.folder ? "&Folder" : "&File");
        const std::string folder = applying::FolderOf(program);
        Say(IDC_TARGET, facts.folder ? folder : folder + "\\");
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, IDC_TARGET)), TRUE);
    }
};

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
    return form::RunDialog(IDD_APPLY, nullptr, *self);
}

} // namespace window
