// The user32 window manager on a real top-level window (under wine on a
// private display in the tests). The window belongs to a thread of its own
// with a message loop, as the shell's window belongs to its UI thread; the
// calls come from the test's thread, as the core's do, and every effect is
// read back from user32 itself.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridges/window_control.h"
#include "platform/window_manager.h"
#include "tests/support/portable.h"

#include <windows.h>

using namespace std::chrono_literals;

namespace {

namespace pf = platform;

// Wine hands some requests to the X server and its window manager, whose
// answer arrives later.
bool eventually(const std::function<bool()>& settled, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (settled()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return settled();
}

std::atomic<int> closeRequests{0};

// A close request is counted and refused, as the shell asks the page first.
LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        ++closeRequests;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A top-level window on a thread that pumps its messages until it is destroyed.
class OwnedWindow {
public:
    OwnedWindow() {
        std::atomic<HWND> made{nullptr};
        thread_ = std::thread([this, &made] {
            static const ATOM cls = [] {
                WNDCLASSW wc{};
                wc.lpfnWndProc = windowProc;
                wc.hInstance = GetModuleHandleW(nullptr);
                wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
                wc.lpszClassName = L"TesseraTestWindow";
                return RegisterClassW(&wc);
            }();
            HWND h = CreateWindowExW(0, MAKEINTATOM(cls), L"test", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300, nullptr,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
            threadId_ = GetCurrentThreadId();
            if (h) ShowWindow(h, SW_SHOWNORMAL);
            made = h ? h : reinterpret_cast<HWND>(-1);
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            if (IsWindow(h)) DestroyWindow(h);
        });
        while (!made) std::this_thread::sleep_for(1ms);
        hwnd_ = made == reinterpret_cast<HWND>(-1) ? nullptr : made.load();
    }
    ~OwnedWindow() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread thread_;
    std::atomic<DWORD> threadId_{0};
    HWND hwnd_ = nullptr;
};

pf::Rect outer(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return {r.left, r.top, r.right, r.bottom};
}

// The client area in screen coordinates.
pf::Rect inner(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ClientToScreen(h, &tl);
    ClientToScreen(h, &br);
    return {tl.x, tl.y, br.x, br.y};
}

bool topmost(HWND h) { return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

struct User32 : ::testing::Test {
    pf::WindowManager& wm = pf::windowManager();
    OwnedWindow window;
    HWND hwnd = window.hwnd();
    pf::WindowHandle win = reinterpret_cast<pf::WindowHandle>(hwnd);

    void SetUp() override {
        ASSERT_NE(hwnd, nullptr) << "no window: run under scripts/with-display and wine";
        closeRequests = 0;
    }
};

// Under load the window manager's answer to one move may come after the
// next request, so each rectangle is awaited.
TEST_F(User32, OuterRectangleFollowsMovesAndPositions) {
    auto settlesAt = [&](pf::Rect want) { return eventually([&] { return outer(hwnd) == want; }); };
    ASSERT_TRUE(wm.moveWindow(win, 120, 80, 640, 480, true));
    EXPECT_TRUE(settlesAt({120, 80, 760, 560})) << "at " << testing::PrintToString(outer(hwnd));
    pf::Rect r;
    ASSERT_TRUE(wm.getWindowRect(win, r));
    EXPECT_EQ(r, (pf::Rect{120, 80, 760, 560}));

    ASSERT_TRUE(wm.setWindowPos(win, pf::hwnd::TOP, 300, 200, 500, 400, pf::swp::SHOWWINDOW));
    EXPECT_TRUE(settlesAt({300, 200, 800, 600})) << "at " << testing::PrintToString(outer(hwnd));
    // the flags keep what they name
    ASSERT_TRUE(wm.setWindowPos(win, pf::hwnd::TOP, 1, 2, 3, 4, pf::swp::NOSIZE | pf::swp::NOMOVE));
    std::this_thread::sleep_for(200ms);  // room for a wrong move to show
    EXPECT_EQ(outer(hwnd), (pf::Rect{300, 200, 800, 600}));
}

TEST_F(User32, ShowAndHide) {
    ASSERT_TRUE(wm.showWindow(win, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(wm.getWindowLong(win, pf::gwl::STYLE) & pf::ws::VISIBLE, 0);
    ASSERT_TRUE(wm.showWindow(win, pf::sw::SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(User32, StyleWordShapesTheFrameOnAFrameChange) {
    ASSERT_TRUE(wm.moveWindow(win, 100, 100, 500, 400, true));
    const pf::Rect before = outer(hwnd);
    enum Frame { NoFrame, BorderOnly, Titled };
    struct Case {
        std::int32_t style;
        Frame frame;
    } cases[] = {
        {pf::ws::FRAMELESS, NoFrame},
        {pf::ws::FRAMELESS | pf::ws::THICKFRAME, BorderOnly},
        {pf::ws::OVERLAPPEDWINDOW | pf::ws::VISIBLE, Titled},
        {pf::ws::FRAMELESS | pf::ws::CAPTION, Titled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        wm.setWindowLong(win, pf::gwl::STYLE, c.style);
        // a top-level window always clips its siblings
        const std::int32_t kept = c.style | pf::ws::CLIPSIBLINGS;
        EXPECT_EQ(static_cast<std::int32_t>(GetWindowLongW(hwnd, GWL_STYLE)), kept);
        EXPECT_EQ(wm.getWindowLong(win, pf::gwl::STYLE), kept);
        ASSERT_TRUE(wm.setWindowPos(win, pf::hwnd::TOP, 0, 0, 0, 0,
                                    pf::swp::NOSIZE | pf::swp::NOMOVE | pf::swp::FRAMECHANGED));
        // The outer rectangle stays; the client area takes what the frame
        // leaves. Wine lets the X window manager draw any frame, and takes
        // the outer rectangle from that manager's frame when it comes.
        if (c.frame == NoFrame || !test_support::underWine()) {
            EXPECT_EQ(outer(hwnd), before);
        }
        pf::Rect f = outer(hwnd), in = inner(hwnd);
        int top = in.top - f.top, left = in.left - f.left;
        if (c.frame == NoFrame) EXPECT_EQ(in, f);
        else if (c.frame == BorderOnly) EXPECT_TRUE(left > 0 && top == left) << top << " " << left;
        else EXPECT_GT(top, left);
    }
}

TEST_F(User32, TopmostAndBack) {
    ASSERT_TRUE(wm.setWindowPos(win, pf::hwnd::TOPMOST, 0, 0, 0, 0, pf::swp::NOSIZE | pf::swp::NOMOVE));
    EXPECT_TRUE(topmost(hwnd));
    ASSERT_TRUE(wm.setWindowPos(win, pf::hwnd::NOTOPMOST, 0, 0, 0, 0, pf::swp::NOSIZE | pf::swp::NOMOVE));
    EXPECT_FALSE(topmost(hwnd));
}

// Posted: each takes effect once the window's thread has handled it.
TEST_F(User32, SystemCommands) {
    ASSERT_TRUE(wm.postMessage(win, pf::msg::SYSCOMMAND, pf::sc::MAXIMIZE, 0));
    EXPECT_TRUE(eventually([&] { return IsZoomed(hwnd) != 0; }));
    ASSERT_TRUE(wm.postMessage(win, pf::msg::SYSCOMMAND, pf::sc::RESTORE, 0));
    EXPECT_TRUE(eventually([&] { return !IsZoomed(hwnd); }));

    ASSERT_TRUE(wm.postMessage(win, pf::msg::SYSCOMMAND, pf::sc::MINIMIZE, 0));
    EXPECT_TRUE(eventually([&] { return IsIconic(hwnd) != 0; }));
    ASSERT_TRUE(wm.postMessage(win, pf::msg::SYSCOMMAND, pf::sc::RESTORE, 0));
    EXPECT_TRUE(eventually([&] { return !IsIconic(hwnd); }));

    ASSERT_TRUE(wm.postMessage(win, pf::msg::SYSCOMMAND, pf::sc::CLOSE, 0));
    EXPECT_TRUE(eventually([&] { return closeRequests > 0; }));
    EXPECT_TRUE(IsWindow(hwnd)) << "the window decides whether it closes";
}

TEST_F(User32, CursorAndScreen) {
    // the private display's size (scripts/with-display)
    EXPECT_EQ(wm.getSystemMetrics(pf::sm::CXSCREEN), 1920);
    EXPECT_EQ(wm.getSystemMetrics(pf::sm::CYSCREEN), 1080);

    ASSERT_TRUE(wm.setCursorPos(321, 234));
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 321);
    EXPECT_EQ(p.y, 234);
    pf::Point q;
    ASSERT_TRUE(wm.getCursorPos(q));
    EXPECT_EQ(q, (pf::Point{321, 234}));
}

// The pixels of an icon's colour bitmap, top row first.
std::vector<std::uint32_t> iconPixels(HICON icon, int& width, int& height) {
    ICONINFO ii{};
    if (!GetIconInfo(icon, &ii)) return {};
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    width = bm.bmWidth;
    height = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> px(static_cast<size_t>(width) * static_cast<size_t>(height));
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, ii.hbmColor, 0, static_cast<UINT>(height), px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return px;
}

TEST_F(User32, IconsBigAndSmall) {
    const pf::IconImage small{2, 1, {0xFF112233u, 0x80FFFFFFu}};
    const pf::IconImage big{4, 4, std::vector<std::uint32_t>(16, 0xFF00FF00u)};
    ASSERT_TRUE(wm.setIcons(win, {small, big}));
    auto bigIcon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    auto smallIcon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
    ASSERT_TRUE(bigIcon && smallIcon);
    int w = 0, h = 0;
    EXPECT_EQ(iconPixels(bigIcon, w, h), big.argb);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(iconPixels(smallIcon, w, h), small.argb);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);

    EXPECT_FALSE(wm.setIcons(win, {pf::IconImage{2, 2, {1}}}));  // pixels missing
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)), bigIcon) << "a refused icon replaced one";
    ASSERT_TRUE(wm.setIcons(win, {}));
    EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(User32, WindowsThatDoNotExistFail) {
    HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(gone);
    DestroyWindow(gone);
    for (pf::WindowHandle h : {pf::WindowHandle{0}, reinterpret_cast<pf::WindowHandle>(gone)}) {
        SCOPED_TRACE(h);
        pf::Rect r;
        EXPECT_FALSE(wm.getWindowRect(h, r));
        EXPECT_FALSE(wm.moveWindow(h, 0, 0, 10, 10, true));
        EXPECT_FALSE(wm.setWindowPos(h, pf::hwnd::TOPMOST, 0, 0, 0, 0, pf::swp::NOSIZE | pf::swp::NOMOVE));
        EXPECT_FALSE(wm.postMessage(h, pf::msg::SYSCOMMAND, pf::sc::MAXIMIZE, 0));
        EXPECT_EQ(wm.setWindowLong(h, pf::gwl::STYLE, pf::ws::FRAMELESS), 0);
        EXPECT_FALSE(wm.showWindow(h, pf::sw::SHOW));
        EXPECT_FALSE(wm.setIcons(h, {}));
    }
    // nothing reached this thread's own queue
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
    pf::Rect r;
    EXPECT_TRUE(wm.getWindowRect(win, r));
}

// The core acts from its own tasks while the shell acts from its threads.
TEST_F(User32, CallsFromManyThreads) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                pf::Rect r;
                if (!wm.moveWindow(win, 10 * t + i, 20 * t, 300, 200, false) || !wm.getWindowRect(win, r) ||
                    !wm.setWindowPos(win, i % 2 ? pf::hwnd::TOPMOST : pf::hwnd::NOTOPMOST, 0, 0, 0, 0,
                                     pf::swp::NOSIZE | pf::swp::NOMOVE))
                    ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(wm.moveWindow(win, 77, 88, 300, 200, false));
    EXPECT_EQ(outer(hwnd), (pf::Rect{77, 88, 377, 288}));
}

// The browser client's executor end to end: full screen and back.
TEST_F(User32, FullscreenAndRestoreThroughTheClient) {
    ASSERT_TRUE(wm.moveWindow(win, 100, 100, 500, 400, true));
    bridges::WindowControl wc(wm);
    wc.setWin(win);
    const pf::Rect screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};

    wc.onProcessMessage("WINDOW_COMMAND", {std::string("fullscreen")});
    EXPECT_EQ(outer(hwnd), screen);
    EXPECT_EQ(inner(hwnd), screen);
    EXPECT_TRUE(topmost(hwnd));

    wc.onProcessMessage("WINDOW_COMMAND", {std::string("restore")});
    EXPECT_FALSE(topmost(hwnd));
    EXPECT_EQ(outer(hwnd), (pf::Rect{100, 100, 600, 500}));
    EXPECT_NE(inner(hwnd), outer(hwnd)) << "the frame came back";
}

}  // namespace
