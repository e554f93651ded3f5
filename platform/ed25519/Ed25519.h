// Ed25519 signatures (RFC 8032) over OpenSSL's EVP interface: verification for the update path
// (manifests, code-signature records) and signing for the tools that make them.
//
// Verification refuses weak public keys (the small-order points, in any encoding of their sign
// bit), so a placeholder key such as all zeros can never accept anything. Every function is
// thread-safe and never throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ed25519 {

constexpr size_t kPublicKeySize = 32;
constexpr size_t kSeedSize = 32;  // the private key as RFC 8032 defines it
constexpr size_t kSignatureSize = 64;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Seed = std::array<uint8_t, kSeedSize>;
using Signature = std::array<uint8_t, kSignatureSize>;

// True when the signature is valid for the message under the public key. False for a weak key,
// a non-canonical signature, or any library failure.
bool Verify(const uint8_t signature[kSignatureSize], const uint8_t publicKey[kPublicKeySize],
            const uint8_t* message, size_t length);

// True for the encodings of the points of small order (identity, order 2, 4 and 8).
bool IsWeakKey(const uint8_t publicKey[kPublicKeySize]);

// A fresh private key from the system's random source; false when it failed.
bool Generate(Seed& seed);
// The public key of a private key; false on a library failure.
bool PublicKeyOf(const Seed& seed, PublicKey& publicKey);
// Signs the message; false on a library failure.
bool Sign(const Seed& seed, const uint8_t* message, size_t length, Signature& signature);

inline bool Verify(const Signature& signature, const PublicKey& publicKey,
                   const std::string& message) {
  return Verify(signature.data(), publicKey.data(),
                reinterpret_cast<const uint8_t*>(message.data()), message.size());
}

}  // namespace Ed25519
