// Stand-ins for what the hub calls outside the transmit core, recording every call: the update
// checker and windows (HubServicesProbe) and the bridge and key fallback (TransportProbe).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transmit/HubServices.h"

namespace Glasswing::Testing {

// The calls made to a probe, in order; any thread.
class CallLog {
 public:
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 protected:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class HubServicesProbe : public IHubServices, public CallLog {
 public:
  std::atomic<bool> ready{false};
  std::atomic<bool> launched{false};

  UpdateStatus GetUpdateStatus() override {
    Record("GetUpdateStatus");
    return {ready.load(), launched.load()};
  }
  void ShowUpdatePrompt() override { Record("ShowUpdatePrompt"); }
  void OpenSetupDialog(void* parentWindow) override {
    Record(parentWindow == nullptr ? "OpenSetupDialog(null)" : "OpenSetupDialog(window)");
  }
};

class TransportProbe : public ITransportCommands, public CallLog {
 public:
  // What the bridge answers.
  std::atomic<bool> bridgeCarriesOut{false};

  bool TryDispatchViaBridge(uint8_t op) override {
    Record("bridge " + std::to_string(op));
    return bridgeCarriesOut.load();
  }
  void PostKey(KeyOperation op) override { Record(KeyOperationName(op)); }
};

}  // namespace Glasswing::Testing
