#include "foundation/HostNetworkFlags.h"

#include <atomic>

#include "foundation/NetworkHealth.h"

namespace Glasswing {

namespace {

// One writer (the advertiser's thread), one reader (the health thread): an atomic, no lock.
std::atomic<bool> gBonjourPolicyDenied{false};

}  // namespace

void SetBonjourPolicyDenied(bool denied) {
  gBonjourPolicyDenied.store(denied, std::memory_order_relaxed);
}

uint8_t ProbeHostNetworkFlags(const std::string& /*peerIp*/) {
  return gBonjourPolicyDenied.load(std::memory_order_relaxed) ? kHealthLocalNetworkDenied : 0;
}

}  // namespace Glasswing
