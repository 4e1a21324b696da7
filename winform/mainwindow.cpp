// Windows: the main window, its form in quorvel.rc and its words in
// windowlogic's making.h (shared with the Qt window). A run goes on a thread
// of its own, which posts its progress and its end to the window; "stop"
// ends it at its next report, and nothing is written.
#include "applywindow.h"
#include "dialog.h"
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

using form::FullPath;
using form::IsFile;
using form::LastName;
using form::SizeOf;

// The applier a self-applying patch starts with: beside this program, else where the build put it.
std::string Applier(const std::string& program)
{
    std::vector<std::string> places{program.substr(0, program.find_last_of("\\/") + 1) + "quorvel-applier.exe"};
    for (const char* place : {QUORVEL_WINDOWS_APPLIERS})
        places.push_back(place);
    return quorvel::FindApplier("windows", places);
}

// What a run hands back to the window.
struct Ending {
    bool written = false, stopped = false, diff = false;
    std::string failure, message; // an exception's words; the archive step's
};

struct Window : form::RunningDialog {
    std::string program;
    making::Run run = making::Run::Make;
    std::string target, applier;
    bool targetStood = false;
    Ending ending;

    std::string Text(int control) const { return form::Text(dialog, control); }
    void Say(int control, const std::string& text) { form::Say(dialog, control, text); }
    bool Checked(int control) const { return form::Checked(dialog, control); }
    void Box(const std::string& text) { form::Box(dialog, text); }
    bool Ask(const std::string& question) { return form::Ask(dialog, question); }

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
                                  IDC_SELFAPPLYING, IDC_APPLYWINDOW})
            EnableWindow(GetDlgItem(dialog, control), !on);
        Tuning();
        ShowWindow(GetDlgItem(dialog, IDC_STOP), on ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_PROGRESS), on ? SW_SHOW : SW_HIDE);
        if (on)
            ShowWindow(GetDlgItem(dialog, IDC_SHOWFOLDER), SW_HIDE);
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

    static constexpr std::pair<int, const wchar_t*> kPaths[] = {{IDC_OLD, L"old"}, {IDC_NEW, L"new"},
                                                                 {IDC_PATCH, L"patch"}};
    static constexpr std::pair<int, const wchar_t*> kBoxes[] = {
        {IDC_BEST, L"best"}, {IDC_DIFFKIND, L"diffkind"}, {IDC_SELFAPPLYING, L"selfapplying"}};

    void Restore()
    {
        for (const auto& [control, name] : kPaths)
            form::FillRecent(dialog, control, name);
        for (const auto& [control, name] : kBoxes)
            CheckDlgButton(dialog, control, form::Setting(name) == "1" ? BST_CHECKED : BST_UNCHECKED);
    }

    // The paths of a run that wrote its file (of a compress: the file packed; New then
    // names an archive, not a new file), and the boxes as they are, come back after a restart.
    void Remember(bool paths)
    {
        for (const auto& [control, name] : kPaths)
            if (paths && (run == making::Run::Make || control == IDC_OLD))
                form::RememberRecent(dialog, control, name);
        for (const auto& [control, name] : kBoxes)
            form::KeepSetting(name, Checked(control) ? "1" : "0");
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
            const auto report = [&](const char* stage, double fraction) { Report(stage, item, done, total, fraction); };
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
            PostMessageW(dialog, form::kEnded, 0, 0);
        });
    }

    void Ended()
    {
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
            // After a run that wrote a file, "show in folder" in the place of "stop".
            ShowWindow(GetDlgItem(dialog, IDC_SHOWFOLDER), SW_SHOW);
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

    void Progressed(WPARAM perMille) { RunningDialog::Progressed(perMille, IDC_PROGRESS, IDC_RESULT); }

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

    bool Command(int id, int code)
    {
        if (code != BN_CLICKED)
            return false;
        switch (id) {
        case IDOK:
            if (!running)
                Clicked(making::Run::Make);
            return true;
        case IDC_COMPRESS:
            if (!running)
                Clicked(making::Run::Compress);
            return true;
        case IDC_STOP:
            Stop(IDC_RESULT);
            return true;
        case IDC_OLDBROWSE:
            form::BrowseFile(dialog, IDC_OLD, L"Choose the old file");
            return true;
        case IDC_NEWBROWSE:
            form::BrowseFile(dialog, IDC_NEW, L"Choose the new file");
            return true;
        case IDC_PATCHBROWSE:
            form::BrowseFile(dialog, IDC_PATCH, L"Choose the patch file");
            return true;
        case IDC_OLDFOLDER:
            form::BrowseFolder(dialog, IDC_OLD, L"Choose the old folder");
            return true;
        case IDC_NEWFOLDER:
            form::BrowseFolder(dialog, IDC_NEW, L"Choose the new folder");
            return true;
        case IDC_HELPBUTTON:
            form::Help(dialog);
            return true;
        case IDC_SHOWFOLDER:
            form::ShowInFolder(target);
            return true;
        case IDC_APPLYWINDOW:
            if (!running)
                applywindow::Open(dialog, {});
            return true;
        case IDC_BEST:
            Tuning();
            Remember(false);
            return true;
        case IDC_DIFFKIND:
        case IDC_SELFAPPLYING:
            Remember(false);
            return true;
        }
        return false;
    }

    void Init()
    {
        SetDlgItemInt(dialog, IDC_BUFFER, 1024, FALSE);
        SetDlgItemInt(dialog, IDC_SPEED, 4, FALSE);
        SetDlgItemTextW(dialog, IDC_PATCH, L"patch.ptc");
        // Arrows on the two numbers, as the Qt window's spin fields have.
        for (const auto& [field, id, least, most] :
             {std::tuple{IDC_BUFFER, IDC_BUFFERARROWS, 32, 8192}, {IDC_SPEED, IDC_SPEEDARROWS, 1, 1024}}) {
            const HWND buddy = GetDlgItem(dialog, field);
            const HWND arrows = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                                                WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT |
                                                    UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                                                0, 0, 0, 0, dialog, HMENU(INT_PTR(id)), GetModuleHandleW(nullptr), nullptr);
            SendMessageW(arrows, UDM_SETBUDDY, WPARAM(buddy), 0);
            SendMessageW(arrows, UDM_SETRANGE32, WPARAM(least), LPARAM(most));
        }
        const HICON folder = form::FolderIcon();
        for (const int button : {IDC_OLDFOLDER, IDC_NEWFOLDER})
            SendDlgItemMessageW(dialog, button, BM_SETIMAGE, IMAGE_ICON, LPARAM(folder));
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
        Restore();
        Tuning();
        DragAcceptFiles(dialog, TRUE);
        anchors.Take(dialog, {{form::kStretchRight, {IDC_OLD, IDC_NEW, IDC_PATCH, IDC_PROGRESS}},
                              {form::kMoveRight,
                               {IDC_OLDBROWSE, IDC_OLDFOLDER, IDC_NEWBROWSE, IDC_NEWFOLDER, IDC_PATCHBROWSE,
                                IDC_BUFFERLABEL, IDC_BUFFER, IDC_SPEEDLABEL, IDC_SPEED, IDC_BUFFERARROWS,
                                IDC_SPEEDARROWS, IDC_BEST, IDC_COMPRESS, IDOK, IDCANCEL}},
                              {form::kMoveDown, {IDC_HELPBUTTON}},
                              {form::kMoveRight | form::kMoveDown, {IDC_STOP, IDC_SHOWFOLDER, IDC_APPLYWINDOW}},
                              {form::kStretchRight | form::kStretchDown, {IDC_RESULT}}});
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, IDC_OLD)), TRUE);
    }
};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::vector<std::string> args = terminal::Arguments(0, nullptr);
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    quorvel::RemoveScratchOnSignals();
    // quorvel.exe --apply [PATCH | OLD PATCH [NEW]]: the apply window on its own (a .ptc opened from Explorer).
    if (args.size() >= 2 && args[1] == "--apply")
        return applywindow::Open(nullptr, std::vector<std::string>(args.begin() + 2, args.end()));
    auto self = std::make_unique<Window>();
    self->program = terminal::OwnPath();
    return form::RunDialog(IDD_MAIN, nullptr, *self);
}
