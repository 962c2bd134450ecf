// The updater's GUI on Windows: the system's dialog manager with a template
// made in memory as the resource compiler lays it out, and the common
// controls' progress bar. Tasks reach the controls by posting to the dialog.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <vector>

#include "platform/updater_ui.h"
#include "platform/wide.h"

namespace platform {

struct Gui::Impl {};

Gui::Gui(int&, char**) : impl_(std::make_unique<Impl>()) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
}
Gui::~Gui() = default;

namespace {

constexpr WORD kCloseId = 40000, kBarId = 40001, kTextId = 40002;
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_CENTER | DS_MODALFRAME | DS_SHELLFONT | DS_3DLOOK;
static_assert(kDialogStyle == 0x90C008CC);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// What the tasks post to the dialog.
constexpr UINT kSetStatus = WM_APP + 1;  // lParam: a Status, the dialog's to delete
constexpr UINT kEnableClose = WM_APP + 2;

struct Status {
    std::wstring text;
    int position;
    std::promise<void> shown;
};

// A DLGTEMPLATEEX with its items, in dialog units.
class Template {
public:
    Template(DWORD style, const wchar_t* title, short cx, short cy, WORD points, const wchar_t* font) {
        words_ = {1, 0xFFFF};  // version, extended signature
        dword(0);              // help id
        dword(0);              // extended style
        dword(style);
        count_ = words_.size();
        words_.insert(words_.end(), {0, 0, 0, static_cast<WORD>(cx), static_cast<WORD>(cy)});
        words_.insert(words_.end(), {0, 0});  // no menu, the dialog class
        text(title);
        words_.insert(words_.end(), {points, FW_NORMAL, DEFAULT_CHARSET << 8});  // not italic
        text(font);
    }
    // cls: an ordinal of the system's classes (0x80 button, 0x82 static) or a name.
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, const wchar_t* cls, WORD ordinal,
              const wchar_t* title) {
        if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD
        dword(0);
        dword(0);
        dword(style);
        words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx),
                                     static_cast<WORD>(cy)});
        dword(id);
        if (cls) text(cls);
        else words_.insert(words_.end(), {0xFFFF, ordinal});
        text(title);
        words_.push_back(0);  // no creation data
        ++words_[count_];
    }
    const DLGTEMPLATE* data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void dword(DWORD v) { words_.insert(words_.end(), {LOWORD(v), HIWORD(v)}); }
    void text(const wchar_t* s) {
        for (; *s; ++s) words_.push_back(static_cast<WORD>(*s));
        words_.push_back(0);
    }
    std::vector<WORD> words_;
    size_t count_ = 0;
};

}  // namespace

// Handles are set once in the constructor and only read afterwards, by any thread.
struct ProgressDialog::Impl {
    static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void show(const std::wstring& text, int position) const {
        SetWindowTextW(procText, text.c_str());
        SendMessageW(procBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }

    std::function<void()> onClose;
    DWORD thread = GetCurrentThreadId();
    HWND procBox = nullptr, procBar = nullptr, procBtn = nullptr, procText = nullptr;
};

INT_PTR CALLBACK ProgressDialog::Impl::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        return TRUE;
    }
    auto* d = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!d) return FALSE;
    switch (msg) {
    case kSetStatus: {
        std::unique_ptr<Status> s(reinterpret_cast<Status*>(lp));
        d->show(s->text, s->position);
        s->shown.set_value();
        return TRUE;
    }
    case kEnableClose:
        EnableWindow(d->procBtn, TRUE);
        // Enter presses it, as the dialog manager gives the key to the focus
        SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(d->procBtn), TRUE);
        return TRUE;
    case WM_COMMAND:
        // Escape comes as IDCANCEL and does nothing, as does the button until enabled
        if (LOWORD(wp) != kCloseId || !IsWindowEnabled(d->procBtn)) return FALSE;
        DestroyWindow(hwnd);
        d->onClose();
        return TRUE;
    case WM_CLOSE:
        return TRUE;  // only the button takes the dialog away
    }
    return FALSE;
}

ProgressDialog::ProgressDialog(std::function<void()> onClose) : impl_(std::make_unique<Impl>()) {
    impl_->onClose = std::move(onClose);
    Template t(kDialogStyle, L"程序更新", 445, 83, 8, L"Ms Shell Dlg");
    t.item(kChild | WS_TABSTOP | WS_DISABLED | BS_DEFPUSHBUTTON, 372, 60, 55, 15, kCloseId, nullptr, 0x80, L"关闭");
    t.item(kChild, 7, 32, 430, 22, kBarId, PROGRESS_CLASSW, 0, L"");
    t.item(kChild | SS_LEFT, 17, 12, 406, 15, kTextId, nullptr, 0x82, L"状态");
    HWND box = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.data(), nullptr, &Impl::proc,
                                          reinterpret_cast<LPARAM>(impl_.get()));
    if (!box) throw std::runtime_error(win::sysError("create the progress dialog").text());
    impl_->procBox = box;
    impl_->procBtn = GetDlgItem(box, kCloseId);
    impl_->procBar = GetDlgItem(box, kBarId);
    impl_->procText = GetDlgItem(box, kTextId);
    SendMessageW(impl_->procBar, PBM_SETRANGE32, 0, 100);
}

ProgressDialog::~ProgressDialog() {
    if (IsWindow(impl_->procBox)) DestroyWindow(impl_->procBox);
}

void ProgressDialog::updateProcess(const std::string& text, int position) {
    auto s = std::make_unique<Status>(Status{win::widen(text), std::clamp(position, 0, 100), {}});
    if (GetCurrentThreadId() == impl_->thread) {
        impl_->show(s->text, s->position);
        return;
    }
    std::future<void> shown = s->shown.get_future();
    if (!PostMessageW(impl_->procBox, kSetStatus, 0, reinterpret_cast<LPARAM>(s.get()))) return;  // gone
    s.release();
    shown.wait();
}

void ProgressDialog::enableClose() { PostMessageW(impl_->procBox, kEnableClose, 0, 0); }

int ProgressDialog::exec() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        // the dialog manager's keys: Enter, Escape, Tab
        if (IsWindow(impl_->procBox) && IsDialogMessageW(impl_->procBox, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return got < 0 ? 1 : static_cast<int>(msg.wParam);
}

}  // namespace platform
