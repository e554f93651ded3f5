/*
 * Creates keys, signs and verifies by wrapping raw key bytes in OpenSSL key objects and using its
 * one-shot digest calls. Signing and public key derivation both start from the seed through one
 * helper, while verification first screens the public key against a table of small-order points.
 * Library failures come back as false, and the calls share no mutable state of their own.
 */
#include "ed25519/Ed25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace Ed25519 {
namespace {

// These deleters let the smart pointers free OpenSSL objects on every return path, early failures
// included.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The y coordinates of the points of small order, little-endian, sign bit clear: 0 (order 4),
// 1 (the identity), the two points of order 8, p - 1 (order 2), and p and p + 1, which are
// non-canonical encodings of 0 and 1.
constexpr uint8_t kSmallOrder[][kPublicKeySize] = {
    {0},
    {1},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// The result is empty when OpenSSL refuses the key, so callers test it before use.
Pkey PrivateKey(const Seed& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

bool IsWeakKey(const uint8_t publicKey[kPublicKeySize]) {
  for (const auto& point : kSmallOrder) {
    // The first 31 bytes must match exactly, and the top bit of the last one is masked because it
    // holds the sign of x. One table entry thus covers both encodings: a last byte of 0x85 becomes
    // 0x05.
    if (std::memcmp(publicKey, point, kPublicKeySize - 1) == 0 &&
        (publicKey[kPublicKeySize - 1] & 0x7f) == point[kPublicKeySize - 1]) {
      return true;
    }
  }
  return false;
}

bool Verify(const uint8_t signature[kSignatureSize], const uint8_t publicKey[kPublicKeySize],
            const uint8_t* message, size_t length) {
  // A null message is accepted only together with length 0.
  if (signature == nullptr || publicKey == nullptr || (message == nullptr && length != 0)) {
    return false;
  }
  if (IsWeakKey(publicKey)) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, kPublicKeySize));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing over the whole message.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Gives the library a valid pointer for an empty message; with length 0 the byte is not read.
  static const uint8_t kEmpty = 0;
  // A mismatch and a library error give different results, but neither is 1, so both become false.
  return EVP_DigestVerify(ctx.get(), signature, kSignatureSize, length == 0 ? &kEmpty : message,
                          length) == 1;
}

bool Generate(Seed& seed) { return RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1; }

bool PublicKeyOf(const Seed& seed, PublicKey& publicKey) {
  Pkey key = PrivateKey(seed);
  // Goes in as the room available and comes back as the bytes written, which must fill the array
  // exactly.
  size_t size = publicKey.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &size) == 1 &&
         size == publicKey.size();
}

bool Sign(const Seed& seed, const uint8_t* message, size_t length, Signature& signature) {
  Pkey key = PrivateKey(seed);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  size_t size = signature.size();
  static const uint8_t kEmpty = 0;
  return EVP_DigestSign(ctx.get(), signature.data(), &size, length == 0 ? &kEmpty : message,
                        length) == 1 &&
         size == signature.size();
}

}  // namespace Ed25519
