// Under wine, for a whole test run: keeps the prefix's desktop in use, so
// that its process, started here with none of ctest's output, lives on, and
// no suite's program starts one that would hold that suite's output open
// (ctest would wait on it after the suite passed, until its time-out).
#include <windows.h>

int main() {
    GetDesktopWindow();  // the desktop's process starts now, with this program's (null) handles
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // a queue: this thread is a user of the desktop
    for (;;) Sleep(INFINITE);
}
