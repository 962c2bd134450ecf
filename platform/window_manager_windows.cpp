// The window manager of Windows is user32 itself: the calls map one to one,
// and user32 serialises them for any thread.
#include "platform/wide.h"
#include "platform/window_manager.h"

#include <cstring>

namespace platform {
namespace {

// Turns the portable window calls into user32 calls, converting handles and rectangles on the way
// and reducing results to success or failure. No state is kept here: a window's style, position
// and icons are read back from the system on demand. Most calls are a single step; setting icons
// is the exception, as it builds both icons first, swaps them into the window and then frees the
// ones they replaced.
HWND hwndOf(WindowHandle h) { return reinterpret_cast<HWND>(h); }

// An icon from one image; null when the system refuses it.
HICON makeIcon(const IconImage& img) {
    // The pixel count must match exactly, because the copy below trusts it: a 32 by 32 image needs
    // 1024 pixels, which fill the bitmap's 4096 bytes.
    if (img.width <= 0 || img.height <= 0 || img.argb.size() != size_t(img.width) * size_t(img.height))
        return nullptr;
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof bi;
    bi.bV5Width = img.width;
    bi.bV5Height = -img.height;  // top row first
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_BITFIELDS;
    // The masks describe one 32-bit pixel as alpha, red, green, blue from the high byte down:
    // 0xFF102030 is opaque with red 0x10, green 0x20 and blue 0x30.
    bi.bV5RedMask = 0x00FF0000;
    bi.bV5GreenMask = 0x0000FF00;
    bi.bV5BlueMask = 0x000000FF;
    bi.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    std::memcpy(bits, img.argb.data(), img.argb.size() * 4);
    HBITMAP mask = CreateBitmap(img.width, img.height, 1, 1, nullptr);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so they are released here whether or not an icon
    // came out.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

class User32WindowManager final : public WindowManager {
public:
    bool postMessage(WindowHandle win, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override {
        // handle 0 would post to the calling thread's own queue, and succeed
        return IsWindow(hwndOf(win)) && PostMessageW(hwndOf(win), message, wparam, lparam) != 0;
    }
    std::int32_t getWindowLong(WindowHandle win, int index) override {
        // 0 stands for an index other than STYLE as well as for a failed call.
        return index == gwl::STYLE ? GetWindowLongW(hwndOf(win), GWL_STYLE) : 0;
    }
    std::int32_t setWindowLong(WindowHandle win, int index, std::int32_t value) override {
        // Returns the previous style. The frame keeps its old look until a setWindowPos call with
        // the frame-changed flag.
        return index == gwl::STYLE ? SetWindowLongW(hwndOf(win), GWL_STYLE, value) : 0;
    }
    bool getWindowRect(WindowHandle win, Rect& rect) override {
        RECT r;
        if (!GetWindowRect(hwndOf(win), &r)) return false;
        rect = {r.left, r.top, r.right, r.bottom};
        return true;
    }
    bool moveWindow(WindowHandle win, int x, int y, int width, int height, bool repaint) override {
        return MoveWindow(hwndOf(win), x, y, width, height, repaint) != 0;
    }
    bool setWindowPos(WindowHandle win, WindowHandle insertAfter, int x, int y, int cx, int cy,
                      std::uint32_t flags) override {
        // insertAfter and flags pass through unconverted, so the portable constants must have
        // user32's own values.
        return SetWindowPos(hwndOf(win), hwndOf(insertAfter), x, y, cx, cy, flags) != 0;
    }
    bool showWindow(WindowHandle win, int cmd) override {
        if (!IsWindow(hwndOf(win))) return false;
        ShowWindow(hwndOf(win), cmd);  // reports the previous visibility, not success
        return true;
    }
    bool getCursorPos(Point& point) override {
        POINT p;
        if (!GetCursorPos(&p)) return false;
        point = {p.x, p.y};
        return true;
    }
    bool setCursorPos(int x, int y) override { return SetCursorPos(x, y) != 0; }
    int getSystemMetrics(int index) override { return GetSystemMetrics(index); }

    bool setIcons(WindowHandle win, const std::vector<IconImage>& icons) override {
        if (!IsWindow(hwndOf(win))) return false;
        // The largest image is the big icon, the smallest the small one.
        const IconImage* big = nullptr;
        const IconImage* small = nullptr;
        for (const auto& i : icons) {
            // Strict comparisons keep the first of equal widths. Widths 16, 32, 48 give 48 as big
            // and 16 as small; a single image serves as both, made into two separate icons.
            if (!big || i.width > big->width) big = &i;
            if (!small || i.width < small->width) small = &i;
        }
        HICON b = big ? makeIcon(*big) : nullptr;
        HICON s = small ? makeIcon(*small) : nullptr;
        // Both or neither: if one icon fails, the other is freed and the window keeps its present
        // icons. An empty list passes with two nulls, which clears the icons.
        if (!icons.empty() && (!b || !s)) {
            if (b) DestroyIcon(b);
            if (s) DestroyIcon(s);
            return false;
        }
        // The window keeps using them: the old ones go only once replaced.
        auto oldBig = reinterpret_cast<HICON>(SendMessageW(hwndOf(win), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(b)));
        auto oldSmall =
            reinterpret_cast<HICON>(SendMessageW(hwndOf(win), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s)));
        if (oldBig) DestroyIcon(oldBig);
        // One handle may have filled both slots and must be destroyed only once.
        if (oldSmall && oldSmall != oldBig) DestroyIcon(oldSmall);
        return true;
    }
};

}  // namespace

WindowManager& windowManager() {
    static User32WindowManager manager;
    return manager;
}

}  // namespace platform
