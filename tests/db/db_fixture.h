#pragma once
// A temporary database folder for each test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/api/lifecycle.h"
#include "core/services/database/db.h"
#include "tests/support/portable.h"

// Points dbRoot at a fresh folder for the test and removes it afterwards.
class TempRoot : public ::testing::Test {
protected:
    void SetUp() override {
        core::waitInit();
        root = test_support::makeTempDir("db-test-");
        saved = core::dbRoot;
        core::dbRoot = root;
    }
    void TearDown() override {
        core::dbRoot = saved;
        // Windows removes no open file, and the server lets a page's
        // databases go only once it has seen the connection end.
        std::error_code ec;
        for (int i = 0; i < 200; ++i) {
            std::filesystem::remove_all(base::fsPath(root), ec);
            if (!ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(ec) << root << ": " << ec.message();
    }
    std::string root, saved;
};
