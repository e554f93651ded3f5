/*
 * Computes the MAC in two SHA-256 passes, the outer one over the inner digest, and compares
 * digests without an early exit.
 */
#include "net/HmacSha256.h"

#include <cstring>

namespace Glasswing {

Sha256::Digest HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen) {
  // Zeroed here, which does the padding: "tok" leaves 61 zero bytes.
  uint8_t block[Sha256::kBlockSize] = {};
  if (keyLen > Sha256::kBlockSize) {
    const Sha256::Digest hashed = Sha256::Hash(key, keyLen);
    std::memcpy(block, hashed.data(), hashed.size());
  } else if (keyLen > 0) {
    std::memcpy(block, key, keyLen);
  }

  uint8_t pad[Sha256::kBlockSize];
  for (size_t i = 0; i < Sha256::kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  Sha256 inner;
  inner.Update(pad, sizeof(pad));
  if (msgLen > 0) inner.Update(msg, msgLen);
  const Sha256::Digest innerDigest = inner.Finish();

  // Starts again from block, since pad still holds the inner key.
  for (size_t i = 0; i < Sha256::kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  Sha256 outer;
  outer.Update(pad, sizeof(pad));
  outer.Update(innerDigest.data(), innerDigest.size());
  return outer.Finish();
}

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  // OR keeps any differing bit set to the end; a length of 0 compares equal.
  for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace Glasswing
