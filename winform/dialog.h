// What both Win32 windows ask of a dialog and of the system: its fields'
// text, boxes and questions, the file dialog and the folder chooser, the
// settings kept between starts, and the facts of a file the words need.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace form {

// How a control follows its window's edges when the window is resized, as
// the Qt forms' "anchors" say: moved with the right (or bottom) edge, or
// stretched with it.
enum Follow : unsigned { kMoveRight = 1, kStretchRight = 2, kMoveDown = 4, kStretchDown = 8 };
// Controls that follow the form's edges alike.
struct Anchor {
    unsigned follow;
    std::vector<int> controls;
};

// A window's anchored controls. Their places at the form's size are the
// base, and the form's size is the smallest the window gets.
class Anchors {
public:
    // At the dialog's start, before it is shown.
    void Take(HWND dialog, std::initializer_list<Anchor> anchors);
    // WM_SIZE (every anchored control to its place) and WM_GETMINMAXINFO
    // (the form's size the smallest); true when `message` was one of them.
    bool Resized(UINT message, LPARAM l) const;

private:
    void Follow() const;

    struct Anchored {
        HWND control;
        RECT base;
        unsigned follow;
    };
    HWND dialog_ = nullptr;
    SIZE client_{}, frame_{};
    std::vector<Anchored> anchored_;
};

// What a run posts to its window: its share done (in thousandths), its end.
constexpr UINT kProgress = WM_APP + 1, kEnded = WM_APP + 2;

// What both windows' runs share: the run's thread, the stop, the bar's
// words, and a close that waits for the run.
struct RunningDialog {
    HWND dialog = nullptr;
    std::thread worker;
    std::atomic<bool> stop{false};
    bool running = false, closing = false;
    int exitCode = 0;
    Anchors anchors;
    std::chrono::steady_clock::time_point started;

    // From the run's thread: ends the run (throws) once a stop was asked;
    // else posts the share done and the bar's words.
    void Report(const std::string& stage, const std::string& item, std::size_t done, std::size_t total,
                double fraction);
    // On the window's thread: the bar at `perMille`, its words on `line`
    // ("stopping…" stays until the run has ended).
    void Progressed(WPARAM perMille, int bar, int line);
    // "stop": the run ends at its next report; `line` says so at once.
    void Stop(int line);
    // A close: at once, or, when the user says so, once the run has stopped.
    void Close();

private:
    std::mutex wordsLock_;
    std::string words_;
};

// The object of the window `W` behind `dialog`: handed in by
// DialogBoxParam with WM_INITDIALOG, when its Init() runs (and nothing is
// returned: Init set the focus), kept since.
template <typename W>
W* Attached(HWND dialog, UINT message, LPARAM l)
{
    if (message != WM_INITDIALOG)
        return reinterpret_cast<W*>(GetWindowLongPtrW(dialog, DWLP_USER));
    auto* self = reinterpret_cast<W*>(l);
    SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(self));
    self->dialog = dialog;
    self->Init();
    return nullptr;
}

// The dialog procedure of a window `W` (a RunningDialog with Init(),
// Ended(), Dropped(HDROP) and Command(id, code), true when taken), its
// object handed in by DialogBoxParam.
template <typename W>
INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    W* self = Attached<W>(dialog, message, l);
    if (self == nullptr || self->anchors.Resized(message, l))
        return self != nullptr;
    switch (message) {
    case kProgress:
        self->Progressed(w);
        return TRUE;
    case kEnded:
        self->worker.join();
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
        if (LOWORD(w) == IDCANCEL && HIWORD(w) == BN_CLICKED) {
            self->Close();
            return TRUE;
        }
        return self->Command(LOWORD(w), HIWORD(w));
    }
    return FALSE;
}

// Runs the dialog `resource` over `owner` for `self` to its end; its code.
template <typename W>
int RunDialog(int resource, HWND owner, W& self)
{
    const INT_PTR code =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), owner, Procedure<W>, LPARAM(&self));
    if (self.worker.joinable())
        self.worker.join();
    return code < 0 ? 1 : int(code);
}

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

// "help": what the program is, and its manual (the README beside the
// program) opened on a "Yes".
void Help(HWND dialog);
// "show in folder": Explorer opens the folder of `path` with it selected.
void ShowInFolder(const std::string& path);

// A path field's recent list (a combo box): filled from the setting `name`,
// the latest path in the field.
void FillRecent(HWND dialog, int combo, const wchar_t* name);
// The field's path (made full) first in its list and in the setting.
void RememberRecent(HWND dialog, int combo, const wchar_t* name);
// The list's entry the user just chose (CBN_SELCHANGE comes before the field shows it).
std::string Chosen(HWND dialog, int combo);

// Moves `window` beside `beside` where the screen has room.
void PlaceBeside(HWND window, HWND beside);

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
