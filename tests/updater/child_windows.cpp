#include <windows.h>

#include <stdexcept>
#include <thread>

#include "base/path.h"
#include "child.h"
#include "platform/wide.h"

namespace test {
namespace {

// An inheritable handle for a child's standard stream; readers may open the file meanwhile.
HANDLE stream(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.empty() ? L"NUL" : path.wstring().c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err) {
    // the tests' arguments hold blanks but never quotes
    std::wstring line;
    for (const auto& a : args) line += (line.empty() ? L"\"" : L" \"") + platform::win::widen(a) + L"\"";
    HANDLE o = stream(out), e = stream(err), in = stream({});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = o;
    si.hStdError = e;
    PROCESS_INFORMATION pi{};
    bool searched = args[0].find_first_of("\\/") == std::string::npos;
    BOOL ok = CreateProcessW(searched ? nullptr : base::fsPath(args[0]).wstring().c_str(), line.data(), nullptr,
                             nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi);
    for (HANDLE h : {o, e, in}) CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot start " + args[0]);
    CloseHandle(pi.hThread);
    id_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

Child::~Child() {
    if (!exitCode(std::chrono::milliseconds(0))) kill();
    CloseHandle(reinterpret_cast<HANDLE>(id_));
}

std::optional<int> Child::exitCode(std::chrono::milliseconds limit) {
    if (code_) return code_;
    HANDLE h = reinterpret_cast<HANDLE>(id_);
    if (WaitForSingleObject(h, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    code_ = static_cast<int>(code);
    return code_;
}

void Child::kill() {
    if (code_) return;
    HANDLE h = reinterpret_cast<HANDLE>(id_);
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    code_ = 1;
}

void setEnv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(platform::win::widen(name).c_str(),
                            value.empty() ? nullptr : platform::win::widen(value).c_str());
}

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK byTitle(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    if (!IsWindowVisible(w) || text != s->title) return TRUE;
    s->found = w;
    return FALSE;
}

}  // namespace

// As the keyboard would: the key goes to the focus of the window's thread,
// where the dialog manager turns it into the default button or a cancel;
// Alt+F4 becomes the system's close command.
bool press(const std::string& title, const std::string& keys) {
    UINT key = keys == "Return" ? VK_RETURN : keys == "Escape" ? VK_ESCAPE : 0;
    if (!key && keys != "alt+F4") throw std::invalid_argument("no such key: " + keys);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A window found may be one just closing: a post to it fails, and the
    // next one is looked for.
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Search s{platform::win::widen(title)};
        EnumWindows(byTitle, reinterpret_cast<LPARAM>(&s));
        if (!s.found) continue;
        if (!key) {
            if (PostMessageW(s.found, WM_SYSCOMMAND, SC_CLOSE, 0)) return true;
            continue;
        }
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        HWND target = s.found;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(s.found, nullptr), &info) && info.hwndFocus) target = info.hwndFocus;
        if (PostMessageW(target, WM_KEYDOWN, key, 1) && PostMessageW(target, WM_KEYUP, key, 0xC0000001)) return true;
    }
}

}  // namespace test
