#pragma once
// The updater's user interface: the GUI the process runs in and the progress
// dialog of an install (caption "程序更新", status line 40002, bar 40001 from 0
// to 100, close button 40000). One source per toolkit, chosen at link time:
// Qt Widgets (platform_updater_ui on Linux), the system's dialog manager and
// common controls (on Windows). Message boxes are platform/message_box.h.
//
// Threads: Gui, the dialog's construction, exec() and destruction belong to
// the main thread, after Gui exists. updateProcess and enableClose may come
// from any thread; they reach the controls through the main thread's event
// loop. The dialog owns its controls; the tasks that update it must be done
// (or the process gone) before it is destroyed.
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The process's GUI: made first thing on the main thread, before any message
// box or dialog, and kept until the end.
class Gui {
public:
    Gui(int& argc, char** argv);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A modeless dialog without owner, shown centred on the screen when made,
// with caption but no system menu; close requests (Alt+F4) and Escape are
// ignored. The button is disabled until enableClose.
class ProgressDialog {
public:
    // onClose runs on the main thread when the user presses the enabled close
    // button, once the dialog is gone from the screen.
    explicit ProgressDialog(std::function<void()> onClose);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Sets the status text, returning once the main thread shows it, and the
    // bar's position (clamped to 0..100).
    void updateProcess(const std::string& text, int position);
    void enableClose();

    // Runs the main thread's event loop until it quits; returns its exit code.
    int exec();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
