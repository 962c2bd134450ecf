#include "core/srv/catalogue.h"

#include "core/srv/srv_database.h"
#include "core/srv/srv_offline_scanner.h"
#include "core/srv/srv_scanner.h"
#include "core/srv/srv_service_manager.h"

namespace core {

// A service joins with one row here: its registry name and the call that
// registers it as its export does.
const std::vector<CatalogueEntry>& catalogue() {
    static const std::vector<CatalogueEntry> entries = {
        {"service_manager", RegisterServiceManagerService},
        {"scanner", RegisterScannerService},
        {"offline_scanner", [] { RegisterOfflineScannerService(true); }},
        {"database", RegisterDBService},
    };
    return entries;
}

}  // namespace core
