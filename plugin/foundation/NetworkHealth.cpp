/*
 * Packs a health report into its fixed ten-byte payload and reads it back; the static assertions
 * tie the count byte to the payload size.
 */
#include "foundation/NetworkHealth.h"

#include "foundation/WireBytes.h"

namespace Glasswing {
namespace {

constexpr uint8_t kFollowing = 9;
static_assert(1 + 1 + 4 + 4 == kNetworkHealthPayloadSize);
static_assert(kFollowing + 1 == kNetworkHealthPayloadSize);

}  // namespace

void EncodeNetworkHealth(const NetworkHealth& health, uint8_t* out) {
  out[0] = kFollowing;
  out[1] = health.flags;
  Wire::PutU32(out + 2, health.autoBitrate);
  Wire::PutU32(out + 6, health.fullBitrate);
}

bool DecodeNetworkHealth(const uint8_t* data, size_t length, NetworkHealth& out) {
  // Passing both tests on data[0] means length is at least 10, so the reads up to data[9] stay
  // inside the payload.
  if (data == nullptr || length < 1 || data[0] < kFollowing || data[0] >= length) return false;
  out.flags = data[1];
  out.autoBitrate = Wire::GetU32(data + 2);
  out.fullBitrate = Wire::GetU32(data + 6);
  return true;
}

}  // namespace Glasswing
