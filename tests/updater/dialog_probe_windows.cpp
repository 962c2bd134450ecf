/*
 * Reads and drives the updater's native dialogs on the calling thread through window messages. The
 * progress dialog is recognised by its progress bar control, and a message box by the system's
 * dialog class and the lack of that bar. Both are searched for anew each time instead of keeping
 * handles that may have died. BoxAnswerer uses a thread timer, whose ticks are dispatched by the
 * box's own modal loop, to record the box and press a button while the code under test is still
 * blocked.
 */
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "dialog_probe.h"
#include "platform/wide.h"

namespace probe {
namespace {

constexpr int kCloseId = 40000, kBarId = 40001, kTextId = 40002;

// Returning FALSE stops the enumeration at the first match. The class is compared too, because
// another window could use the same control id for something else.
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
    // The extra character is room for the terminator, which the size given to GetWindowTextW
    // includes. For "OK" the buffer is 3, 2 are copied, and resize cuts it to 2.
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(w, s.data(), static_cast<int>(s.size()))));
    return platform::win::narrow(s);
}

Area area(HWND dialog, HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to
    // client coordinates.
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
    // The wParam chooses the end of the range: TRUE returns the low limit, FALSE the high one.
    l.minimum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    l.maximum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    l.visible = IsWindowVisible(d);
    l.buttonEnabled = IsWindowEnabled(btn);
    // The button type is a number in the low bits, not a set of flags, so it is masked and
    // compared whole.
    l.buttonDefault = (GetWindowLongW(btn, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    // WS_CAPTION is made of two bits, one of them WS_BORDER; a plain test for nonzero would take a
    // bordered window for one with a caption.
    l.caption = (style & WS_CAPTION) == WS_CAPTION;
    l.systemMenu = style & WS_SYSMENU;
    l.client = {0, 0, client.right, client.bottom};
    l.text = area(d, status);
    l.bar = area(d, bar);
    l.btn = area(d, btn);
    return l;
}

void handleEvents() {
    // Waits up to 10 ms for something to arrive, then the loop below empties the queue without
    // waiting.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Looked up for each message, since handling the one before may have destroyed the dialog.
        HWND d = find();
        // IsDialogMessageW has already translated and dispatched what it accepts; doing so again
        // would handle the key twice.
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
    // The focus counts only when it lies inside the dialog; otherwise the dialog itself gets the
    // key. The message is posted so that it passes through IsDialogMessageW in handleEvents.
    PostMessageW(focus && IsChild(d, focus) ? focus : d, WM_KEYDOWN, VK_ESCAPE, 1);
    handleEvents();
}

void clickClose() {
    if (HWND d = find()) SendMessageW(GetDlgItem(d, kCloseId), BM_CLICK, 0, 0);
}

namespace {

// The system's message box: a dialog of the dialog class without our bar.
BOOL CALLBACK matchBox(HWND w, LPARAM out) {
    wchar_t cls[16] = {};
    if (!IsWindowVisible(w) || !GetClassNameW(w, cls, 16) || lstrcmpW(cls, L"#32770") != 0 || GetDlgItem(w, kBarId))
        return TRUE;
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
}

// Each button is paired with its left edge, because the order of child windows need not be the
// order on screen. Sorting the pairs gives left to right, and the caller reuses them to find the
// button to press.
Box read(HWND w, std::vector<std::pair<int, HWND>>& buttons) {
    Box b;
    b.title = text(w);
    b.onTop = GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        wchar_t cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (lstrcmpiW(cls, L"Button") == 0) {
            RECT r;
            GetWindowRect(c, &r);
            buttons.emplace_back(r.left, c);
        } else if (lstrcmpiW(cls, L"Static") == 0 && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            auto icon = reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0));
            // System icons are shared, so loading one again returns the same handle and comparing
            // handles is enough.
            if (icon == LoadIconW(nullptr, IDI_HAND)) b.icon = platform::BoxIcon::Error;
            if (icon == LoadIconW(nullptr, IDI_QUESTION)) b.icon = platform::BoxIcon::Question;
        } else if (lstrcmpiW(cls, L"Static") == 0) {
            b.text = text(c);
        }
    }
    std::sort(buttons.begin(), buttons.end());
    for (auto& [left, button] : buttons) b.buttons.push_back(text(button));
    return b;
}

}  // namespace

// A thread's timer: it fires inside the box's own modal loop.
struct BoxAnswerer::Impl {
    // A timer procedure gets no pointer of the caller's, so it finds its answerer through current.
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND w = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), matchBox, reinterpret_cast<LPARAM>(&w));
        // a box answered stays up until its loop sees the answer
        if (!w || !current || w == current->answered) return;
        // Marked before the button is pressed, so a tick that runs while the click is being
        // handled does not answer the box again.
        current->answered = w;
        std::vector<std::pair<int, HWND>> buttons;
        Box b = read(w, buttons);
        current->owner->seen.push_back(b);
        auto pick = std::find_if(buttons.begin(), buttons.end(),
                                 [&](auto& button) { return text(button.second) == current->answer; });
        if (pick != buttons.end()) SendMessageW(pick->second, BM_CLICK, 0, 0);
        else PostMessageW(w, WM_CLOSE, 0, 0);
    }
    BoxAnswerer* owner;
    std::string answer;
    UINT_PTR timer = 0;
    HWND answered = nullptr;
    // One slot per thread: a thread may have only one answerer alive at a time.
    static inline thread_local Impl* current = nullptr;
};

BoxAnswerer::BoxAnswerer(std::string answer) : impl_(std::make_unique<Impl>(Impl{this, std::move(answer), 0, nullptr})) {
    Impl::current = impl_.get();
    // Without a window the system picks the timer's id, which KillTimer needs later. current is
    // set first so that the first tick finds it.
    impl_->timer = SetTimer(nullptr, 0, 20, &Impl::tick);
}

BoxAnswerer::~BoxAnswerer() {
    // The timer stops before impl_ is freed, and a tick still reaching the procedure returns on
    // the null current.
    KillTimer(nullptr, impl_->timer);
    Impl::current = nullptr;
}

}  // namespace probe
