// A hub over a FakeNet, with a test clock, a fixed host, probes for the update checker, the windows
// and the transport road, and a latency store of its own (in memory until a test gives it a path),
// for the hub's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "encode/OutputLatency.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/FakeControlServer.h"
#include "transmit/tests/HubProbes.h"

namespace Glasswing::Testing {

// Starts at an arbitrary steady time; moves only when the test says.
class TestClock {
 public:
  SharedTransport::Clock::time_point Now() const {
    return SharedTransport::Clock::time_point(std::chrono::milliseconds(1'000'000 + ms_.load()));
  }
  void Advance(std::chrono::milliseconds by) { ms_.fetch_add(by.count()); }

 private:
  std::atomic<int64_t> ms_{0};
};

struct HubHarness {
  explicit HubHarness(HostInfo::HostApp host = HostInfo::Premiere) {
    SharedTransport::Options options;
    options.server = FakeControlServer::Over(net);
    options.host = [host] { return host; };
    options.probeNetworkFlags = [this](const std::string&) { return probe.load(); };
    options.now = [this] { return clock.Now(); };
    options.services = &services;
    options.transport = &transport;
    options.latency = &latency;
    options.latencyDiagnostics = [this] { return diagnostics.load(); };
    hub = std::make_unique<SharedTransport>(std::move(options));
  }

  FakeNet net;
  TestClock clock;
  std::atomic<uint8_t> probe{0};
  HubServicesProbe services;
  TransportProbe transport;
  OutputLatency latency;
  std::atomic<bool> diagnostics{false};
  std::unique_ptr<SharedTransport> hub;
};

}  // namespace Glasswing::Testing
