// One process-wide fact carried from the DNS-SD advertiser to the network-health loop: whether the
// system refused our service registration by policy (local-network access denied for the host app).
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing {

// Called by the DNS-SD advertiser: true when registration was refused by policy, false when a later
// registration succeeded. Any thread.
void SetBonjourPolicyDenied(bool denied);

// The network-health flag bits this platform can tell about the path to peerIp: the local-network-
// denied bit (0x08) while the advertiser reports a policy refusal, else 0. peerIp is not used here.
// Any thread (the health loop calls it about every 10 s).
uint8_t ProbeHostNetworkFlags(const std::string& peerIp);

}  // namespace Glasswing
