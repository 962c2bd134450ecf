#pragma once
// The offline front end: the embedded store under "/offline".

// Adds the prefix route "/offline"; the request path is the store path.
void RegisterHttpOfflineDirService();
