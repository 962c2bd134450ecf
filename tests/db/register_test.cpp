// Registering "database" by name, as the service: scheme does. A process of
// its own: the service may be registered only once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/server/registry.h"
#include "core/api/core.h"
#include "db_fixture.h"
#include "tests/support/ws_client.h"

using test::WsClient;

namespace {

// Takes the database service from unregistered to serving pages, using command URLs alone. Status
// goes from -1 to 1, a second register answers false, and a WebSocket client then opens a database
// and queries it at /db. The steps build on each other, so their order matters.
std::string scheme(const char* url) {
    // The reply is released with free, and a null one becomes a text that no expectation matches.
    std::unique_ptr<char, decltype(&std::free)> reply(coreRunServiceSchemeCommand(url), &std::free);
    return reply ? reply.get() : "<failed>";
}

using Register = TempRoot;

TEST_F(Register, DatabaseIsRegisteredByName) {
    EXPECT_EQ(scheme("service://status/database"), R"({"status":-1})");
    EXPECT_EQ(scheme("service://register/database"), R"({"status":true})");
    EXPECT_EQ(scheme("service://status/database"), R"({"status":1})");
    EXPECT_EQ(scheme("service://register/database"), R"({"status":false})");

    ASSERT_FALSE(service::ListenAndServe(":0"));
    WsClient c(service::ServingPort(), "/db");
    EXPECT_EQ(c.call(R"({"id":"1","cmd":"open","name":"r","pwd":"p"})"), R"({"id":"1","status":true})");
    EXPECT_EQ(c.call(R"({"id":"2","cmd":"query","name":"r","query":"SELECT 'ok' AS name"})"),
              R"({"data":[{"name":"ok"}],"id":"2","status":true})");
}

}  // namespace
