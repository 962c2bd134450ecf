#pragma once
// Packages are signed by their maker: an Ed25519 signature over the SHA-512
// digest of the package bytes, published as Base64 text beside the package
// (its address + ".sig"). The digest lets a package be checked as a stream.
#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace updater {

using Digest = std::array<std::uint8_t, 64>;

// SHA-512 of a file, read in pieces.
Result<Digest> packageDigest(const std::string& path);

// Checks signatureText (Base64, blanks around it allowed) for the package
// file against publicKey (the raw 32-byte Ed25519 key in Base64).
Error verifyPackage(const std::string& path, const std::string& signatureText, const std::string& publicKey);

}  // namespace updater
