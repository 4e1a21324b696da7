#include "applywindow.h"

#include "contentswindow.h"
#include "dialog.h"
#include "making.h"
#include "patching.h"
#include "resource.h"
#include "terminal.h"

#include <quorvel/advanced.h>

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace applywindow {

namespace {

using terminal::Wide;

constexpr const wchar_t* kTitle = L"Quorvel: apply a patch";

// What a run hands back to the window.
struct Ending {
    bool done = false, stopped = false, changed = false, upToDate = false;
    std::string failure, signer, changes;
    std::optional<std::string> difference; // a verify's
    std::vector<std::string> described;    // what the patch holds
};

// What a run does: the two buttons', and reading the patch for "contents…".
enum class Job { Apply, Verify, Contents };

struct Window : form::RunningDialog {
    std::vector<std::string> names;
    Job job = Job::Apply;
    bool replaceChanged = false;
    bool targetStood = false;
    std::string proposed, stage;
    std::string applied, appliedPatch; // the last folder apply's changes, and its patch
    Ending ending;

    // The order matters in Init: setting Old makes OldChanged propose a New, which the remembered
    // New must then overwrite.
    static constexpr std::pair<int, const wchar_t*> kPaths[] = {
        {IDC_A_OLD, L"apply-old"}, {IDC_A_PATCH, L"apply-patch"}, {IDC_A_NEW, L"apply-new"}};

    std::string Text(int control) const { return form::Text(dialog, control); }
    void Say(int control, const std::string& text)
    {
        form::Say(dialog, control, text);
        if (control == IDC_A_OLD)
            OldChanged();
    }
    patching::Fields Fields() const { return {Text(IDC_A_OLD), Text(IDC_A_PATCH), Text(IDC_A_NEW)}; }

    // Only "stop" stays while a run goes on; it takes the focus so that keys still land.
    void Running(bool on)
    {
        running = on;
        for (const int control : {IDC_A_OLD, IDC_A_PATCH, IDC_A_NEW, IDC_A_KEY, IDOK, IDC_A_VERIFY, IDC_A_OLDBROWSE,
                                  IDC_A_OLDFOLDER, IDC_A_PATCHBROWSE, IDC_A_NEWBROWSE, IDC_A_NEWFOLDER,
                                  IDC_A_KEYBROWSE})
            EnableWindow(GetDlgItem(dialog, control), !on);
        ShowWindow(GetDlgItem(dialog, IDC_A_CONTENTS), on ? SW_HIDE : SW_SHOW); // "stop" takes its place
        ShowWindow(GetDlgItem(dialog, IDC_A_STOP), on ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_A_PROGRESS), on ? SW_SHOW : SW_HIDE);
        if (on)
            ShowWindow(GetDlgItem(dialog, IDC_SHOWFOLDER), SW_HIDE);
        const int ranFrom = job == Job::Verify ? IDC_A_VERIFY : job == Job::Contents ? IDC_A_CONTENTS : IDOK;
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, on ? IDC_A_STOP : ranFrom)), TRUE);
        SendDlgItemMessageW(dialog, IDC_A_PROGRESS, PBM_SETPOS, 0, 0);
    }

    // A patch given or dropped sets the fields for what it is: Old stays only
    // when it is of the patch's kind, New is proposed from Old.
    void OpenPatch(const std::string& path)
    {
        Say(IDC_A_PATCH, path);
        const quorvel::PatchKind kind = quorvel::PatchKindOf(path);
        const std::string old = Text(IDC_A_OLD);
        Say(IDC_A_NEW, "");
        proposed.clear();
        const bool otherKind = kind != quorvel::PatchKind::None && !old.empty() &&
                               form::IsFolder(old) != (kind == quorvel::PatchKind::Folder);
        Say(IDC_A_OLD, otherKind ? "" : old);
    }

    // The New file proposed beside Old, while New is empty or still holds the last proposal;
    // the labels say "folder" while a field names one.
    void OldChanged()
    {
        const std::string old = Text(IDC_A_OLD), neu = Text(IDC_A_NEW);
        Say(IDC_A_OLDLABEL, form::IsFolder(old) ? "Old folder" : "Old file");
        // A New that differs from the last proposal was chosen by the user and stays. With Old
        // "a.exe" and New "a.exe.new", changing Old to "b.exe" gives "b.exe.new", but a New of
        // "out.exe" is kept.
        if (!neu.empty() && neu != proposed)
            return;
        proposed = patching::ProposedNew(old);
        Say(IDC_A_NEW, proposed);
    }

    std::vector<std::string> Keys() const
    {
        const std::string key = Text(IDC_A_KEY);
        return key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key};
    }

    void Clicked(Job clicked)
    {
        job = clicked;
        const bool verify = job == Job::Verify;
        Say(IDC_A_RESULT, "");
        SetWindowTextW(dialog, kTitle);
        const patching::Fields fields = Fields();
        if (const auto refusal = patching::EmptyFieldRefusal(fields)) {
            Say(IDC_A_RESULT, *refusal);
            return form::Box(dialog, *refusal);
        }
        targetStood = form::IsFile(fields.neu) || form::IsFolder(fields.neu);
        if (!verify) {
            // An existing file there is replaced only when the user says so; another
            // existing folder is not asked about: the apply takes it only when empty.
            const bool inPlace = form::IsFolder(fields.neu) &&
                                 form::FullPath(fields.neu) == form::FullPath(fields.old);
            const bool otherFolder = form::IsFolder(fields.neu) && !inPlace;
            if (targetStood && !otherFolder && !form::Ask(dialog, patching::ReplaceQuestion(fields.neu, inPlace)))
                return;
        }
        replaceChanged = false;
        Start(fields);
    }

    // "contents…": the patch read and checked off the window's thread, then shown.
    void ContentsClicked()
    {
        job = Job::Contents;
        Say(IDC_A_RESULT, "");
        SetWindowTextW(dialog, kTitle);
        if (Text(IDC_A_PATCH).empty()) {
            Say(IDC_A_RESULT, patching::NoPatchToShowRefusal());
            return form::Box(dialog, patching::NoPatchToShowRefusal());
        }
        targetStood = form::IsFile(Text(IDC_A_NEW)) || form::IsFolder(Text(IDC_A_NEW));
        Start(Fields());
    }

    void Start(const patching::Fields& fields)
    {
        stop = false;
        ending = {};
        stage = job == Job::Verify ? "verifying" : job == Job::Contents ? "reading" : "applying";
        Running(true);
        started = std::chrono::steady_clock::now();
        const std::vector<std::string> keys = Keys();
        worker = std::thread([this, fields, keys] {
            std::string item;
            std::size_t done = 0, total = 0;
            quorvel::ApplyOptions options;
            options.onprogress = [&](double f) { Report(stage, item, done, total, f); };
            options.publicKeys = keys;
            options.onsigned = [this](const std::string& id) { ending.signer = id; };
            options.onitem = [&](const std::string& path, std::size_t d, std::size_t t) { item = path, done = d, total = t; };
            options.onchanges = [this](const std::string& what) { ending.changes = what; };
            options.replaceChanged = replaceChanged;
            try {
                if (job == Job::Contents)
                    ending.described = quorvel::DescribePatch(fields.patch, keys);
                else if (job == Job::Verify)
                    ending.difference = quorvel::VerifyPatch(fields.old, fields.neu, fields.patch, options);
                else
                    quorvel::ApplyPatch(fields.old, fields.patch, fields.neu, options);
                ending.done = !ending.difference;
                if (ending.difference)
                    ending.failure = *ending.difference;
            } catch (const quorvel::PatchError& e) {
                ending.stopped = stop;
                ending.changed = e.kind() == quorvel::ErrorKind::Changed;
                ending.upToDate = e.kind() == quorvel::ErrorKind::UpToDate;
                ending.failure = e.what();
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
        const patching::Fields fields = Fields();
        // Files the user changed: asked once, nothing written until then.
        if (ending.changed && !ending.stopped && !closing && !replaceChanged) {
            if (!form::Ask(dialog, patching::ChangedQuestion(ending.failure))) {
                SetWindowTextW(dialog, kTitle);
                return Say(IDC_A_RESULT, patching::NothingWrittenWords(fields.neu));
            }
            replaceChanged = true;
            return Start(fields);
        }
        if (job == Job::Contents && !ending.stopped && ending.failure.empty())
            return ShowContents(fields.patch);
        const std::string signature = patching::SignatureWords(
            ending.signer, ending.signer.empty() ? quorvel::SignerOf(fields.patch) : std::nullopt);
        std::string line, title = " (failed)";
        if (ending.stopped) {
            line = making::StoppedWords(fields.neu, targetStood);
            title = " (stopped)";
        } else if (ending.upToDate) {
            line = ending.failure; // nothing to do is no failure
            title = " (done)";
        } else if (!ending.done) {
            line = ending.failure;
        } else if (job != Job::Apply) {
            line = patching::VerifiedWords(fields, signature);
            title = " (done)";
        } else {
            patching::Applied a;
            a.target = form::FullPath(fields.neu);
            a.folder = form::IsFolder(fields.neu);
            a.changes = ending.changes;
            a.size = making::Grouped(uint64_t(form::SizeOf(fields.neu).value_or(0)));
            a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            a.signature = signature;
            line = patching::AppliedWords(a);
            title = " (done)";
            for (const auto& [control, name] : kPaths)
                form::RememberRecent(dialog, control, name);
            if (a.folder) {
                appliedPatch = form::FullPath(fields.patch);
                applied = patching::AppliedToLine(a.target, Now(), ending.changes);
            }
            ShowWindow(GetDlgItem(dialog, IDC_SHOWFOLDER), SW_SHOW);
        }
        exitCode = title == " (failed)" ? 1 : 0;
        Say(IDC_A_RESULT, line);
        SetWindowTextW(dialog, (std::wstring(kTitle) + Wide(title)).c_str());
        if (closing)
            return (void)EndDialog(dialog, exitCode);
        if (title == " (failed)")
            form::Box(dialog, line);
    }

    // The patch's lines, after a folder apply of this patch what it changed first.
    void ShowContents(const std::string& patch)
    {
        std::vector<std::string> lines;
        if (!applied.empty() && appliedPatch == form::FullPath(patch))
            lines = {applied, ""};
        lines.insert(lines.end(), ending.described.begin(), ending.described.end());
        contentswindow::Open(dialog, "Quorvel: what " + patch + " holds", lines);
        if (closing)
            EndDialog(dialog, exitCode);
    }

    // The local time as ISO 8601 gives it, as the Qt window says it.
    static std::string Now()
    {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char text[32];
        snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond);
        return text;
    }

    void Progressed(WPARAM perMille) { RunningDialog::Progressed(perMille, IDC_A_PROGRESS, IDC_A_RESULT); }

    // A file dropped on a field fills it (a patch sets the fields for what it is);
    // elsewhere a patch goes to "Patch File", anything else to the first empty of Old and New.
    void Dropped(HDROP drop)
    {
        POINT at{};
        DragQueryPoint(drop, &at);
        const HWND under = ChildWindowFromPoint(dialog, at);
        // The length excludes the NUL, hence the extra place: C:\a.txt gets 9, and the copied
        // count of 8 cuts the NUL off again. Index 0 takes only the first file dropped.
        std::wstring wide(std::size_t(DragQueryFileW(drop, 0, nullptr, 0)) + 1, L'\0');
        wide.resize(DragQueryFileW(drop, 0, wide.data(), UINT(wide.size())));
        DragFinish(drop);
        const std::string path = terminal::Narrow(wide);
        int field = 0;
        for (const int f : {IDC_A_OLD, IDC_A_PATCH, IDC_A_NEW, IDC_A_KEY})
            if (under == GetDlgItem(dialog, f))
                field = f;
        if (field == 0)
            field = quorvel::PatchKindOf(path) != quorvel::PatchKind::None ? IDC_A_PATCH
                    : Text(IDC_A_OLD).empty()                              ? IDC_A_OLD
                                                                           : IDC_A_NEW;
        if (field == IDC_A_PATCH)
            return OpenPatch(path);
        Say(field, path);
    }

    bool Command(int id, int code)
    {
        if (code == CBN_EDITCHANGE && id == IDC_A_OLD) {
            OldChanged();
            return true;
        }
        // A path chosen from a field's recent list; Old's sets what New proposes.
        if (code == CBN_SELCHANGE && (id == IDC_A_OLD || id == IDC_A_PATCH || id == IDC_A_NEW)) {
            Say(id, form::Chosen(dialog, id));
            return true;
        }
        if (code == EN_CHANGE && id == IDC_A_KEY) {
            form::KeepSetting(L"publickey", Text(IDC_A_KEY)); // every later patch is held to it
            return true;
        }
        if (code != BN_CLICKED)
            return false;
        switch (id) {
        case IDOK:
        case IDC_A_VERIFY:
            if (!running)
                Clicked(id == IDC_A_VERIFY ? Job::Verify : Job::Apply);
            return true;
        case IDC_A_CONTENTS:
            if (!running)
                ContentsClicked();
            return true;
        case IDC_A_STOP:
            Stop(IDC_A_RESULT);
            return true;
        case IDC_HELPBUTTON:
            form::Help(dialog);
            return true;
        case IDC_SHOWFOLDER:
            form::ShowInFolder(Text(IDC_A_NEW));
            return true;
        case IDC_A_OLDBROWSE:
            form::BrowseFile(dialog, IDC_A_OLD, L"Choose the old file");
            OldChanged();
            return true;
        case IDC_A_OLDFOLDER:
            form::BrowseFolder(dialog, IDC_A_OLD, L"Choose the old folder");
            OldChanged();
            return true;
        case IDC_A_PATCHBROWSE: {
            const std::string before = Text(IDC_A_PATCH);
            form::BrowseFile(dialog, IDC_A_PATCH, L"Choose the patch");
            if (Text(IDC_A_PATCH) != before)
                OpenPatch(Text(IDC_A_PATCH));
            return true;
        }
        case IDC_A_NEWBROWSE:
            form::BrowseFile(dialog, IDC_A_NEW, L"Choose the new file");
            return true;
        case IDC_A_NEWFOLDER:
            form::BrowseFolder(dialog, IDC_A_NEW, L"Choose the new folder");
            return true;
        case IDC_A_KEYBROWSE:
            form::BrowseFile(dialog, IDC_A_KEY, L"Choose the public key");
            return true;
        }
        return false;
    }

    void Init()
    {
        SetWindowTextW(dialog, kTitle);
        const HICON folder = form::FolderIcon();
        for (const int button : {IDC_A_OLDFOLDER, IDC_A_NEWFOLDER})
            SendDlgItemMessageW(dialog, button, BM_SETIMAGE, IMAGE_ICON, LPARAM(folder));
        SendDlgItemMessageW(dialog, IDC_A_PROGRESS, PBM_SETRANGE32, 0, 1000);
        // The paths of the last apply (each field's recent list), then what the command line names;
        // the trusted key as typed.
        for (const auto& [control, name] : kPaths)
            form::FillRecent(dialog, control, name);
        OldChanged();
        Say(IDC_A_KEY, form::Setting(L"publickey"));
        if (names.size() >= 2)
            Say(IDC_A_OLD, names[0]);
        if (!names.empty())
            OpenPatch(names[names.size() >= 2 ? 1 : 0]);
        if (names.size() >= 3)
            Say(IDC_A_NEW, names[2]);
        DragAcceptFiles(dialog, TRUE);
        anchors.Take(dialog, {{form::kStretchRight, {IDC_A_OLD, IDC_A_PATCH, IDC_A_NEW, IDC_A_KEY, IDC_A_PROGRESS}},
                              {form::kMoveRight,
                               {IDC_A_OLDBROWSE, IDC_A_OLDFOLDER, IDC_A_PATCHBROWSE, IDC_A_NEWBROWSE, IDC_A_NEWFOLDER,
                                IDC_A_KEYBROWSE, IDOK, IDC_A_VERIFY, IDC_A_STOP, IDC_A_CONTENTS}},
                              {form::kMoveDown, {IDC_HELPBUTTON}},
                              {form::kMoveRight | form::kMoveDown, {IDC_SHOWFOLDER}},
                              {form::kStretchRight | form::kStretchDown, {IDC_A_RESULT}}});
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, Text(IDC_A_OLD).empty() ? IDC_A_OLD : IDC_A_NEW)),
                     TRUE);
    }
};

} // namespace

int Open(HWND owner, const std::vector<std::string>& names)
{
    // RunDialog returns after the dialog has closed and the worker was joined, so the object
    // outlives both.
    auto self = std::make_unique<Window>();
    self->names = names;
    return form::RunDialog(IDD_APPLYWINDOW, owner, *self);
}

} // namespace applywindow
