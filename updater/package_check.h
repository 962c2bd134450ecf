#pragma once
// Packages and version documents are signed by their maker: an Ed25519
// signature over the SHA-512 digest of their bytes, published as Base64 text
// beside them (their address + ".sig"). The digest lets a package be checked
// as a stream. Pure functions, callable from any thread.
#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace updater {

using Digest = std::array<std::uint8_t, 64>;

// SHA-512 of a file, read in pieces.
Result<Digest> packageDigest(const std::string& path);
Digest bytesDigest(const std::string& bytes);

// Checks signatureText (Base64, blanks around it allowed) for the package
// file against publicKey (the raw 32-byte Ed25519 key in Base64).
Error verifyPackage(const std::string& path, const std::string& signatureText, const std::string& publicKey);
// The same for bytes in memory (a version document).
Error verifyBytes(const std::string& bytes, const std::string& signatureText, const std::string& publicKey);

}  // namespace updater
