// The window manager on X11: Xlib on a connection of its own, so any thread
// may act on the shell's window, which another connection (Qt's) owns.
//
// The style word lives on the window as a property, so every executor in the
// process reads the same style; its frame bits become _MOTIF_WM_HINTS
// decorations. Effects go through the X window manager, which acts on them
// asynchronously; requests it would drop before it manages the window are
// queued until WM_STATE appears.
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/window_manager.h"

namespace platform {

namespace {

// _MOTIF_WM_HINTS
constexpr long MWM_HINTS_DECORATIONS = 2;
constexpr long MWM_DECOR_BORDER = 2, MWM_DECOR_RESIZEH = 4, MWM_DECOR_TITLE = 8, MWM_DECOR_MENU = 16,
               MWM_DECOR_MINIMIZE = 32, MWM_DECOR_MAXIMIZE = 64;
// _NET_WM_STATE actions, WM_STATE values
constexpr long NET_REMOVE = 0, NET_ADD = 1;
constexpr long WM_STATE_NORMAL = 1, WM_STATE_ICONIC = 3;

// Errors of our own requests, matched by request serial. The handler runs on
// whichever thread reads the error, so it only records.
std::atomic<Display*> ownDisplay{nullptr};
std::atomic<unsigned long> lastErrorSerial{0};
XErrorHandler previousHandler = nullptr;

int onXError(Display* d, XErrorEvent* e) {
    if (d == ownDisplay.load()) {
        lastErrorSerial.store(e->serial);
        return 0;
    }
    return previousHandler ? previousHandler(d, e) : 0;
}

std::vector<long> motifFor(std::int32_t style) {
    long decor = 0;
    if ((style & ws::CAPTION) == ws::CAPTION) {
        decor |= MWM_DECOR_TITLE | MWM_DECOR_BORDER;
        if (style & ws::SYSMENU) decor |= MWM_DECOR_MENU;
        if (style & ws::MINIMIZEBOX) decor |= MWM_DECOR_MINIMIZE;
        if (style & ws::MAXIMIZEBOX) decor |= MWM_DECOR_MAXIMIZE;
    }
    // The resize handle only with a caption: without one, window managers
    // read a handle as a request for the full frame. Resizing itself is a
    // function, left as it is.
    if (style & ws::THICKFRAME) decor |= MWM_DECOR_BORDER | (decor & MWM_DECOR_TITLE ? MWM_DECOR_RESIZEH : 0);
    return {MWM_HINTS_DECORATIONS, 0, decor, 0, 0};
}

class X11WindowManager final : public WindowManager {
public:
    X11WindowManager() {
        XInitThreads();
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;  // no display: every call fails
        ownDisplay = dpy_;
        // For the life of the process: an error on a window that went away
        // must never reach Xlib's default handler, which ends the process.
        // Errors of other connections go on to the handler found here.
        previousHandler = XSetErrorHandler(onXError);
        root_ = DefaultRootWindow(dpy_);
        const char* names[] = {"WM_STATE",
                               "WM_PROTOCOLS",
                               "WM_DELETE_WINDOW",
                               "_MOTIF_WM_HINTS",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_ABOVE",
                               "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_MOVERESIZE_WINDOW",
                               "_NET_FRAME_EXTENTS",
                               "_NET_WM_ICON",
                               "_TESSERA_WINDOW_STYLE"};
        XInternAtoms(dpy_, const_cast<char**>(names), std::size(names), False, atoms_);
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        events_ = std::thread([this] { eventLoop(); });
    }

    bool postMessage(WindowHandle h, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w) || msg != msg::SYSCOMMAND) return false;
        switch (wparam) {
        case sc::CLOSE: {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = atom(A_WmProtocols);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(atom(A_WmDeleteWindow));
            ev.xclient.data.l[1] = CurrentTime;
            return checked([&] { XSendEvent(dpy_, w, False, NoEventMask, &ev); });
        }
        case sc::MAXIMIZE:
            return whenManaged(w, [this, w] {
                if (wmState(w) == WM_STATE_ICONIC) XMapRaised(dpy_, w);
                netState(w, NET_ADD, atom(A_MaxVert), atom(A_MaxHorz));
            });
        case sc::MINIMIZE:
            return whenManaged(w, [this, w] { XIconifyWindow(dpy_, w, DefaultScreen(dpy_)); });
        case sc::RESTORE:
            return whenManaged(w, [this, w] {
                if (wmState(w) == WM_STATE_ICONIC) XMapRaised(dpy_, w);
                else netState(w, NET_REMOVE, atom(A_MaxVert), atom(A_MaxHorz));
            });
        }
        return false;
    }

    std::int32_t getWindowLong(WindowHandle h, int index) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w) || index != gwl::STYLE) return 0;
        return style(w);
    }

    // As on the original platform the frame follows on the next frame change
    // or move, so a rectangle read in between is still the old frame's.
    std::int32_t setWindowLong(WindowHandle h, int index, std::int32_t value) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w) || index != gwl::STYLE) return 0;
        std::int32_t old = style(w);
        long v = static_cast<std::uint32_t>(value);
        if (!checked([&] {
                XChangeProperty(dpy_, w, atom(A_Style), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&v), 1);
            }))
            return 0;
        Tracked& t = wins_[w];
        if (!t.ownMotif) t.ownMotif = property(w, atom(A_MotifHints), AnyPropertyType).value_or(std::vector<long>{});
        t.style = value;
        t.framePending = true;
        return old;
    }

    bool getWindowRect(WindowHandle h, Rect& rect) override {
        std::lock_guard lock(mu_);
        Window w = h;
        return usable(w) && outerRect(w, rect);
    }

    bool moveWindow(WindowHandle h, int x, int y, int width, int height, bool) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w)) return false;
        return whenManaged(w, [=, this] {
            applyFrame(w);
            place(w, x, y, width, height);
        });
    }

    bool setWindowPos(WindowHandle h, WindowHandle after, int x, int y, int cx, int cy,
                      std::uint32_t flags) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w)) return false;
        if (flags & swp::SHOWWINDOW) show(w);
        if (!(flags & swp::NOZORDER)) {
            if (after == hwnd::TOPMOST || after == hwnd::NOTOPMOST) wins_[w].above = after == hwnd::TOPMOST;
        }
        return whenManaged(w, [=, this] {
            if (!(flags & swp::NOZORDER)) {
                if (after == hwnd::TOPMOST) netState(w, NET_ADD, atom(A_Above), 0);
                else if (after == hwnd::NOTOPMOST) netState(w, NET_REMOVE, atom(A_Above), 0);
                else if (after == hwnd::TOP) XRaiseWindow(dpy_, w);
            }
            const bool move = !(flags & swp::NOMOVE), size = !(flags & swp::NOSIZE);
            if (!move && !size && !(flags & swp::FRAMECHANGED)) return;
            Rect r{x, y, x + cx, y + cy};
            if (!move || !size) {
                Rect now;
                if (!outerRect(w, now)) return;
                if (!move) r = {now.left, now.top, now.left + r.width(), now.top + r.height()};
                if (!size) r = {r.left, r.top, r.left + now.width(), r.top + now.height()};
            }
            // a new frame keeps the outer rectangle, the window's own area changes
            if (applyFrame(w) || move || size) place(w, r.left, r.top, r.width(), r.height());
        });
    }

    bool showWindow(WindowHandle h, int cmd) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w) || cmd != sw::SHOW) return false;
        return show(w);
    }

    bool getCursorPos(Point& p) override {
        std::lock_guard lock(mu_);
        if (!dpy_) return false;
        Window r, c;
        int wx, wy;
        unsigned mask;
        return XQueryPointer(dpy_, root_, &r, &c, &p.x, &p.y, &wx, &wy, &mask);
    }

    bool setCursorPos(int x, int y) override {
        std::lock_guard lock(mu_);
        if (!dpy_) return false;
        return checked([&] { XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y); });
    }

    int getSystemMetrics(int index) override {
        if (!dpy_) return 0;
        if (index == sm::CXSCREEN) return DisplayWidth(dpy_, DefaultScreen(dpy_));
        if (index == sm::CYSCREEN) return DisplayHeight(dpy_, DefaultScreen(dpy_));
        return 0;
    }

    bool setIcons(WindowHandle h, const std::vector<IconImage>& icons) override {
        std::lock_guard lock(mu_);
        Window w = h;
        if (!usable(w)) return false;
        // format 32 properties are arrays of long in Xlib
        std::vector<long> data;
        for (const auto& icon : icons) {
            if (icon.width <= 0 || icon.height <= 0 ||
                icon.argb.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height))
                return false;
            data.push_back(icon.width);
            data.push_back(icon.height);
            data.insert(data.end(), icon.argb.begin(), icon.argb.end());
        }
        return checked([&] {
            if (data.empty()) XDeleteProperty(dpy_, w, atom(A_Icon));
            else
                XChangeProperty(dpy_, w, atom(A_Icon), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
        });
    }

private:
    enum AtomId {
        A_WmState, A_WmProtocols, A_WmDeleteWindow, A_MotifHints, A_NetState, A_Above, A_MaxVert, A_MaxHorz,
        A_MoveResize, A_FrameExtents, A_Icon, A_Style, A_AtomCount
    };

    // What we set on a window, to put back when the window manager lost it.
    struct Tracked {
        bool managed = false;
        std::vector<std::function<void()>> pending;
        std::optional<bool> above;
        std::optional<std::int32_t> style;
        std::optional<std::vector<long>> ownMotif;  // the toolkit's hints before ours; empty: none
        bool framePending = false;
    };

    static constexpr size_t kMaxPending = 256;

    Atom atom(AtomId id) const { return atoms_[id]; }

    void wake() {
        char c = 0;
        if (wake_[1] >= 0) (void)!write(wake_[1], &c, 1);
    }

    // Runs requests and reports whether the server refused any of them.
    template <class F>
    bool checked(F&& requests) {
        unsigned long first = NextRequest(dpy_);
        requests();
        XSync(dpy_, False);
        wake();  // events read by XSync wait in the queue for the event thread
        return lastErrorSerial.load() < first;
    }

    std::optional<std::vector<long>> property(Window w, Atom prop, Atom type) {
        Atom actual;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) !=
                Success ||
            actual == None || format != 32) {
            if (data) XFree(data);
            return std::nullopt;
        }
        std::vector<long> v(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
        XFree(data);
        return v;
    }

    long wmState(Window w) {
        auto v = property(w, atom(A_WmState), atom(A_WmState));
        return v && !v->empty() ? (*v)[0] : 0;
    }

    // A window exists and we follow its events. Handle 0 and windows that are
    // gone fail here, before any request is made.
    bool usable(Window w) {
        if (!dpy_ || !w) return false;
        if (wins_.count(w)) return true;
        XWindowAttributes a;
        bool ok = false;
        checked([&] { ok = XGetWindowAttributes(dpy_, w, &a); });
        if (!ok) return false;
        checked([&] { XSelectInput(dpy_, w, PropertyChangeMask | StructureNotifyMask); });
        long s = wmState(w);
        wins_[w].managed = s == WM_STATE_NORMAL || s == WM_STATE_ICONIC;
        return true;
    }

    bool whenManaged(Window w, std::function<void()> request) {
        Tracked& t = wins_[w];
        if (!t.managed) {
            // a window that stays unmanaged must not collect a drag's moves without end
            if (t.pending.size() >= kMaxPending) t.pending.erase(t.pending.begin());
            t.pending.push_back(std::move(request));
            return true;
        }
        return checked(request);
    }

    bool show(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a)) return false;
        if (a.map_state != IsUnmapped || wmState(w) == WM_STATE_ICONIC) return true;
        return checked([&] { XMapWindow(dpy_, w); });
    }

    void netState(Window w, long action, Atom a, Atom b) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(A_NetState);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = action;
        ev.xclient.data.l[1] = static_cast<long>(a);
        ev.xclient.data.l[2] = static_cast<long>(b);
        ev.xclient.data.l[3] = 1;  // from an application
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }

    bool maximized(Window w) {
        auto v = property(w, atom(A_NetState), XA_ATOM);
        if (!v) return false;
        for (long a : *v) {
            if (static_cast<Atom>(a) == atom(A_MaxVert) || static_cast<Atom>(a) == atom(A_MaxHorz)) return true;
        }
        return false;
    }

    // left, right, top, bottom
    std::vector<long> extents(Window w) {
        auto v = property(w, atom(A_FrameExtents), XA_CARDINAL);
        if (!v || v->size() != 4) return {0, 0, 0, 0};
        return *v;
    }

    std::int32_t style(Window w) {
        if (auto v = property(w, atom(A_Style), XA_CARDINAL); v && !v->empty()) return static_cast<std::int32_t>((*v)[0]);
        auto motif = property(w, atom(A_MotifHints), AnyPropertyType);
        bool frameless = motif && motif->size() >= 3 && ((*motif)[0] & MWM_HINTS_DECORATIONS) && (*motif)[2] == 0;
        return frameless ? ws::FRAMELESS : ws::OVERLAPPEDWINDOW | ws::FRAMELESS;
    }

    std::vector<long> motifWanted(const Tracked& t) {
        // a full frame gets back the toolkit's own hints, which carry more than decorations
        if ((*t.style & ws::OVERLAPPEDWINDOW) == ws::OVERLAPPEDWINDOW) return *t.ownMotif;
        return motifFor(*t.style);
    }

    void writeMotif(Window w, std::vector<long> want) {
        if (want.empty()) XDeleteProperty(dpy_, w, atom(A_MotifHints));
        else
            XChangeProperty(dpy_, w, atom(A_MotifHints), atom(A_MotifHints), 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(want.data()), static_cast<int>(want.size()));
    }

    // The decorations of a style set since the last frame change; true when
    // they changed. Waits briefly for the new frame, since the sizes given next
    // are outer sizes.
    bool applyFrame(Window w) {
        Tracked& t = wins_[w];
        if (!t.framePending || !t.style) return false;
        t.framePending = false;
        std::vector<long> want = motifWanted(t);
        if (property(w, atom(A_MotifHints), AnyPropertyType).value_or(std::vector<long>{}) == want) return false;
        auto before = extents(w);
        writeMotif(w, want);
        XSync(dpy_, False);
        awaitSettled([&] { return extents(w) != before; });
        return true;
    }

    // The window manager answers asynchronously: poll the server a little.
    template <class F>
    void awaitSettled(F&& settled, std::chrono::milliseconds limit = std::chrono::milliseconds(250)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!settled() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool outerRect(Window w, Rect& r) {
        Window rootRet, child;
        int x, y, cx, cy;
        unsigned width, height, border, depth;
        if (!XGetGeometry(dpy_, w, &rootRet, &x, &y, &width, &height, &border, &depth)) return false;
        if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &cx, &cy, &child)) return false;
        auto e = extents(w);
        r = {cx - static_cast<int>(e[0]), cy - static_cast<int>(e[2]), cx + static_cast<int>(width + e[1]),
             cy + static_cast<int>(height + e[3])};
        return true;
    }

    // Position and size of the outer rectangle, through the window manager,
    // which ignores moves of a maximised window: leave maximised first.
    // Waits briefly until the window is there, as the original platform's
    // moves are done when they return: a drag reads the rectangle again at
    // once, and a stale one would lose the distance of the moves before.
    void place(Window w, int x, int y, int width, int height) {
        if (maximized(w)) {
            // a maximised frame has other extents
            auto before = extents(w);
            netState(w, NET_REMOVE, atom(A_MaxVert), atom(A_MaxHorz));
            XSync(dpy_, False);
            awaitSettled([&] { return !maximized(w) && extents(w) != before; });
        }
        // The size asked for is the window's own area, so it depends on the
        // frame; a frame that changes meanwhile (the extents of leaving
        // maximised can arrive late) makes the request once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto e = extents(w);
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = atom(A_MoveResize);
            ev.xclient.format = 32;
            // gravity: x, y is the frame's corner; x, y, width, height given; from an application
            ev.xclient.data.l[0] = NorthWestGravity | (0xFL << 8) | (1L << 12);
            ev.xclient.data.l[1] = x;
            ev.xclient.data.l[2] = y;
            ev.xclient.data.l[3] = std::max(1L, width - e[0] - e[1]);
            ev.xclient.data.l[4] = std::max(1L, height - e[2] - e[3]);
            XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            if (replaying_) return;  // requests that waited for the window are replayed at once
            XSync(dpy_, False);
            const Rect want{x, y, x + width, y + height};
            awaitSettled([&] {
                Rect now;
                return outerRect(w, now) && now == want;
            }, std::chrono::milliseconds(50));
            if (extents(w) == e) return;
        }
    }

    // The window manager took the window (again): run what waited for it and
    // put back what it may have lost on a re-map.
    void becameManaged(Window w, Tracked& t) {
        auto pending = std::move(t.pending);
        t.pending.clear();
        checked([&] {
            if (t.style && !t.framePending) writeMotif(w, motifWanted(t));
            if (t.above) netState(w, *t.above ? NET_ADD : NET_REMOVE, atom(A_Above), 0);
            replaying_ = true;
            for (auto& request : pending) request();
            replaying_ = false;
        });
    }

    void handle(const XEvent& ev) {
        std::lock_guard lock(mu_);
        auto it = wins_.find(ev.xany.window);
        if (it == wins_.end()) return;
        Tracked& t = it->second;
        if (ev.type == DestroyNotify) {
            wins_.erase(it);
        } else if (ev.type == PropertyNotify && ev.xproperty.atom == atom(A_WmState)) {
            // A deletion counts as such even when the window is back by now,
            // so that a quick re-map still puts our state back.
            long s = ev.xproperty.state == PropertyDelete ? 0 : wmState(ev.xany.window);
            bool managed = s == WM_STATE_NORMAL || s == WM_STATE_ICONIC;
            if (managed && !t.managed) {
                t.managed = true;
                becameManaged(ev.xany.window, t);
            }
            t.managed = managed;
        }
    }

    void eventLoop() {
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            poll(fds, wake_[0] >= 0 ? 2 : 1, 100);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                (void)!read(wake_[0], buf, sizeof buf);
            }
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle(ev);
            }
        }
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    Atom atoms_[A_AtomCount]{};
    std::mutex mu_;
    std::map<Window, Tracked> wins_;
    bool replaying_ = false;
    int wake_[2] = {-1, -1};
    std::thread events_;
};

}  // namespace

// Never destroyed: the core's tasks may still act on the window while the
// process exits.
WindowManager& windowManager() {
    static X11WindowManager* wm = new X11WindowManager;
    return *wm;
}

}  // namespace platform
