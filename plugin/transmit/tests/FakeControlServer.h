// A control server for the hub's tests: records what the hub asks of it and lets the test play the
// server's part (promote a phone, deliver messages, fail media sends). The state lives in a FakeNet
// that the test owns, so it can be read after the hub (which owns the FakeControlServer) is gone.
// SendGate holds the hub's sends up, the way a phone that stops reading would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transmit/IControlServer.h"

namespace Glasswing::Testing {

struct SentControl {
  uint8_t opcode = 0;
  std::vector<uint8_t> payload;
  bool operator==(const SentControl& other) const {
    return opcode == other.opcode && payload == other.payload;
  }
};

class FakeNet {
 public:
  static constexpr std::chrono::seconds kWait{5};

  // --- What the test sets ---
  std::atomic<bool> peerKnown{false};
  std::atomic<size_t> fragmentPayload{1440};
  std::atomic<int> unreachableStreak{0};
  std::atomic<bool> mediaSendResult{true};

  // --- What the hub's users set ---
  std::atomic<bool> discoverable{true};
  std::atomic<int> identityRefreshes{0};

  void SetPeerIp(std::string ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    peerIp_ = std::move(ip);
  }
  // Runs inside SendControl before the message is recorded, on the sending thread.
  void SetSendHook(std::function<void(uint8_t opcode)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendHook_ = std::move(hook);
  }
  // Runs inside Stop, on the stopping thread (a server's Stop joins its threads there).
  void SetStopHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopHook_ = std::move(hook);
  }

  // --- Playing the server's part ---
  IControlServer::Callbacks Callbacks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }
  void Promote() {
    peerKnown.store(true);
    const auto callbacks = Callbacks();
    if (callbacks.onClientPromoted) callbacks.onClientPromoted();
  }
  void Deliver(uint8_t opcode, const uint8_t* data = nullptr, size_t len = 0) {
    const auto callbacks = Callbacks();
    if (callbacks.onControl) callbacks.onControl(opcode, data, len);
  }
  void RequestIdr() {
    const auto callbacks = Callbacks();
    if (callbacks.onRequestIdr) callbacks.onRequestIdr();
  }

  // --- What the hub did ---
  std::vector<SentControl> Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<SentControl> SentWith(uint8_t opcode) const {
    std::vector<SentControl> out;
    for (const SentControl& s : Sent()) {
      if (s.opcode == opcode) out.push_back(s);
    }
    return out;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }
  std::vector<std::vector<uint8_t>> VideoSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  std::vector<uint16_t> ListenPorts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_;
  }
  int StopCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }
  bool CallbacksInstalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callbacks_.onControl) && callbacks_.onClientPromoted &&
           callbacks_.onRequestIdr && callbacks_.anyInstanceActive;
  }
  std::vector<uint8_t> AdvertisedHealth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return advertised_;
  }
  // Health passes end with a refresh of the VPN addresses.
  int HealthPasses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vpnRefreshes_;
  }

  // Waits (up to kWait) until pred holds; pred runs under the fake's mutex on its own state.
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, pred);
  }
  bool WaitForSent(uint8_t opcode, size_t count) {
    return WaitUntil([&] { return CountLocked(opcode) >= count; });
  }
  bool WaitForHealthPasses(int passes) {
    return WaitUntil([&] { return vpnRefreshes_ >= passes; });
  }
  bool WaitForVideo(size_t count) {
    return WaitUntil([&] { return video_.size() >= count; });
  }

 private:
  friend class FakeControlServer;

  size_t CountLocked(uint8_t opcode) const {
    size_t n = 0;
    for (const SentControl& s : sent_) n += s.opcode == opcode ? 1 : 0;
    return n;
  }
  void Notify() { cv_.notify_all(); }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  IControlServer::Callbacks callbacks_;
  std::function<void(uint8_t)> sendHook_;
  std::function<void()> stopHook_;
  std::string peerIp_;
  std::vector<SentControl> sent_;
  std::vector<std::vector<uint8_t>> video_;
  std::vector<uint16_t> ports_;
  std::vector<uint8_t> advertised_;
  int stops_ = 0;
  int vpnRefreshes_ = 0;
};

// Holds the hub's sends of one opcode inside SendControl, as a phone that stops reading would,
// until the test releases them (or 5 s pass). Hold::Every holds each such send until the release;
// Hold::FirstOnly holds only the first. Declared after the hub's harness, so that it goes first:
// it releases and takes its hook back before the hub is gone.
class SendGate {
 public:
  enum class Hold { Every, FirstOnly };

  SendGate(FakeNet& net, uint8_t opcode, Hold hold) : net_(net) {
    net_.SetSendHook([this, opcode, hold](uint8_t sent) {
      if (sent != opcode) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (hold == Hold::FirstOnly && held_) return;
      held_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, FakeNet::kWait, [&] { return released_; });
    });
  }
  ~SendGate() {
    Release();
    net_.SetSendHook({});
  }
  SendGate(const SendGate&) = delete;
  SendGate& operator=(const SendGate&) = delete;

  // Waits (up to 5 s) until a send is held.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, FakeNet::kWait, [&] { return held_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  FakeNet& net_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

class FakeControlServer : public IControlServer {
 public:
  explicit FakeControlServer(FakeNet& net) : net_(net) {}

  static std::unique_ptr<IControlServer> Over(FakeNet& net) {
    return std::make_unique<FakeControlServer>(net);
  }

  void SetCallbacks(Callbacks callbacks) override {
    std::lock_guard<std::mutex> lock(net_.mutex_);
    net_.callbacks_ = std::move(callbacks);
  }
  void StartListening(uint16_t port) override {
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      net_.ports_.push_back(port);
    }
    net_.Notify();
  }
  void Stop() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      ++net_.stops_;
      hook = net_.stopHook_;
    }
    if (hook) hook();
    net_.Notify();
  }
  bool SendControl(uint8_t opcode, const uint8_t* data, size_t len) override {
    std::function<void(uint8_t)> hook;
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      hook = net_.sendHook_;
    }
    if (hook) hook(opcode);
    if (!net_.peerKnown.load()) return false;
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      SentControl sent{opcode, {}};
      if (data != nullptr && len > 0) sent.payload.assign(data, data + len);
      net_.sent_.push_back(std::move(sent));
    }
    net_.Notify();
    return true;
  }
  bool PeerKnown() const override { return net_.peerKnown.load(); }
  std::string GetPeerIPString() const override {
    std::lock_guard<std::mutex> lock(net_.mutex_);
    return net_.peerIp_;
  }
  size_t FragmentPayload() const override { return net_.fragmentPayload.load(); }
  int HostUnreachableStreak() const override { return net_.unreachableStreak.load(); }
  bool SendVideoPacket(const uint8_t* data, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      net_.video_.emplace_back(data, data + len);
    }
    net_.Notify();
    return net_.mediaSendResult.load();
  }
  bool SendAudioPacket(const uint8_t*, size_t) override { return net_.mediaSendResult.load(); }
  void SetAdvertisedNetworkHealth(uint8_t nh) override {
    std::lock_guard<std::mutex> lock(net_.mutex_);
    net_.advertised_.push_back(nh);
  }
  void RefreshAdvertisedVpnAddresses() override {
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      ++net_.vpnRefreshes_;
    }
    net_.Notify();
  }
  void SetDiscoverable(bool on) override { net_.discoverable.store(on); }
  void RefreshAdvertisedIdentity() override { net_.identityRefreshes.fetch_add(1); }

 private:
  FakeNet& net_;
};

}  // namespace Glasswing::Testing
