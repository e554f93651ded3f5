// The hub over the real control server, ready for a test phone to pair with: a private HOME for the
// trusted-peers file, and a pairing dialog whose code the phone reads. The test process runs in a
// network namespace of its own (NETNS): the hub listens on 47100 and sends to 47101/47102.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/tests/DialogBoard.h"
#include "net/tests/TempHome.h"
#include "phone/TestPhone.h"
#include "transmit/NetworkControlServer.h"
#include "transmit/SharedTransport.h"

namespace Glasswing::Testing {

class PairingHub {
 public:
  // `transport` may set the server's periods; the advertiser, VPN list and host are the fixture's.
  // `adjust` may give the hub services of its own.
  explicit PairingHub(NetworkTransport::Options transport = {},
                      const std::function<void(SharedTransport::Options&)>& adjust = {}) {
    transport.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    transport.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    transport.host = HostInfo::Premiere;
    auto server = std::make_unique<NetworkControlServer>(transport);
    server_ = server.get();
    SharedTransport::Options options;
    options.server = std::move(server);
    options.host = [] { return HostInfo::Premiere; };
    options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
    if (adjust) adjust(options);
    hub = std::make_unique<SharedTransport>(std::move(options));
  }
  // The hub goes first, then the dialog factory is put back, then HOME.
  ~PairingHub() { hub.reset(); }
  PairingHub(const PairingHub&) = delete;
  PairingHub& operator=(const PairingHub&) = delete;

  NetworkControlServer& Server() const { return *server_; }

  // Waits (up to 5 s) until the server listens: it starts once the hub has an instance.
  bool WaitListening() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->Transport().IsListening()) {
      if (std::chrono::steady_clock::now() >= end) return server_->Transport().IsListening();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A phone for this hub's control port that reads its code off the dialog.
  Phone::PhoneConfig PhoneConfig() const {
    Phone::PhoneConfig c;
    c.controlPort = 47100;
    c.codeSource = [board = board_] { return board->WaitNewestCode(); };
    return c;
  }

  std::unique_ptr<SharedTransport> hub;

 private:
  TempHome home_;
  std::shared_ptr<DialogBoard> board_ = std::make_shared<DialogBoard>();
  ScopedDialogFactory dialog_{board_};
  NetworkControlServer* server_ = nullptr;  // owned by the hub
};

}  // namespace Glasswing::Testing
