// The network-health report sent to the phone: warnings about the computer's network set-up and
// the adaptive controller's bitrates. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

// flags bits. Only kHealthLocalNetworkDenied is ever detected on this platform; the firewall
// bits stay for the phone and the setup window, which know their texts.
inline constexpr uint8_t kHealthPublicProfile = 0x01;
inline constexpr uint8_t kHealthFirewallRulesMissing = 0x02;
inline constexpr uint8_t kHealthFirewallBlocksHost = 0x04;
inline constexpr uint8_t kHealthLocalNetworkDenied = 0x08;
inline constexpr uint8_t kHealthFirewallBlocksInbound = 0x10;
inline constexpr uint8_t kHealthFirewallRuleBlocksPort = 0x20;

struct NetworkHealth {
  uint8_t flags = 0;
  uint32_t autoBitrate = 0;  // bit/s, the adaptive controller's bitrate; 0 when none is published
  uint32_t fullBitrate = 0;  // bit/s, the full bitrate that goes with it; 0 when autoBitrate is 0
};

// Control payload, little-endian:
//
//   0      1      2                      6                     10
//   +------+------+----------------------+----------------------+
//   |  9   | flags|     autoBitrate      |     fullBitrate      |
//   +------+------+----------------------+----------------------+
//
// Byte 0 counts the bytes that follow.
inline constexpr size_t kNetworkHealthPayloadSize = 10;

// Writes kNetworkHealthPayloadSize bytes.
void EncodeNetworkHealth(const NetworkHealth& health, uint8_t* out);

// Accepts exactly when length >= 1 and 9 <= data[0] < length (a longer payload announcing more
// bytes is read for its first nine); otherwise false with out untouched.
bool DecodeNetworkHealth(const uint8_t* data, size_t length, NetworkHealth& out);

}  // namespace Glasswing
