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

// The top-level window: its X window id on Linux, its HWND on Windows.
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

// Win32 vocabulary, namespaced: the system's own headers define these
// words as macros, so the short names stand under the prefix.

// Posted messages.
namespace msg {
inline constexpr std::uint32_t SYSCOMMAND = 0x0112;
}
namespace sc {
inline constexpr std::uintptr_t CLOSE = 0xF060;
inline constexpr std::uintptr_t MAXIMIZE = 0xF030;
inline constexpr std::uintptr_t MINIMIZE = 0xF020;
inline constexpr std::uintptr_t RESTORE = 0xF120;
}

// Window words.
namespace gwl {
inline constexpr int STYLE = -16;
}
namespace ws {
inline constexpr std::int32_t OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr std::int32_t CAPTION = 0x00C00000;
inline constexpr std::int32_t THICKFRAME = 0x00040000;
inline constexpr std::int32_t MINIMIZEBOX = 0x00020000;
inline constexpr std::int32_t MAXIMIZEBOX = 0x00010000;
inline constexpr std::int32_t SYSMENU = 0x00080000;
inline constexpr std::int32_t VISIBLE = 0x10000000;
inline constexpr std::int32_t CLIPSIBLINGS = 0x04000000;
inline constexpr std::int32_t CLIPCHILDREN = 0x02000000;
// Visible, no caption, no border.
inline constexpr std::int32_t FRAMELESS = VISIBLE | CLIPSIBLINGS | CLIPCHILDREN;
}

// SetWindowPos: insert-after values and flags.
namespace hwnd {
inline constexpr WindowHandle TOP = 0;
inline constexpr WindowHandle TOPMOST = static_cast<WindowHandle>(-1);
inline constexpr WindowHandle NOTOPMOST = static_cast<WindowHandle>(-2);
}
namespace swp {
inline constexpr std::uint32_t NOSIZE = 0x0001;
inline constexpr std::uint32_t NOMOVE = 0x0002;
inline constexpr std::uint32_t NOZORDER = 0x0004;
inline constexpr std::uint32_t FRAMECHANGED = 0x0020;
inline constexpr std::uint32_t SHOWWINDOW = 0x0040;
}

// ShowWindow.
namespace sw {
inline constexpr int SHOW = 5;
}

// GetSystemMetrics: the primary screen.
namespace sm {
inline constexpr int CXSCREEN = 0;
inline constexpr int CYSCREEN = 1;
}

class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Messages are posted, never sent: the call returns before the window acts.
    virtual bool postMessage(WindowHandle win, std::uint32_t msg, std::uintptr_t wparam,
                             std::intptr_t lparam) = 0;
    // gwl::STYLE only; other indexes read 0 and write nothing. setWindowLong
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
