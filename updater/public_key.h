#pragma once
// The maker's Ed25519 public key (Base64 of the raw 32 bytes), fixed at build time.
namespace updater {
extern const char* const kPackagePublicKey;
}
