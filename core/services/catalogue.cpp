#include "core/services/catalogue.h"

#include "core/services/database/database_service.h"
#include "core/services/station/station_service.h"
#include "core/services/scanner/scanner_service.h"
#include "core/services/manager/manager_service.h"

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
