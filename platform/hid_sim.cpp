#include "platform/hid_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "platform/hid_sim_pipe.h"

namespace platform::hid::sim {
namespace {

constexpr const char* prefix = "sim:";
constexpr size_t maxPayload = 1018;  // what fits in a 1025-byte input report

std::vector<std::string> pipes() {
    std::vector<std::string> out;
    const char* env = std::getenv("TESSERA_SIM_SCANNER");
    if (!env) return out;
    std::string all = env;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string describe(const uint8_t* d, size_t len) {
    // d[0] is the report ID; the command starts at d[1].
    if (len >= 8 && d[1] == 0x55 && d[2] == 0xAA) {
        if (d[3] == 0x29) return "voice " + std::to_string(d[6]);
        if (d[3] == 0x24) return d[6] ? "light white on" : "light off";
    }
    std::string out = "output report";
    for (size_t i = 1; i < len && i < 9; ++i)
        out += ' ' + base::hexEncode(std::string_view(reinterpret_cast<const char*>(d + i), 1), base::HexCase::upper);
    return out;
}

class Scanner final : public Device {
public:
    Scanner(std::unique_ptr<Pipe> pipe, DeviceEntry e) : pipe_(std::move(pipe)), entry_(std::move(e)) {}

    Io read(uint8_t* buf, size_t len, int timeoutMs) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!pipe_->present()) return {0, Status::disconnected, {}};
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) return {report(line, buf, len), Status::ok, {}};
            }
            int wait = 50;  // notice removal of the pipe even without a limit
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) return {0, Status::timeout, {}};
                wait = static_cast<int>(std::min<long long>(left, wait));
            }
            if (auto failed = pipe_->readSome(pending_, wait)) return {0, Status::failed, *failed};
        }
    }

    Io write(const uint8_t* data, size_t len, int) override {
        if (!pipe_->present()) return {0, Status::disconnected, {}};
        notice("simulated scanner " + pipe() + ": " + describe(data, len));
        return {static_cast<int>(len), Status::ok, {}};
    }

    Io getFeature(uint8_t*, size_t) override { return {0, Status::failed, "Operation not supported"}; }
    const DeviceEntry& entry() const override { return entry_; }
    std::optional<std::u16string> serialNumber() override {
        std::u16string s;
        for (char c : serial_) s.push_back(static_cast<char16_t>(c));
        return s;
    }
    Result<Caps> caps() override {
        Caps c;
        c.usagePage = entry_.usagePage;
        c.usage = entry_.usage;
        c.inputLen = c.outputLen = 1025;
        c.numLinkCollectionNodes = 1;
        c.numInputValueCaps = c.numOutputValueCaps = 1;
        c.numInputDataIndices = c.numOutputDataIndices = 1;
        return {c, {}};
    }

    void setSerial(std::string s) { serial_ = std::move(s); }

private:
    std::string pipe() const { return entry_.path.substr(std::strlen(prefix)); }

    // 0, 55 AA, type, 0, length (LE), payload, check byte.
    static int report(std::string line, uint8_t* buf, size_t len) {
        if (line.size() > maxPayload) {
            notice("simulated scanner: line of " + std::to_string(line.size()) + " bytes cut to " + std::to_string(maxPayload));
            line.resize(maxPayload);
        }
        std::vector<uint8_t> r = {0x00, 0x55, 0xAA, 0x30, 0x00, static_cast<uint8_t>(line.size() & 0xFF),
                                  static_cast<uint8_t>(line.size() >> 8)};
        r.insert(r.end(), line.begin(), line.end());
        uint8_t check = 0;
        for (size_t i = 1; i < r.size(); ++i) check ^= r[i];
        r.push_back(check);
        size_t n = std::min(len, r.size());
        std::memcpy(buf, r.data(), n);
        return static_cast<int>(n);
    }

    std::unique_ptr<Pipe> pipe_;
    DeviceEntry entry_;
    std::string serial_;
    std::string pending_;
};

}  // namespace

std::vector<DeviceEntry> entries() {
    std::vector<DeviceEntry> out;
    for (auto& p : pipes())
        if (ensurePipe(p)) out.push_back({prefix + p, 0x0525, 0xA4AC, 0x0100, 1, 0xFF00, 0x0001});
    return out;
}

bool owns(const std::string& path) { return path.rfind(prefix, 0) == 0; }

Result<std::unique_ptr<Device>> open(const std::string& path) {
    auto list = pipes();
    std::string pipe = path.substr(std::strlen(prefix));
    size_t index = 0;
    while (index < list.size() && list[index] != pipe) ++index;
    if (index == list.size() || !ensurePipe(pipe)) return {nullptr, Error::make("no such simulated scanner")};
    auto [p, err] = openPipe(pipe);
    if (err) return {nullptr, err};
    auto dev = std::make_unique<Scanner>(std::move(p), DeviceEntry{path, 0x0525, 0xA4AC, 0x0100, 1, 0xFF00, 0x0001});
    char serial[32];
    std::snprintf(serial, sizeof serial, "5349%08X", static_cast<unsigned>(index));
    dev->setSerial(serial);
    return {std::move(dev), {}};
}

}  // namespace platform::hid::sim
