// The hub's control server over the plug-in's NetworkTransport. The process's hub gets one from
// IControlServer::Create; tests that run a real server build one with their own transport options.
//
// Threads: as IControlServer. SetCallbacks writes the transport's callback members, so the hub
// calls it only while the transport is stopped (before each StartListening).
#pragma once

#include <memory>
#include <string>

#include "net/NetworkTransport.h"
#include "transmit/IControlServer.h"

namespace Glasswing {

class NetworkControlServer final : public IControlServer {
 public:
  NetworkControlServer() = default;
  explicit NetworkControlServer(NetworkTransport::Options options)
      : transport_(std::move(options)) {}

  NetworkTransport& Transport() { return transport_; }

  void SetCallbacks(Callbacks callbacks) override;
  void StartListening(uint16_t port) override { transport_.StartListening(port); }
  void Stop() override { transport_.Stop(); }
  bool SendControl(uint8_t opcode, const uint8_t* data, size_t len) override {
    return transport_.SendControl(opcode, data, len);
  }
  bool PeerKnown() const override { return transport_.PeerKnown(); }
  std::string GetPeerIPString() const override { return transport_.GetPeerIPString(); }
  size_t FragmentPayload() const override { return transport_.udpFragmentPayload.load(); }
  int HostUnreachableStreak() const override { return transport_.hostUnreachableStreak.load(); }
  bool SendVideoPacket(const uint8_t* data, size_t len) override {
    return transport_.SendVideoPacket(data, len);
  }
  bool SendAudioPacket(const uint8_t* data, size_t len) override {
    return transport_.SendAudioPacket(data, len);
  }
  void SetAdvertisedNetworkHealth(uint8_t nh) override {
    transport_.SetAdvertisedNetworkHealth(nh);
  }
  void RefreshAdvertisedVpnAddresses() override { transport_.RefreshAdvertisedVpnAddresses(); }
  void SetDiscoverable(bool on) override { transport_.SetDiscoverable(on); }
  void RefreshAdvertisedIdentity() override { transport_.RefreshAdvertisedIdentity(); }

 private:
  NetworkTransport transport_;
};

}  // namespace Glasswing
