// HMAC-SHA-256 (RFC 2104 over FIPS 180-4 SHA-256) and a comparison of MACs that takes the same time
// wherever the first difference lies. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Sha256.h"

namespace Glasswing {

// A key longer than the 64-byte block is replaced by its SHA-256; the key is zero-padded to 64
// bytes; result = SHA-256(key ^ opad || SHA-256(key ^ ipad || msg)), ipad 0x36, opad 0x5c.
Sha256::Digest HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen);

// True when the length bytes at a and b are equal. Looks at every byte whatever it finds, so the
// time taken tells nothing about where a forged MAC first went wrong.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace Glasswing
