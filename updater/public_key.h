#pragma once
// The maker's Ed25519 public key (Base64 of the raw 32 bytes), fixed at build
// time; empty in a build without one, which has updates switched off.
namespace updater {
extern const char* const kPackagePublicKey;
}
