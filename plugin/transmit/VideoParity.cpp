/*
 * Turns an encoded length into a datagram count, then that count into parity, using integers only.
 */
#include "transmit/VideoParity.h"

#include "net/MediaPacket.h"

namespace Glasswing {

uint8_t ParityForDataFragments(size_t dataFragments) {
  if (dataFragments > kMaxParityGroup) return 0;
  // Adding 999 rounds up: 11 data datagrams give 2099 / 1000 = 2.
  size_t parity = (dataFragments * kParityPerMille + 999) / 1000;
  // 250 would get 25, making 275, so parity is trimmed to 5.
  if (dataFragments + parity > kMaxParityGroup) parity = kMaxParityGroup - dataFragments;
  return static_cast<uint8_t>(parity);
}

VideoFramePlan PlanVideoFrame(size_t length, size_t chunk) {
  if (chunk < 1 || chunk > kMaxFragmentPayload) chunk = kMaxFragmentPayload;
  VideoFramePlan plan;
  plan.dataFragments = length / chunk + (length % chunk != 0 ? 1 : 0);
  plan.overrun = plan.dataFragments > kMaxVideoDataFragments;
  plan.parity = plan.overrun ? 0 : ParityForDataFragments(plan.dataFragments);
  return plan;
}

}  // namespace Glasswing
