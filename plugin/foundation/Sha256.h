// SHA-256 (FIPS 180-4) with a streaming interface. Not thread-safe: one object per computation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Glasswing {

class Sha256 {
 public:
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kDigestSize = 32;
  using Digest = std::array<uint8_t, kDigestSize>;

  Sha256() { Reset(); }

  // Initial hash value, zero bit count, empty buffer.
  void Reset();
  // The compression function over one 64-byte block.
  void Block(const uint8_t* block);
  // Any split of a message into Update calls gives the same digest.
  void Update(const void* data, size_t length);
  // Pads, compresses the last block(s) and returns the digest; the object is reset afterwards and
  // may hash the next message.
  Digest Finish();

  static Digest Hash(const void* data, size_t length);

 private:
  uint32_t state_[8];
  uint64_t bitCount_;
  uint8_t buffer_[kBlockSize];
  size_t buffered_;  // 0-63 between calls
};

}  // namespace Glasswing
