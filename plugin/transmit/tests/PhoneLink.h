// A hub over the real control server with a test phone paired to it, for the media path's end-to-end
// tests. The test process runs in a network namespace of its own (NETNS): the hub listens on 47100
// and sends to the phone's fixed ports 47101 and 47102 on loopback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/IPairingDialog.h"
#include "phone/MediaFrame.h"
#include "phone/TestPhone.h"
#include "transmit/NetworkControlServer.h"
#include "transmit/SharedTransport.h"

namespace Glasswing::Testing {

// Every frame the phone rebuilt, in arrival order.
class FrameLog final : public Phone::IFrameSink {
 public:
  void OnFrame(const Phone::MediaFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    (frame.type == Phone::MediaType::Video ? video_ : audio_).push_back(frame);
    cv_.notify_all();
  }
  bool WaitFor(size_t video, size_t audio) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return video_.size() >= video && audio_.size() >= audio; });
  }
  std::vector<Phone::MediaFrame> Video() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  std::vector<Phone::MediaFrame> Audio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Phone::MediaFrame> video_;
  std::vector<Phone::MediaFrame> audio_;
};

class PhoneLink {
 public:
  // A private HOME: pairing writes the trusted-peers file under it.
  class PrivateHome {
   public:
    PrivateHome() {
      char pattern[] = "/tmp/gw-output-home-XXXXXX";
      const char* made = mkdtemp(pattern);
      root_ = made != nullptr ? made : "";
      if (const char* old = std::getenv("HOME")) old_ = old;
      setenv("HOME", root_.c_str(), 1);
      std::filesystem::create_directories(root_ / "Library" / "Application Support");
    }
    ~PrivateHome() {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
      if (old_) {
        setenv("HOME", old_->c_str(), 1);
      } else {
        unsetenv("HOME");
      }
    }

   private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
  };

  PhoneLink() {
    previousFactory_ = IPairingDialog::SetFactory([this] {
      return std::unique_ptr<IPairingDialog>(new Dialog(*this));
    });
    NetworkTransport::Options transport;
    transport.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    transport.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    transport.host = HostInfo::Premiere;
    auto server = std::make_unique<NetworkControlServer>(transport);
    server_ = server.get();
    SharedTransport::Options options;
    options.server = std::move(server);
    options.host = [] { return HostInfo::Premiere; };
    options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
    hub = std::make_unique<SharedTransport>(std::move(options));
  }
  ~PhoneLink() {
    if (phone) phone->Stop();
    hub.reset();
    IPairingDialog::SetFactory(std::move(previousFactory_));
  }

  // Starts the hub for `instance` (null: an instance registered itself already), pairs the phone
  // and waits for its promotion. lossRate makes the phone throw away that share of datagrams
  // (seeded, so the same datagrams every run).
  bool Pair(IHubInstance* instance, double lossRate = 0.0) {
    if (instance != nullptr) hub->Acquire(instance);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->Transport().IsListening()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Phone::PhoneConfig c;
    c.controlPort = 47100;
    c.codeSource = [this] { return WaitCode(); };
    c.sink = &frames;
    c.media.lossRate = lossRate;
    c.media.lossSeed = 12345;
    phone = std::make_unique<Phone::TestPhone>(c);
    if (!phone->StartMedia()) return false;
    if (phone->Connect().outcome != Phone::PairOutcome::Paired) return false;
    const auto promotedBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hub->PeerKnown()) {
      if (std::chrono::steady_clock::now() >= promotedBy) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  PrivateHome home;
  FrameLog frames;
  std::unique_ptr<SharedTransport> hub;
  std::unique_ptr<Phone::TestPhone> phone;

 private:
  class Dialog final : public IPairingDialog {
   public:
    explicit Dialog(PhoneLink& link) : link_(link) {}
    void Show(const std::string& code, const std::string&, std::function<void()>) override {
      std::lock_guard<std::mutex> lock(link_.codeMutex_);
      link_.code_ = code;
      link_.codeCv_.notify_all();
    }
    void Close() override {}

   private:
    PhoneLink& link_;
  };

  std::optional<std::string> WaitCode() {
    std::unique_lock<std::mutex> lock(codeMutex_);
    if (!codeCv_.wait_for(lock, std::chrono::seconds(5), [&] { return code_.has_value(); })) {
      return std::nullopt;
    }
    return code_;
  }

  IPairingDialog::Factory previousFactory_;
  NetworkControlServer* server_ = nullptr;
  std::mutex codeMutex_;
  std::condition_variable codeCv_;
  std::optional<std::string> code_;
};

}  // namespace Glasswing::Testing
