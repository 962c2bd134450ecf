/*
 * Wraps the platform's HID backend: lists device paths, opens a device by path, and reads its
 * attributes and capabilities or writes output reports. Open hands the backend's handle to a
 * Device, whose methods check under lock that it is still there. Open and DeviceInfo put the
 * operation and path into their error text through deviceError.
 */
#include "core/services/scanner/hid.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/log/logger.h"

namespace hide {

void LogNotices() {
    // The text is passed as an argument, so braces in it are not read as a format.
    platform::hid::setNoticeSink([](const std::string& text) { logger::log.Infof("{}", text); });
}

Error deviceError(const std::string& func, const std::string& path, const Error& err) {
    return Error::make(func + " " + path + ": " + err.text());
}

Result<std::vector<platform::hid::DeviceEntry>> Entries() { return platform::hid::backend().enumerate(); }

Result<std::vector<std::string>> FindDevices() {
    auto [entries, err] = Entries();
    if (err) return {{}, err};
    std::vector<std::string> paths;
    for (auto& e : entries) paths.push_back(e.path);
    return {std::move(paths), {}};
}

Result<std::vector<std::string>> Names() { return FindDevices(); }

Result<std::unique_ptr<Device>> Open(const std::string& path) {
    auto [h, err] = platform::hid::backend().open(path);
    if (err) return {nullptr, deviceError("Open", path, err)};
    return {std::make_unique<Device>(path, std::move(h)), {}};
}

namespace {

std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The ++i also skips the second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        base::appendUtf8(out, c);
    }
    return out;
}

std::string serialFromFeature(platform::hid::Device& handle) {
    uint8_t buf[16] = {0x12};
    if (handle.getFeature(buf, sizeof buf).status != platform::hid::Status::ok) return "";
    // Bytes 1 to 6 are printed in reverse: 01 02 03 04 05 06 gives "06:05:04:03:02:01".
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", buf[6], buf[5], buf[4], buf[3], buf[2], buf[1]);
}

}  // namespace

std::string GetSerialNo(platform::hid::Device& handle) {
    if (auto s = handle.serialNumber()) {
        std::u16string paired;
        // Puts a colon before every second character but the first: "a1b2c3d4e5f6" becomes
        // "a1:b2:c3:d4:e5:f6", just the 17 bytes asked for below. Shorter texts fall back to the
        // feature report.
        for (size_t i = 0; i < s->size() && i < 256 && (*s)[i] != 0; ++i) {
            if (i % 2 == 0 && i != 0) paired += u':';
            paired += (*s)[i];
        }
        std::string text = utf8(paired);
        if (text.size() >= 17) return text;
    }
    return serialFromFeature(handle);
}

Result<DeviceInfo> Device::DeviceInfo() {
    // scoped_lock takes both mutexes without deadlock, whatever order other code locks them in.
    std::scoped_lock l(rl, wl);
    if (!handle) return {{}, deviceError("ds4.DeviceInfo", name, asyncio::ErrClosed)};
    const auto& e = handle->entry();
    // An unreadable serial number leaves an empty string here, while failing caps fail the whole
    // call.
    hide::DeviceInfo info{name, hide::Attr{e.vendorId, e.productId, e.release, GetSerialNo(*handle)}, {}};
    auto [c, err] = handle->caps();
    if (err) return {{}, deviceError("ds4.DeviceInfo", name, err)};
    info.Caps = hide::Caps{c.usage, c.usagePage, c.inputLen, c.outputLen, c.featureLen, c.numLinkCollectionNodes,
                           c.numInputButtonCaps, c.numInputValueCaps, c.numInputDataIndices, c.numOutputButtonCaps,
                           c.numOutputValueCaps, c.numOutputDataIndices, c.numFeatureButtonCaps,
                           c.numFeatureValueCaps, c.numFeatureDataIndices};
    return {std::move(info), {}};
}

Error Device::SetOutputReport(std::span<const uint8_t> report) {
    if (report.empty()) return Error::make("SetOutputReport: empty report");
    // Held through the write, so reports go out one at a time and DeviceInfo waits for them.
    std::lock_guard l(wl);
    if (!handle) return asyncio::ErrClosed;
    return asyncio::ioError(handle->write(report.data(), report.size(), -1));
}

}  // namespace hide
