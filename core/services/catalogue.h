#pragma once
#include <functional>
#include <string>
#include <vector>

// The services that can be registered by name (the service manager's
// "register" and the service: scheme's register command). The table is built on
// first use and read-only afterwards: any thread.

namespace core {

struct CatalogueEntry {
    std::string name;
    // Registers the service as its export does (enabled).
    std::function<void()> registration;
};

// One row per service that exists.
const std::vector<CatalogueEntry>& catalogue();

}  // namespace core
