#pragma once
// The offline front end: the embedded store under "/offline". Its requests read
// the store on the server's tasks.

// Adds the prefix route "/offline"; the request path is the store path.
void RegisterHttpOfflineDirService();
