// The main of the suites that run the core in their own process: the core
// starts up as its programs start it, before the first test (and not when
// the tests are only listed).
#include <gtest/gtest.h>

#include "tests/support/core_init.h"

namespace {

class CoreStartUp : public testing::Environment {
public:
    void SetUp() override { test::initCore(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new CoreStartUp);
    return RUN_ALL_TESTS();
}
