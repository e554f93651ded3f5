// A transmit instance for the hub's tests: records every call the hub makes on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transmit/HubInstance.h"

namespace Glasswing::Testing {

// Fields that a kind doesn't use keep their defaults, so comparing all three is right for each
// kind and a test can compare whole call lists.
struct InstanceCall {
  enum Kind { Control, NewClient, SendFailure } kind = Control;
  uint8_t opcode = 0;
  std::vector<uint8_t> payload;  // Control: the payload; NewClient: [anyInstanceActive]
  bool operator==(const InstanceCall& other) const {
    return kind == other.kind && opcode == other.opcode && payload == other.payload;
  }
};

inline InstanceCall ControlCall(uint8_t opcode, std::vector<uint8_t> payload = {}) {
  return {InstanceCall::Control, opcode, std::move(payload)};
}

class TestInstance : public IHubInstance {
 public:
  // Atomic because a test may set it while another thread asks IsActive through the hub.
  std::atomic<bool> active{false};

  bool IsActive() const override { return active.load(); }
  // Copies the bytes, so the record doesn't depend on the caller's buffer after the return. A null
  // pointer or a zero length is recorded as an empty payload.
  void OnControlEvent(uint8_t opcode, const uint8_t* payload, size_t length) override {
    InstanceCall call{InstanceCall::Control, opcode, {}};
    if (payload != nullptr && length > 0) call.payload.assign(payload, payload + length);
    Record(std::move(call));
  }
  void OnNewClient(bool anyInstanceActive) override {
    Record({InstanceCall::NewClient, 0, {static_cast<uint8_t>(anyInstanceActive ? 1 : 0)}});
  }
  void OnSendFailure() override { Record({InstanceCall::SendFailure, 0, {}}); }

  // Runs at the start of every recorded call, on the hub's calling thread.
  void SetHook(std::function<void(const InstanceCall&)> hook) {
    // Replaces the earlier hook. A call that has already taken its copy still runs the old one.
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<InstanceCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  // Copies the hook under the lock but runs it unlocked, so a hook may read the calls or set
  // another hook without deadlocking on the mutex. The call is stored afterwards, so it isn't in
  // CallCount yet while its hook runs.
  void Record(InstanceCall call) {
    std::function<void(const InstanceCall&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(call);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::function<void(const InstanceCall&)> hook_;
  std::vector<InstanceCall> calls_;
};

}  // namespace Glasswing::Testing
