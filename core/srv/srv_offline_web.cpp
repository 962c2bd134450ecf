/*
 * Answers requests under /offline from the offline asset file system.
 */
#include "core/srv/srv_offline_web.h"

#include "core/service/registry.h"
#include "core/srv/assetfs.h"
#include "core/srv/core.h"
#include "core/srv/lifecycle.h"

void RegisterHttpOfflineDirService() {
    // The handler holds a copy of this pointer, so the file system outlives this function.
    auto store = std::make_shared<AssetFS>(offlineAssetFS());
    service::NewResourceService("/offline",
                                [store](service::Exchange& ex) { ex.respond(serveFile(*store, ex.request())); });
}

extern "C" void coreOfflineWeb(void) {
    core::waitInit();
    RegisterHttpOfflineDirService();
}
