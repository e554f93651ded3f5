// Little-endian field access for wire payloads, independent of the machine's byte order.
#pragma once

#include <cstdint>

namespace Glasswing::Wire {

// Bytes are written singly, so p needs no alignment: 0x11223344 becomes 44 33 22 11.
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  // Runs from the last byte down, so p[7] ends up shifted by 56 bits.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline uint32_t GetU32(const uint8_t* p) {
  // Widened before shifting: as a promoted int, p[3] >= 0x80 would reach the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace Glasswing::Wire
