#pragma once
// A state of the recording window manager that differs only in the cursor.
#include "platform/window_manager_fake.h"

inline platform::FakeWindowManager::State withCursor(platform::Point p) {
    platform::FakeWindowManager::State s;
    s.cursor = p;
    return s;
}
