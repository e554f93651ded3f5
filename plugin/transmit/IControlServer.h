// The control server as the transport hub uses it: the phone's TCP control link, the UDP media
// sender and the DNS-SD values, behind the few calls the hub makes. Create() wraps the plug-in's
// NetworkTransport; tests hand the hub a fake.
//
// Threads: every call may come from any thread. StartListening and Stop come from one thread at a
// time (the hub serialises them on its start mutex); SendVideoPacket and SendAudioPacket come from
// the pacer's sender thread. Lock order: the server may take the hub's instance-list mutex (through
// Callbacks::anyInstanceActive) while it holds its advertiser mutex, so the hub (and the setup
// window) never call StartListening, Stop, SetDiscoverable, SetAdvertisedNetworkHealth,
// RefreshAdvertisedVpnAddresses or RefreshAdvertisedIdentity with that mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Glasswing {

class IControlServer {
 public:
  struct Callbacks {
    // Every message of the promoted phone, on its control reader thread.
    std::function<void(uint8_t opcode, const uint8_t* data, size_t len)> onControl;
    // Right after a phone was promoted, on its control reader thread.
    std::function<void()> onClientPromoted;
    // At the fifth consecutive failed media send, on the sending thread.
    std::function<void()> onRequestIdr;
    // Whether any transmit instance is active (the TXT "transmit" value and the transmit state).
    std::function<bool()> anyInstanceActive;
  };

  virtual ~IControlServer() = default;

  // The plug-in's server: NetworkTransport with its default options (NetworkControlServer).
  static std::unique_ptr<IControlServer> Create();

  // Replaces the installed callbacks; called before StartListening.
  virtual void SetCallbacks(Callbacks callbacks) = 0;
  // Does nothing while already listening.
  virtual void StartListening(uint16_t port) = 0;
  // Joins every thread of the server; does nothing when stopped.
  virtual void Stop() = 0;

  // Goes to the promoted phone only; false when none is promoted or the write failed.
  virtual bool SendControl(uint8_t opcode, const uint8_t* data, size_t len) = 0;
  // A phone has been paired and promoted and has not gone.
  virtual bool PeerKnown() const = 0;
  // The active phone's dotted address, empty while none is known.
  virtual std::string GetPeerIPString() const = 0;

  // Payload bytes of one media datagram: 1440, or 1200 on a VPN path.
  virtual size_t FragmentPayload() const = 0;
  // Consecutive media sends that failed with "host unreachable"; stops counting at 5.
  virtual int HostUnreachableStreak() const = 0;
  // One datagram to the phone's video (47101) or audio (47102) port; true when it left.
  virtual bool SendVideoPacket(const uint8_t* data, size_t len) = 0;
  virtual bool SendAudioPacket(const uint8_t* data, size_t len) = 0;

  // The TXT "nh" value, and a fresh look at the VPN addresses for "ts" and "vpn".
  virtual void SetAdvertisedNetworkHealth(uint8_t nh) = 0;
  virtual void RefreshAdvertisedVpnAddresses() = 0;
  // DNS-SD advertising on or off while the server runs (the setting itself is saved by the caller).
  virtual void SetDiscoverable(bool on) = 0;
  // The install identity changed (a new display name): advertise it again, name and TXT record.
  virtual void RefreshAdvertisedIdentity() = 0;
};

}  // namespace Glasswing
