#include <windows.h>
#include <commctrl.h>

#include "dialog_probe.h"
#include "platform/wide.h"

namespace probe {
namespace {

constexpr int kCloseId = 40000, kBarId = 40001, kTextId = 40002;

BOOL CALLBACK match(HWND w, LPARAM out) {
    wchar_t cls[64] = {};
    if (HWND bar = GetDlgItem(w, kBarId); bar && GetClassNameW(bar, cls, 64) && lstrcmpiW(cls, PROGRESS_CLASSW) == 0) {
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
    }
    return TRUE;
}

HWND find() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), match, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string text(HWND w) {
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(w, s.data(), static_cast<int>(s.size()))));
    return platform::win::narrow(s);
}

Box box(HWND dialog, HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::optional<Look> look() {
    HWND d = find();
    if (!d) return std::nullopt;
    HWND btn = GetDlgItem(d, kCloseId), bar = GetDlgItem(d, kBarId), status = GetDlgItem(d, kTextId);
    LONG style = GetWindowLongW(d, GWL_STYLE);
    RECT client;
    GetClientRect(d, &client);
    Look l;
    l.title = text(d);
    l.status = text(status);
    l.button = text(btn);
    l.position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    l.minimum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    l.maximum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    l.visible = IsWindowVisible(d);
    l.buttonEnabled = IsWindowEnabled(btn);
    l.buttonDefault = (GetWindowLongW(btn, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    l.caption = (style & WS_CAPTION) == WS_CAPTION;
    l.systemMenu = style & WS_SYSMENU;
    l.client = {0, 0, client.right, client.bottom};
    l.text = box(d, status);
    l.bar = box(d, bar);
    l.btn = box(d, btn);
    return l;
}

void handleEvents() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        HWND d = find();
        if (d && IsDialogMessageW(d, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// What Alt+F4 and the window manager's close become.
void requestClose() {
    if (HWND d = find()) SendMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Through the dialog manager, as a key pressed in the dialog.
void pressEscape() {
    HWND d = find();
    if (!d) return;
    HWND focus = GetFocus();
    PostMessageW(focus && IsChild(d, focus) ? focus : d, WM_KEYDOWN, VK_ESCAPE, 1);
    handleEvents();
}

void clickClose() {
    if (HWND d = find()) SendMessageW(GetDlgItem(d, kCloseId), BM_CLICK, 0, 0);
}

}  // namespace probe
