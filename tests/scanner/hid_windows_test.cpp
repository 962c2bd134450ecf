/*
 * Runs device listing, opening and description against the real system and checks that the two
 * layers agree on what is present. On real Windows the devices are unknown, so only general
 * properties are checked; under Wine the exact set is.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/services/scanner/hid.h"
#include "platform/hid.h"
#include "tests/support/portable.h"

namespace {

// The class driver's listing, opening and description for real, with no
// backend installed. Wine's HID devices are its own virtual mouse and
// keyboard (vendor 0x845E), so there the outcome is known.
TEST(SystemHid, ListsOpensAndDescribesThePresentDevices) {
    auto [paths, err] = hide::Names();
    ASSERT_FALSE(err) << err.text();
    auto [entries, eerr] = platform::hid::backend().enumerate();
    ASSERT_FALSE(eerr) << eerr.text();
    // Both listings must see the same number of devices, so one plugged in or removed between the
    // two calls would fail this.
    ASSERT_EQ(entries.size(), paths.size());
    for (auto& e : entries) {
        EXPECT_EQ(e.path.rfind("\\\\?\\hid#", 0), 0u) << e.path;
        EXPECT_FALSE(platform::hid::isScanner(e)) << e.path;
    }
    if (!test_support::underWine()) return;

    ASSERT_EQ(entries.size(), 2u);
    std::vector<std::pair<uint16_t, uint16_t>> usages;
    for (auto& e : entries) {
        EXPECT_EQ(e.vendorId, 0x845E) << e.path;
        usages.emplace_back(e.usagePage, e.usage);
    }
    // The listing order is not relied on, so the usages are sorted before comparing.
    std::sort(usages.begin(), usages.end());
    EXPECT_EQ(usages, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 2}, {1, 6}}));  // mouse, keyboard

    // The check above proved that one of the two entries is the keyboard, so if the first is not,
    // the second is.
    auto& keyboard = entries[0].usage == 6 ? entries[0] : entries[1];
    auto [d, oerr] = hide::Open(keyboard.path);
    ASSERT_FALSE(oerr) << oerr.text();
    auto [info, ierr] = d->DeviceInfo();
    ASSERT_FALSE(ierr) << ierr.text();
    EXPECT_EQ(info.Name, keyboard.path);
    ASSERT_TRUE(info.Attr && info.Caps);
    EXPECT_EQ(info.Attr->VendorId, 0x845E);
    EXPECT_EQ(info.Attr->ProductId, keyboard.productId);
    EXPECT_EQ(info.Caps->UsagePage, 1);
    EXPECT_EQ(info.Caps->Usage, 6);
    EXPECT_GT(info.Caps->InputLen, 0);
}

TEST(SystemHid, MissingPathFailsToOpenWithTheSystemsText) {
    // The path is well formed but is expected to name no present device, so opening it is what
    // fails.
    const std::string missing = "\\\\?\\hid#vid_0525&pid_a4ac&mi_01#9&9&9&9#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    auto [d, err] = hide::Open(missing);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(err.text(), "Open " + missing + ": " +
                              (test_support::underWine() ? "File not found." : "The system cannot find the file specified."));
}

}  // namespace
