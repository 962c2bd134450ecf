// The Xlib window manager against a real X server with a window manager
// (run under scripts/with-display). The window belongs to a connection of the
// test, as the shell's window belongs to Qt's; effects are read back from the
// server, after polling until the window manager has settled.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "bridges/window_control.h"
#include "platform/window_manager.h"

// after gtest, whose names the X headers' macros would replace
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Polls every 10 ms until the condition holds or the limit runs out. The last call after the loop
// catches a condition that came true during the final sleep, and checks it once even when the
// limit is zero.
bool eventually(const std::function<bool()>& settled, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (settled()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return settled();
}

// Openbox drops map requests while it is still starting, after it already
// owns the screen: wait until it manages a probe window.
void waitForWindowManager() {
    // The probe has its own connection, and closing that connection also destroys the probe
    // window. Without a display this returns quietly, and SetUp then reports the missing display
    // for each test.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    // At most 50 rounds of about 200 ms, so some ten seconds. When they run out the suite starts
    // anyway, and the tests' own waits fail instead.
    for (int attempt = 0; attempt < 50; ++attempt) {
        XMapWindow(d, probe);
        XSync(d, False);
        bool managed = eventually([&] {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            // Only the presence of WM_STATE matters, so one item is enough to read. The window
            // manager puts this property on windows it manages; while it is absent the returned
            // type is None.
            XGetWindowProperty(d, probe, wmState, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
            if (data) XFree(data);
            return type != None;
        }, 200ms);
        if (managed) break;
        // Mapping a window that is already mapped does nothing, so the probe is unmapped to make
        // the next round a fresh map request.
        XUnmapWindow(d, probe);
    }
    XCloseDisplay(d);
}

// Each test gets a new connection and a new window, while wm is the one shared object under test.
// SetUp leaves the window unmapped; a test that needs it managed calls mapAndWait first. The
// helpers read through dpy and not through wm, so they check its effects independently.
struct X11Fixture : ::testing::Test {
    static void SetUpTestSuite() { waitForWindowManager(); }

    WindowManager& wm = windowManager();
    Display* dpy = nullptr;
    Window win = 0;

    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr) << "needs a display: run under scripts/with-display";
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 50, 50, 400, 300, 0, 0, 0xffffff);
        // Announcing WM_DELETE_WINDOW makes a close arrive as a client message the test can read;
        // a window manager may otherwise cut the connection of a client that lacks it.
        Atom del = atom("WM_DELETE_WINDOW");
        XSetWMProtocols(dpy, win, &del, 1);
        XSelectInput(dpy, win, StructureNotifyMask);
        // Xlib buffers requests. The window has to exist on the server before wm names it over
        // another connection.
        XSync(dpy, False);
    }
    void TearDown() override {
        // Runs even when SetUp failed, hence the null check. Closing the connection destroys the
        // window with it.
        if (dpy) XCloseDisplay(dpy);
    }

    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    void mapAndWait() {
        XMapWindow(dpy, win);
        XSync(dpy, False);
        // State 1 is NormalState in WM_STATE: the window manager has taken the window and shows
        // it.
        ASSERT_TRUE(eventually([&] { return wmState() == 1; }));
    }

    // Reads a whole property of 32-bit items. Xlib hands such items over as an array of long, even
    // where long has 64 bits, which is why the data is cast to long. A missing property, another
    // format and an empty value all give an empty vector, so callers can't tell them apart.
    std::vector<long> prop(const char* name, Atom type = AnyPropertyType) {
        Atom actual;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::vector<long> v;
        if (XGetWindowProperty(dpy, win, atom(name), 0, 1 << 20, False, type, &actual, &format, &n, &after,
                               &data) == Success &&
            format == 32)
            v.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
        if (data) XFree(data);
        return v;
    }
    // The first item of WM_STATE is the state: 1 is normal and 3 is iconic. A missing property
    // reads as 0, the same number as the withdrawn state.
    long wmState() {
        auto v = prop("WM_STATE");
        return v.empty() ? 0 : v[0];
    }
    bool hasState(const char* name) {
        for (long a : prop("_NET_WM_STATE"))
            if (static_cast<Atom>(a) == atom(name)) return true;
        return false;
    }
    // The window manager's frame around the window, read from the server.
    Rect frameRect() {
        // A window manager that draws a frame makes the window a child of it, so the parent is the
        // frame. When the parent is still the root there is no such frame, and the window itself
        // is measured.
        Window root, parent, *children = nullptr;
        unsigned n;
        XQueryTree(dpy, win, &root, &parent, &children, &n);
        if (children) XFree(children);
        Window probe = parent == root ? win : parent;
        int x, y;
        unsigned w, h, border, depth;
        XGetGeometry(dpy, probe, &root, &x, &y, &w, &h, &border, &depth);
        Window child;
        XTranslateCoordinates(dpy, probe, root, 0, 0, &x, &y, &child);
        // Rect holds edges and not a size: a frame at 120,80 that is 640 by 480 with no X border
        // gives 120, 80, 760, 560.
        return {x, y, x + static_cast<int>(w + 2 * border), y + static_cast<int>(h + 2 * border)};
    }
    Rect clientRect() {
        Window root, child;
        int x, y;
        unsigned w, h, border, depth;
        XGetGeometry(dpy, win, &root, &x, &y, &w, &h, &border, &depth);
        // Inside a frame, XGetGeometry gives the position relative to that frame. This call
        // overwrites x and y with root coordinates, so the result can be compared with frameRect.
        XTranslateCoordinates(dpy, win, root, 0, 0, &x, &y, &child);
        return {x, y, x + static_cast<int>(w), y + static_cast<int>(h)};
    }
};

TEST_F(X11Fixture, RequestsWaitUntilTheWindowIsManaged) {
    // given before the window manager has seen the window
    EXPECT_TRUE(wm.setWindowPos(win, hwnd::TOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE));
    EXPECT_TRUE(wm.moveWindow(win, 200, 150, 500, 400, true));
    mapAndWait();
    EXPECT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_ABOVE"); }));
    // The size asked for is that of the frame, not of the client area: 200 + 500 = 700 and 150 +
    // 400 = 550.
    EXPECT_TRUE(eventually([&] { return frameRect() == Rect{200, 150, 700, 550}; })) << frameRect().left;
}

TEST_F(X11Fixture, OuterRectangleFollowsMoves) {
    mapAndWait();
    ASSERT_TRUE(wm.moveWindow(win, 120, 80, 640, 480, true));
    ASSERT_TRUE(eventually([&] { return frameRect() == Rect{120, 80, 760, 560}; }));
    Rect r;
    ASSERT_TRUE(wm.getWindowRect(win, r));
    EXPECT_EQ(r, (Rect{120, 80, 760, 560}));
    EXPECT_TRUE(wm.setWindowPos(win, hwnd::NOTOPMOST, 300, 200, 500, 400, swp::SHOWWINDOW));
    EXPECT_TRUE(eventually([&] { return frameRect() == Rect{300, 200, 800, 600}; }));
}

TEST_F(X11Fixture, StyleWordBecomesDecorationsOnAFrameChange) {
    mapAndWait();
    // Every case below must keep this rectangle. When the frame changes, the client area grows or
    // shrinks inside it.
    const Rect outer = frameRect();
    ASSERT_NE(outer, clientRect());  // the window manager draws a frame
    enum Frame { NoFrame, BorderOnly, Titled };
    struct Case {
        std::int32_t style;
        long decorations;  // in _MOTIF_WM_HINTS; -1: the property is absent
        Frame frame;
    } cases[] = {
        {ws::FRAMELESS, 0, NoFrame},
        {ws::FRAMELESS | ws::THICKFRAME, 2, BorderOnly},
        {ws::OVERLAPPEDWINDOW, -1, Titled},
        {ws::FRAMELESS | ws::CAPTION, 2 | 8, Titled},
    };
    // The cases share one window, so their order counts: the third must remove the hints the
    // second wrote, and the fourth must write them again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        wm.setWindowLong(win, gwl::STYLE, c.style);
        EXPECT_EQ(wm.getWindowLong(win, gwl::STYLE), c.style);
        EXPECT_EQ(prop("_TESSERA_WINDOW_STYLE"), std::vector<long>{static_cast<std::uint32_t>(c.style)});
        wm.setWindowPos(win, hwnd::TOP, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE | swp::FRAMECHANGED);
        // Read once without polling: the hints have to be on the server by the time setWindowPos
        // returns. Only the redrawn frame below is waited for.
        auto motif = prop("_MOTIF_WM_HINTS");
        if (c.decorations < 0) {
            EXPECT_TRUE(motif.empty());
        } else {
            // The Motif hints are five items: flags, functions, decorations, input mode and
            // status. Index 2 is therefore the decorations.
            ASSERT_EQ(motif.size(), 5u);
            EXPECT_EQ(motif[2], c.decorations);
        }
        // read back from the frame; the outer rectangle stays as it was
        EXPECT_TRUE(eventually([&] {
            Rect f = frameRect(), in = clientRect();
            int top = in.top - f.top, left = in.left - f.left;
            // Without a frame both rectangles coincide, a bare border is as thick at the top as at
            // the left, and a title bar makes the top thicker.
            bool shape = c.frame == NoFrame ? f == in : c.frame == BorderOnly ? left > 0 && top == left : top > left;
            return shape && f == outer;
        }));
    }
}

// The toolkit re-maps its window and rewrites the hints (as Qt does when its
// window flags change): topmost and the frame come back.
TEST_F(X11Fixture, ReMapKeepsTopmostAndFrame) {
    mapAndWait();
    wm.setWindowPos(win, hwnd::TOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE);
    wm.setWindowLong(win, gwl::STYLE, ws::FRAMELESS);
    wm.setWindowPos(win, hwnd::TOP, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE | swp::FRAMECHANGED);
    ASSERT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_ABOVE") && frameRect() == clientRect(); }));

    XUnmapWindow(dpy, win);
    XSync(dpy, False);
    // Without this wait, mapAndWait could still see the old state 1 and return before the window
    // manager had let the window go.
    ASSERT_TRUE(eventually([&] { return wmState() != 1; }));
    // Flags 2 marks the decorations item as valid, and decorations 1 asks for all of them. Left
    // alone, these hints would bring the full frame back on the next map.
    long full[5] = {2, 0, 1, 0, 0};
    Atom motif = atom("_MOTIF_WM_HINTS");
    XChangeProperty(dpy, win, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(full), 5);
    mapAndWait();
    EXPECT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_ABOVE") && frameRect() == clientRect(); }));
    EXPECT_EQ(wm.getWindowLong(win, gwl::STYLE), ws::FRAMELESS);
}

// The core acts from its own tasks while the shell acts from its threads.
TEST_F(X11Fixture, CallsFromManyThreads) {
    mapAndWait();
    // The workers only count failures, at most one per round because the condition stops at the
    // first failing call. They use wm and leave dpy to the test's thread.
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Rect r;
                if (!wm.moveWindow(win, 10 * t + i, 20 * t, 300, 200, false) || !wm.getWindowRect(win, r) ||
                    !wm.setWindowPos(win, i % 2 ? hwnd::TOPMOST : hwnd::NOTOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE))
                    ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    // The threads race, so where their moves end is not fixed. Only this move after the joins has
    // a known result: 77 + 300 = 377 and 88 + 200 = 288.
    ASSERT_TRUE(wm.moveWindow(win, 77, 88, 300, 200, false));
    EXPECT_TRUE(eventually([&] { return frameRect() == Rect{77, 88, 377, 288}; }));
}

TEST_F(X11Fixture, SystemCommands) {
    mapAndWait();
    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::MAXIMIZE, 0));
    EXPECT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_MAXIMIZED_VERT") && hasState("_NET_WM_STATE_MAXIMIZED_HORZ"); }));
    // a maximised window still moves: it leaves maximised first
    ASSERT_TRUE(wm.moveWindow(win, 10, 20, 300, 200, false));
    EXPECT_TRUE(eventually([&] { return !hasState("_NET_WM_STATE_MAXIMIZED_VERT") && frameRect() == Rect{10, 20, 310, 220}; }));

    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::MAXIMIZE, 0));
    ASSERT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_MAXIMIZED_HORZ"); }));
    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::RESTORE, 0));
    EXPECT_TRUE(eventually([&] { return !hasState("_NET_WM_STATE_MAXIMIZED_HORZ"); }));

    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::MINIMIZE, 0));
    EXPECT_TRUE(eventually([&] { return wmState() == 3; }));
    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::RESTORE, 0));
    EXPECT_TRUE(eventually([&] { return wmState() == 1; }));

    ASSERT_TRUE(wm.postMessage(win, msg::SYSCOMMAND, sc::CLOSE, 0));
    bool asked = eventually([&] {
        // Structure events from the earlier steps are queued ahead of the close request, so the
        // queue is drained until it turns up. XPending keeps XNextEvent from blocking on an empty
        // queue.
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == atom("WM_DELETE_WINDOW"))
                return true;
        }
        return false;
    });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(wm.postMessage(win, msg::SYSCOMMAND, 0xF100, 0));  // not a command we carry
}

// The window stays unmapped here: the pointer and the icon property do not depend on it being
// managed, so results are read at once.
TEST_F(X11Fixture, CursorScreenAndIcons) {
    EXPECT_EQ(wm.getSystemMetrics(sm::CXSCREEN), DisplayWidth(dpy, DefaultScreen(dpy)));
    EXPECT_EQ(wm.getSystemMetrics(sm::CYSCREEN), DisplayHeight(dpy, DefaultScreen(dpy)));

    ASSERT_TRUE(wm.setCursorPos(321, 234));
    Window r, c;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 234);
    Point p;
    ASSERT_TRUE(wm.getCursorPos(p));
    EXPECT_EQ(p, (Point{321, 234}));

    IconImage icon{2, 1, {0xFF112233u, 0x80FFFFFFu}};
    ASSERT_TRUE(wm.setIcons(win, {icon}));
    auto icons = prop("_NET_WM_ICON");
    for (long& v : icons) v &= 0xFFFFFFFFL;  // Xlib widens the 32-bit values with their sign
    // Each icon is stored as width, height and then its pixels row by row, so a 2 by 1 icon takes
    // four items.
    EXPECT_EQ(icons, (std::vector<long>{2, 1, 0xFF112233L, 0x80FFFFFFL}));
    // A 2 by 2 icon needs four pixels and this one has a single one, so the call must refuse it.
    EXPECT_FALSE(wm.setIcons(win, {IconImage{2, 2, {1}}}));  // pixels missing
    ASSERT_TRUE(wm.setIcons(win, {}));
    EXPECT_TRUE(prop("_NET_WM_ICON").empty());
}

TEST_F(X11Fixture, WindowsThatDoNotExistFail) {
    Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    // The server must have handled the destroy before wm asks about the id, or the window could
    // still be found.
    XSync(dpy, False);
    // Xlib's default handler ends the process on an error such as a bad window id, so wm has to
    // turn these errors into failed results for the loop to finish.
    for (WindowHandle h : {WindowHandle{0}, WindowHandle{gone}}) {
        Rect r;
        EXPECT_FALSE(wm.getWindowRect(h, r));
        EXPECT_FALSE(wm.moveWindow(h, 0, 0, 10, 10, true));
        EXPECT_FALSE(wm.setWindowPos(h, hwnd::TOPMOST, 0, 0, 0, 0, 3));
        EXPECT_FALSE(wm.postMessage(h, msg::SYSCOMMAND, sc::MAXIMIZE, 0));
        EXPECT_EQ(wm.setWindowLong(h, gwl::STYLE, ws::FRAMELESS), 0);
        EXPECT_FALSE(wm.showWindow(h, sw::SHOW));
    }
    // still serving the live window
    mapAndWait();
    Rect r;
    EXPECT_TRUE(wm.getWindowRect(win, r));
}

// The browser client's executor end to end: full screen and back.
TEST_F(X11Fixture, FullscreenAndRestoreThroughTheClient) {
    mapAndWait();
    ASSERT_TRUE(wm.moveWindow(win, 100, 100, 500, 400, true));
    // Restore is expected to return to this rectangle, so the move has to settle before full
    // screen begins.
    ASSERT_TRUE(eventually([&] { return frameRect() == Rect{100, 100, 600, 500}; }));
    bridges::WindowControl wc(wm);
    wc.setWin(win);
    const int W = DisplayWidth(dpy, 0), H = DisplayHeight(dpy, 0);

    wc.onProcessMessage("WINDOW_COMMAND", {std::string("fullscreen")});
    // The client area must fill the screen as well, which shows that the frame is gone and not
    // merely pushed outside.
    EXPECT_TRUE(eventually([&] { return frameRect() == Rect{0, 0, W, H} && clientRect() == Rect{0, 0, W, H}; }));
    EXPECT_TRUE(eventually([&] { return hasState("_NET_WM_STATE_ABOVE"); }));

    wc.onProcessMessage("WINDOW_COMMAND", {std::string("restore")});
    EXPECT_TRUE(eventually([&] { return !hasState("_NET_WM_STATE_ABOVE") && frameRect() == Rect{100, 100, 600, 500}; }));
    EXPECT_NE(frameRect(), clientRect());
}

// A drag of many quick moves: each step starts from where the last one put
// the window, so none is lost while the window manager catches up.
TEST_F(X11Fixture, QuickDragLosesNoDistance) {
    mapAndWait();
    ASSERT_TRUE(wm.moveWindow(win, 100, 100, 400, 300, false));
    ASSERT_TRUE(eventually([&] { return frameRect() == Rect{100, 100, 500, 400}; }));
    // The drag command carries no position, so the pointer is placed first; the distances below
    // count from 300,300.
    wm.setCursorPos(300, 300);
    bridges::WindowControl wc(wm);
    wc.setWin(win);
    wc.onProcessMessage("WINDOW_COMMAND", {std::string("drag")});
    for (int i = 1; i <= 40; ++i)
        wc.onProcessMessage("WINDOW_COMMAND", {std::string("move"), std::int64_t{300 + 5 * i}, std::int64_t{300 + 2 * i}});
    // The last move is to 500,380, which is 200 right and 80 down from the start. The window goes
    // from 100,100 to 300,180 and keeps its 400 by 300 size.
    EXPECT_TRUE(eventually([&] { return frameRect() == Rect{300, 180, 700, 480}; }));
}

}  // namespace
