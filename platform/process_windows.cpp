// CreateProcessW with a command line quoted by the usual Windows rules, so no
// command interpreter ever sees an argument; the process list comes from a
// Toolhelp snapshot.
#include <map>
#include <set>
#include <vector>

#include "platform/process.h"
#include "platform/wide.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
    // An argument without blanks or quotes goes through unchanged, backslashes included, since
    // those matter only in front of a quote. The empty argument must be quoted, or it would vanish
    // from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
        if (i == arg.size()) {
            out.append(slashes * 2, L'\\');
            break;
        }
        // Before a quote, n backslashes become 2n+1: the pairs read back as the n originals and
        // the odd one escapes the quote. One backslash and a quote thus become three and a quote;
        // before any other character the run stays as it is.
        if (arg[i] == L'"') out.append(slashes * 2 + 1, L'\\');
        else out.append(slashes, L'\\');
        out += arg[i];
    }
    return out + L"\"";
}

Error start(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir,
            DWORD flags) {
    std::wstring line = quote(win::widen(program));
    for (const auto& a : args) line += L' ' + quote(win::widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring dir = win::widen(workingDir);
    // Without a folder in its name the program is looked up as the system does.
    bool searched = program.find_first_of("\\/") == std::string::npos;
    std::wstring app = win::widen(program);
    // With a null application name the system takes the program from the first token of line,
    // which is why line starts with the quoted program. The line is passed as data() because
    // CreateProcessW may write into it. An empty workingDir leaves the child in this process's
    // current directory.
    if (!CreateProcessW(searched ? nullptr : app.c_str(), line.data(), nullptr, nullptr, FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return win::sysError("start " + program);
    // Closing the handles does not end the child; nothing waits for it, so success means only that
    // it was created.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

std::wstring lower(std::wstring s) {
    CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

std::wstring fullPath(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(win::widen(path).c_str(), MAX_PATH * 4, full, nullptr);
    // The call returns 0 on failure and the size it needs when the buffer is too small; in both
    // cases the path is used as given.
    return n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : win::widen(path);
}

// The executable a process runs, empty when it cannot be asked.
std::wstring imagePath(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return {};
    wchar_t buf[MAX_PATH * 4];
    // In: the buffer's capacity in characters. Out: the length of the path without its terminator.
    DWORD n = MAX_PATH * 4;
    bool ok = QueryFullProcessImageNameW(h, 0, buf, &n);
    CloseHandle(h);
    return ok ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
    return start(program, args, workingDir, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
}

Error revealFile(const std::string& path) {
    std::string target = win::narrow(fullPath(path));
    // explorer takes "/select," and the path as one argument.
    return start("explorer.exe", {"/select," + target}, {}, 0);
}

bool isProgram(const std::string& path) {
    DWORD type = 0;
    return GetBinaryTypeW(win::widen(path).c_str(), &type);
}

std::vector<std::string> arguments(int, char**) {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    // Taken from the UTF-16 command line rather than from argv, whose narrow strings cannot hold
    // every character. If parsing fails, w is null and the list stays empty.
    for (int i = 0; w && i < n; ++i) out.push_back(win::narrow(w[i]));
    if (w) LocalFree(w);
    return out;
}

void ignoreBrokenPipes() {}

void returnLargeBlocks() {}

Result<int> killProgram(const std::string& exePath) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return {0, win::sysError("list processes")};
    const std::wstring wanted = lower(fullPath(exePath));
    const DWORD self = GetCurrentProcessId();
    std::set<DWORD> targets;
    std::multimap<DWORD, DWORD> children;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        // Parent links are kept for every process, matching or not, because a child may be listed
        // before its parent; descendants are worked out once the snapshot is read.
        children.emplace(e.th32ParentProcessID, e.th32ProcessID);
        if (e.th32ProcessID != self && lower(imagePath(e.th32ProcessID)) == wanted) targets.insert(e.th32ProcessID);
    }
    CloseHandle(snap);

    // every descendant of a target goes with it
    std::vector<DWORD> pending(targets.begin(), targets.end());
    while (!pending.empty()) {
        DWORD p = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(p);
        for (auto it = from; it != to; ++it)
            if (it->second != self && targets.insert(it->second).second) pending.push_back(it->second);
    }
    int ended = 0;
    for (DWORD p : targets) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, p);
        // A process that has already ended or denies access is skipped, so the count returned can
        // be smaller than targets.
        if (!h) continue;
        if (TerminateProcess(h, 1)) ++ended;
        CloseHandle(h);
    }
    return {ended, {}};
}

}  // namespace platform
