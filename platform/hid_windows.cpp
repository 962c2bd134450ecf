// HID on Windows: the device-installation functions list the interfaces, the
// HID class functions describe them, and reads and writes are overlapped on
// handles opened by CreateFileW, each with its own event, cancelled with
// CancelIoEx when their time is up.
#include <windows.h>

#include <setupapi.h>
// MinGW's hidsdi.h declares C functions without extern "C".
extern "C" {
#include <hidsdi.h>
}
#include <hidpi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hid_sim.h"
#include "platform/hid_system.h"
#include "platform/wide.h"

namespace platform::hid {
namespace {

// "vid_0525", "pid_a4ac", "mi_01" in a device path: the hexadecimal number
// after the tag, or -1.
int numberAfter(const std::string& path, const char* tag) {
    // The path is lowered first because tags are given in lower case while Windows may spell them
    // "VID_". For "vid_0525" strtol reads base 16 from just past the tag, stops at the first
    // character that is no hex digit, and gives 0x0525, which is 1317.
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find(tag);
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    long v = std::strtol(lower.c_str() + at + std::strlen(tag), &end, 16);
    // An end pointer still at the start means that no digit followed the tag, which counts as a
    // missing tag and not as the number 0.
    return end == lower.c_str() + at + std::strlen(tag) ? -1 : static_cast<int>(v);
}

// Works on any open handle and leaves it open: describe calls it on a short-lived one,
// HidDevice::caps on its own.
Result<Caps> capsOf(HANDLE h) {
    PHIDP_PREPARSED_DATA pre = nullptr;
    if (!HidD_GetPreparsedData(h, &pre)) return {{}, win::sysError("HidD_GetPreparsedData")};
    HIDP_CAPS c{};
    NTSTATUS st = HidP_GetCaps(pre, &c);
    // Freed before the status is looked at, so that the failing path releases the block too.
    HidD_FreePreparsedData(pre);
    if (st != HIDP_STATUS_SUCCESS) {
        char text[64];
        std::snprintf(text, sizeof text, "hid.GetCaps() failed with error code %#x", static_cast<unsigned>(st));
        return {{}, Error::make(text)};
    }
    Caps out;
    out.usage = c.Usage;
    out.usagePage = c.UsagePage;
    // The three report lengths are in bytes and count the leading report ID byte.
    out.inputLen = c.InputReportByteLength;
    out.outputLen = c.OutputReportByteLength;
    out.featureLen = c.FeatureReportByteLength;
    out.numLinkCollectionNodes = c.NumberLinkCollectionNodes;
    out.numInputButtonCaps = c.NumberInputButtonCaps;
    out.numInputValueCaps = c.NumberInputValueCaps;
    out.numInputDataIndices = c.NumberInputDataIndices;
    out.numOutputButtonCaps = c.NumberOutputButtonCaps;
    out.numOutputValueCaps = c.NumberOutputValueCaps;
    out.numOutputDataIndices = c.NumberOutputDataIndices;
    out.numFeatureButtonCaps = c.NumberFeatureButtonCaps;
    out.numFeatureValueCaps = c.NumberFeatureValueCaps;
    out.numFeatureDataIndices = c.NumberFeatureDataIndices;
    return {out, {}};
}

// What the path and the device itself tell; a device that cannot be opened
// (a keyboard the system holds) is listed with its path's numbers alone.
DeviceEntry describe(const std::string& path) {
    DeviceEntry e;
    e.path = path;
    // A path without the tag gives -1, which becomes 0 here since the ids are unsigned;
    // interfaceNumber below keeps the -1 as its mark for "none".
    e.vendorId = static_cast<uint16_t>(std::max(0, numberAfter(path, "vid_")));
    e.productId = static_cast<uint16_t>(std::max(0, numberAfter(path, "pid_")));
    e.interfaceNumber = numberAfter(path, "mi_");
    // Access 0 asks for neither reading nor writing: the attributes and capabilities can be
    // queried without it.
    HANDLE h = CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return e;
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    // The ids the device reports replace those parsed from the path; if the query fails, the
    // parsed ones stay.
    if (HidD_GetAttributes(h, &a)) {
        e.vendorId = a.VendorID;
        e.productId = a.ProductID;
        e.release = a.VersionNumber;
    }
    // A device whose capabilities cannot be read is still listed, with the usage fields left at
    // their defaults.
    if (auto [c, err] = capsOf(h); !err) {
        e.usagePage = c.usagePage;
        e.usage = c.usage;
    }
    CloseHandle(h);
    return e;
}

// The path of one interface: the detail record's text after its size field.
Result<std::string> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
    DWORD size = 0;
    // This first call has no buffer and is expected to fail while storing the needed size; only a
    // size still at 0 is a real error.
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr) && size == 0)
        return {{}, win::sysError("GetDevicePath")};
    // The size is in bytes and covers the header and the text. The extra zeroed wchar_t keeps the
    // text terminated.
    std::vector<unsigned char> buf(size + sizeof(wchar_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buf.data());
    // cbSize is the size of the fixed structure, not of the buffer; the call rejects any other
    // value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr))
        return {{}, win::sysError("GetDevicePath")};
    return {win::narrow(detail->DevicePath), {}};
}

// Walks each present HID device and, inside it, each of its interfaces. One unreadable path makes
// the whole listing fail, but the device set is destroyed before either return.
Result<std::vector<std::string>> listPaths() {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {{}, win::sysError("SetupDiGetClassDevs")};
    std::vector<std::string> out;
    Error err;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; !err && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        // The index starts again at 0 for each device, as one device may expose several
        // interfaces; the call returns false past the last.
        for (DWORD j = 0; SetupDiEnumDeviceInterfaces(set, &dev, &hidClass, j, &iface); ++j) {
            auto [path, perr] = interfacePath(set, iface);
            if (perr) {
                // The break leaves only the inner loop; the outer one stops on its !err condition.
                err = perr;
                break;
            }
            out.push_back(std::move(path));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    if (err) return {{}, err};
    return {std::move(out), {}};
}

// The error codes taken to mean that the device went away. An aborted operation is among them, yet
// a transfer that run cancels itself never gets here, since run returns timeout first.
bool gone(DWORD code) {
    return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_FILE_NOT_FOUND || code == ERROR_GEN_FAILURE ||
           code == ERROR_OPERATION_ABORTED || code == ERROR_BAD_COMMAND;
}

// A lost device is told by its status alone, without text; other codes carry the system's message.
Io fail(DWORD code) {
    if (gone(code)) return {0, Status::disconnected, {}};
    return {0, Status::failed, win::messageOf(code)};
}

// One overlapped transfer with its own event; a timed-out one is cancelled
// and waited for, so that the buffer is free again when this returns.
class Overlapped {
public:
    // The event is manual-reset, so the wait in run does not consume the signal that
    // GetOverlappedResult may look at afterwards.
    Overlapped() { ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov_.hEvent) CloseHandle(ov_.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    bool ok() const { return ov_.hEvent != nullptr; }

    // start issues the ReadFile or WriteFile with the OVERLAPPED it is handed. A negative timeout
    // waits without limit, 0 only polls. As ov_ is reused, one object carries one transfer at a
    // time.
    template <class Start>
    Io run(HANDLE h, int timeoutMs, Start start) {
        ResetEvent(ov_.hEvent);
        DWORD n = 0;
        // Even a transfer that completes at once goes through finish, because the callers pass no
        // byte counter to ReadFile and WriteFile.
        if (start(&ov_)) return finish(h, n);
        DWORD code = GetLastError();
        // ERROR_IO_PENDING means the transfer is under way; with another code nothing was started,
        // so there is nothing to cancel.
        if (code != ERROR_IO_PENDING) return fail(code);
        DWORD w = WaitForSingleObject(ov_.hEvent, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (w == WAIT_TIMEOUT) {
            CancelIoEx(h, &ov_);
            GetOverlappedResult(h, &ov_, &n, TRUE);
            return {0, Status::timeout, {}};
        }
        if (w != WAIT_OBJECT_0) return fail(GetLastError());
        return finish(h, n);
    }

private:
    Io finish(HANDLE h, DWORD& n) {
        if (!GetOverlappedResult(h, &ov_, &n, TRUE)) return fail(GetLastError());
        return {static_cast<int>(n), Status::ok, {}};
    }
    OVERLAPPED ov_{};
};

// Owns the handle. Reads and writes each have their own Overlapped, so one of each can be in
// flight on the same handle.
class HidDevice final : public Device {
public:
    HidDevice(HANDLE h, DeviceEntry e) : h_(h), entry_(std::move(e)) {}
    ~HidDevice() override { CloseHandle(h_); }
    // To be checked after construction: without both events the transfers cannot be waited for.
    bool ok() const { return reads_.ok() && writes_.ok(); }

    Io read(uint8_t* buf, size_t len, int timeoutMs) override {
        return reads_.run(h_, timeoutMs,
                          [&](OVERLAPPED* ov) { return ReadFile(h_, buf, static_cast<DWORD>(len), nullptr, ov); });
    }
    Io write(const uint8_t* data, size_t len, int timeoutMs) override {
        return writes_.run(h_, timeoutMs,
                           [&](OVERLAPPED* ov) { return WriteFile(h_, data, static_cast<DWORD>(len), nullptr, ov); });
    }
    // The caller puts the report ID in buf[0] before the call. HidD_GetFeature tells only success
    // or failure, so the count returned is the length asked for.
    Io getFeature(uint8_t* buf, size_t len) override {
        if (!HidD_GetFeature(h_, buf, static_cast<ULONG>(len))) return fail(GetLastError());
        return {static_cast<int>(len), Status::ok, {}};
    }
    const DeviceEntry& entry() const override { return entry_; }
    std::optional<std::u16string> serialNumber() override {
        // Zero-filled and larger than the length passed on, so the loop below finds an end.
        wchar_t buf[256] = {};
        if (!HidD_GetSerialNumberString(h_, buf, 255)) return std::nullopt;
        std::u16string out;
        // A Windows wchar_t is one UTF-16 unit, so the cast loses nothing and surrogate pairs pass
        // through unchanged.
        for (size_t i = 0; i < 256 && buf[i]; ++i) out.push_back(static_cast<char16_t>(buf[i]));
        return out;
    }
    Result<Caps> caps() override { return capsOf(h_); }

private:
    HANDLE h_;
    DeviceEntry entry_;
    Overlapped reads_, writes_;
};

class System final : public Backend {
public:
    // Real devices come first, simulated ones after them; when the system listing fails, neither
    // is returned.
    Result<std::vector<DeviceEntry>> enumerate() override {
        auto [paths, err] = listPaths();
        if (err) return {{}, err};
        std::vector<DeviceEntry> out;
        for (auto& p : paths) out.push_back(describe(p));
        for (auto& e : sim::entries()) out.push_back(e);
        return {std::move(out), {}};
    }

    Result<std::unique_ptr<Device>> open(const std::string& path) override {
        // Simulated paths are taken out first, so they never reach CreateFileW.
        if (sim::owns(path)) return sim::open(path);
        // FILE_FLAG_OVERLAPPED is what lets run time out; without it ReadFile would block until a
        // report came.
        HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {nullptr, Error::make(win::messageOf(GetLastError()))};
        // From here the device owns h, so the early return below closes it too. describe opens and
        // closes a separate handle.
        auto dev = std::make_unique<HidDevice>(h, describe(path));
        if (!dev->ok()) return {nullptr, Error::make(win::messageOf(GetLastError()))};
        return {std::move(dev), {}};
    }
};

}  // namespace

Backend& systemBackend() {
    // Built on the first call; the language makes that initialization happen once even when
    // threads race.
    static System system;
    return system;
}

}  // namespace platform::hid
