// A hub over the real control server with a test phone paired to it, for the media path's
// end-to-end tests (NETNS, see PairingHub.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "phone/ControlOpcodes.h"
#include "phone/MediaFrame.h"
#include "phone/TestPhone.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/PairingHub.h"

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

class PhoneLink : public PairingHub {
 public:
  using PairingHub::PairingHub;
  ~PhoneLink() {
    if (phone) phone->Stop();
    hub.reset();
  }

  // Starts the hub for `instance` (null: an instance registered itself already), pairs the phone
  // and waits for its promotion. lossRate makes the phone throw away that share of datagrams
  // (seeded, so the same datagrams every run).
  bool Pair(IHubInstance* instance, double lossRate = 0.0) {
    if (instance != nullptr) hub->Acquire(instance);
    if (!WaitListening()) return false;
    Phone::PhoneConfig c = PhoneConfig();
    c.sink = &frames;
    c.media.lossRate = lossRate;
    c.media.lossSeed = 12345;
    phone = std::make_unique<Phone::TestPhone>(c);
    if (!phone->StartMedia()) return false;
    if (phone->Connect().outcome != Phone::PairOutcome::Paired) return false;
    // Promoted, and the hub's promotion work done: after every instance's OnNewClient (which
    // clears the pacer's queue) the hub sends the playback state and then the network health, so
    // nothing a test queues from here on can be cleared by it. The health thread may send a
    // network health of its own as soon as the phone is known, before that work: only one that
    // follows the playback state counts.
    const auto promotedBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hub->PeerKnown() || !HeardPromotionEnd()) {
      if (std::chrono::steady_clock::now() >= promotedBy) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  FrameLog frames;
  std::unique_ptr<Phone::TestPhone> phone;

 private:
  // A network health after a playback state: the last two messages of the hub's promotion.
  bool HeardPromotionEnd() const {
    bool playbackState = false;
    for (const Phone::ControlMessage& m : phone->Control().History()) {
      if (m.opcode == Phone::FromComputer::kPlaybackState) playbackState = true;
      if (playbackState && m.opcode == Phone::FromComputer::kNetworkHealth) return true;
    }
    return false;
  }
};

}  // namespace Glasswing::Testing
