/*
 * Puts the embedded store under "/offline"; the handler shares ownership, so the store outlives
 * the registering call.
 */
#include "core/services/files/offline_route.h"

#include "core/server/registry.h"
#include "core/services/files/assetfs.h"

void RegisterHttpOfflineDirService() {
    auto store = std::make_shared<AssetFS>(offlineAssetFS());
    service::NewResourceService("/offline",
                                [store](service::Exchange& ex) { ex.respond(serveFile(*store, ex.request())); });
}
