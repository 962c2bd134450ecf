// A simulated scanner on Windows is the server end of a named pipe; writers
// connect, write lines and leave, and the next writer may come.
#include "platform/hid.h"
#include "platform/hid_sim_pipe.h"
#include "platform/wide.h"

namespace platform::hid::sim {
namespace {

constexpr std::string_view pipePrefix = "\\\\.\\pipe\\";

class NamedPipe final : public Pipe {
public:
    NamedPipe(HANDLE h, HANDLE event) : h_(h) { ov_.hEvent = event; }
    ~NamedPipe() override {
        // A cancelled request still writes into ov_ and chunk_: wait until it is done with them.
        if (pending_) {
            CancelIoEx(h_, &ov_);
            DWORD n = 0;
            GetOverlappedResult(h_, &ov_, &n, TRUE);
        }
        CloseHandle(h_);
        CloseHandle(ov_.hEvent);
    }

    bool present() override { return true; }

    std::optional<std::string> readSome(std::string& out, int waitMs) override {
        if (!pending_) {
            ResetEvent(ov_.hEvent);
            BOOL done = connected_ ? ReadFile(h_, chunk_, sizeof chunk_, nullptr, &ov_) : ConnectNamedPipe(h_, &ov_);
            DWORD code = done ? 0 : GetLastError();
            // A writer that already left (ERROR_NO_DATA) may have left lines behind: read them first.
            if (!connected_ && (code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA)) {
                connected_ = true;
                return std::nullopt;
            }
            if (!done && code != ERROR_IO_PENDING) return lost(code);
            pending_ = true;
        }
        if (WaitForSingleObject(ov_.hEvent, static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0) return std::nullopt;
        pending_ = false;
        DWORD n = 0;
        if (!GetOverlappedResult(h_, &ov_, &n, FALSE)) return lost(GetLastError());
        if (connected_) out.append(chunk_, n);
        connected_ = true;
        return std::nullopt;
    }

private:
    // A writer that left frees the pipe for the next one.
    std::optional<std::string> lost(DWORD code) {
        if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA) return win::messageOf(code);
        DisconnectNamedPipe(h_);
        connected_ = false;
        return std::nullopt;
    }

    HANDLE h_;
    OVERLAPPED ov_{};
    bool pending_ = false;
    bool connected_ = false;
    char chunk_[4096];
};

}  // namespace

bool ensurePipe(const std::string& name) {
    if (name.rfind(pipePrefix, 0) == 0 && name.size() > pipePrefix.size()) return true;
    notice("simulated scanner " + name + ": not a pipe name (\\\\.\\pipe\\...), ignored");
    return false;
}

Result<std::unique_ptr<Pipe>> openPipe(const std::string& name) {
    HANDLE h = CreateNamedPipeW(win::widen(name).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {nullptr, Error::make(win::messageOf(GetLastError()))};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        CloseHandle(h);
        return {nullptr, Error::make(win::messageOf(GetLastError()))};
    }
    return {std::make_unique<NamedPipe>(h, event), {}};
}

}  // namespace platform::hid::sim
