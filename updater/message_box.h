#pragma once
// Message boxes without owner window, with the system's flag words.
#include <string>

namespace updater {

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_SETFOREGROUND = 0x10000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Blocks until answered; returns the button pressed. System-modal boxes stay
// above every window.
int messageBox(const std::string& title, const std::string& text, unsigned flags);

}  // namespace updater
