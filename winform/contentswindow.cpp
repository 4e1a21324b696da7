#include "contentswindow.h"

#include "dialog.h"
#include "lists.h"
#include "resource.h"
#include "terminal.h"

#include <memory>

namespace contentswindow {

namespace {

using terminal::Wide;

struct Window {
    HWND dialog = nullptr;
    std::string title;
    std::wstring text; // as the edit control holds it, lines ended by CR LF
    form::Anchors anchors;
    WNDPROC searchProcedure = nullptr;

    // Finds the search field's text after the selection (from its start
    // while typing, so that the match typed on stays), from the top after the last.
    void Find(bool next)
    {
        const std::wstring wanted = Wide(form::Text(dialog, IDC_C_SEARCH));
        DWORD start = 0, end = 0;
        SendDlgItemMessageW(dialog, IDC_C_LINES, EM_GETSEL, WPARAM(&start), LPARAM(&end));
        const auto at = lists::FindWrapping(text, wanted, next ? end : start);
        form::Say(dialog, IDC_C_FOUND, wanted.empty() || at ? "" : "not found");
        if (!at)
            return;
        SendDlgItemMessageW(dialog, IDC_C_LINES, EM_SETSEL, WPARAM(*at), LPARAM(*at + wanted.size()));
        SendDlgItemMessageW(dialog, IDC_C_LINES, EM_SCROLLCARET, 0, 0);
    }

    void Copy()
    {
        if (!OpenClipboard(dialog))
            return;
        EmptyClipboard();
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (const HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            memcpy(GlobalLock(copy), text.c_str(), bytes);
            GlobalUnlock(copy);
            if (SetClipboardData(CF_UNICODETEXT, copy) == nullptr)
                GlobalFree(copy);
        }
        CloseClipboard();
    }

    // Enter in the search field finds the next match; elsewhere it closes.
    static LRESULT CALLBACK Search(HWND field, UINT message, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(GetParent(field), DWLP_USER));
        if (message == WM_GETDLGCODE && w == VK_RETURN)
            return DLGC_WANTALLKEYS;
        if (message == WM_KEYDOWN && w == VK_RETURN) {
            self->Find(true);
            return 0;
        }
        if (message == WM_CHAR && (w == L'\r' || w == L'\n'))
            return 0; // no beep
        return CallWindowProcW(self->searchProcedure, field, message, w, l);
    }

    void Init()
    {
        SetWindowTextW(dialog, Wide(title).c_str());
        SetDlgItemTextW(dialog, IDC_C_LINES, text.c_str());
        // Fixed-width lines, as the Qt window shows them.
        SendDlgItemMessageW(dialog, IDC_C_LINES, WM_SETFONT, WPARAM(GetStockObject(ANSI_FIXED_FONT)), FALSE);
        searchProcedure = WNDPROC(SetWindowLongPtrW(GetDlgItem(dialog, IDC_C_SEARCH), GWLP_WNDPROC, LONG_PTR(Search)));
        anchors.Take(dialog, {{form::kStretchRight | form::kStretchDown, {IDC_C_LINES}},
                              {form::kStretchRight | form::kMoveDown, {IDC_C_SEARCH}},
                              {form::kMoveRight | form::kMoveDown, {IDC_C_FOUND, IDC_C_COPY, IDCANCEL}}});
        form::PlaceBeside(dialog, GetParent(dialog));
        SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(GetDlgItem(dialog, IDCANCEL)), TRUE);
    }
};

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    Window* self = form::Attached<Window>(dialog, message, l);
    if (self == nullptr || self->anchors.Resized(message, l))
        return self != nullptr;
    switch (message) {
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == IDC_C_SEARCH && HIWORD(w) == EN_CHANGE)
            self->Find(false);
        else if (LOWORD(w) == IDC_C_COPY && HIWORD(w) == BN_CLICKED)
            self->Copy();
        else if (LOWORD(w) == IDCANCEL)
            EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void Open(HWND owner, const std::string& title, const std::vector<std::string>& lines)
{
    auto self = std::make_unique<Window>();
    self->title = title;
    for (const std::string& line : lines)
        self->text += Wide(line) + L"\r\n";
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CONTENTS), owner, Procedure, LPARAM(self.get()));
}

} // namespace contentswindow
