#pragma once
// A temporary database folder for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
        std::filesystem::remove_all(base::fsPath(root));
    }
    std::string root, saved;
};
