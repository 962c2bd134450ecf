#include "core/services/files/offline_route.h"

#include "core/server/registry.h"
#include "core/services/files/assetfs.h"
#include "core/api/core.h"
#include "core/api/lifecycle.h"

void RegisterHttpOfflineDirService() {
    auto store = std::make_shared<AssetFS>(offlineAssetFS());
    service::NewResourceService("/offline",
                                [store](service::Exchange& ex) { ex.respond(serveFile(*store, ex.request())); });
}

extern "C" void coreOfflineWeb(void) {
    core::waitInit();
    RegisterHttpOfflineDirService();
}
