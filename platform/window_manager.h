#pragma once
// The window manager as the code above sees it: the calls and vocabulary of
// the original platform (style words, SetWindowPos flags, posted system
// commands), so the window commands read as they are described.
//
// Every call may come from any thread; an implementation serialises them.
// A call on a window that does not exist (or on handle 0) has no effect and
// reports failure.
#include <cstdint>
#include <vector>

namespace platform {

// The top-level window: its X window id here.
using WindowHandle = std::uintptr_t;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// One image of a window icon, pixels as 0xAARRGGBB, row by row.
struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// Posted messages.
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uintptr_t SC_CLOSE = 0xF060;
inline constexpr std::uintptr_t SC_MAXIMIZE = 0xF030;
inline constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
inline constexpr std::uintptr_t SC_RESTORE = 0xF120;

// Window words.
inline constexpr int GWL_STYLE = -16;
inline constexpr std::int32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr std::int32_t WS_CAPTION = 0x00C00000;
inline constexpr std::int32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::int32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::int32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::int32_t WS_SYSMENU = 0x00080000;
inline constexpr std::int32_t WS_VISIBLE = 0x10000000;
inline constexpr std::int32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr std::int32_t WS_CLIPCHILDREN = 0x02000000;
// Visible, no caption, no border.
inline constexpr std::int32_t WS_FRAMELESS = WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// SetWindowPos: insert-after values and flags.
inline constexpr WindowHandle HWND_TOP = 0;
inline constexpr WindowHandle HWND_TOPMOST = static_cast<WindowHandle>(-1);
inline constexpr WindowHandle HWND_NOTOPMOST = static_cast<WindowHandle>(-2);
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_FRAMECHANGED = 0x0020;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;

// ShowWindow.
inline constexpr int SW_SHOW = 5;

// GetSystemMetrics: the primary screen.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Messages are posted, never sent: the call returns before the window acts.
    virtual bool postMessage(WindowHandle win, std::uint32_t msg, std::uintptr_t wparam,
                             std::intptr_t lparam) = 0;
    // GWL_STYLE only; other indexes read 0 and write nothing. setWindowLong
    // returns the previous value (0 on failure).
    virtual std::int32_t getWindowLong(WindowHandle win, int index) = 0;
    virtual std::int32_t setWindowLong(WindowHandle win, int index, std::int32_t value) = 0;
    // The outer rectangle, frame included, in screen coordinates.
    virtual bool getWindowRect(WindowHandle win, Rect& rect) = 0;
    virtual bool moveWindow(WindowHandle win, int x, int y, int width, int height, bool repaint) = 0;
    virtual bool setWindowPos(WindowHandle win, WindowHandle insertAfter, int x, int y, int cx, int cy,
                              std::uint32_t flags) = 0;
    virtual bool showWindow(WindowHandle win, int cmd) = 0;
    virtual bool getCursorPos(Point& point) = 0;
    virtual bool setCursorPos(int x, int y) = 0;
    virtual int getSystemMetrics(int index) = 0;
    // Replaces the window's icons; an empty list removes them.
    virtual bool setIcons(WindowHandle win, const std::vector<IconImage>& icons) = 0;
};

// The process's window manager, made on first use by the implementation the
// program links: platform_window (Xlib) or platform_window_fake (tests).
WindowManager& windowManager();

}  // namespace platform
