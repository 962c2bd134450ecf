// Test entry for the updater's dialogs: the GUI made as the updater makes it;
// Qt without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/updater_ui.h"

int main(int argc, char** argv) {
#ifndef _WIN32
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    platform::Gui gui(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
