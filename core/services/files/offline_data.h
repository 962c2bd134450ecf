#pragma once
#include <cstdint>
#include <span>

// The embedded store's raw table; its source is generated at build time.
// Constant data: any thread.

struct EmbeddedFile {
    const char* name;                   // path inside the store, e.g. offline/api.js
    std::span<const unsigned char> gz;  // the content, gzip-compressed
    std::int64_t size;                  // uncompressed length
    std::int64_t modTime;               // seconds since 1970, UTC
};

std::span<const EmbeddedFile> offlineData();
