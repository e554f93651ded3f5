// The hub under several threads at once; meant for the tsan preset as much as for the plain run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transmit/SharedTransport.h"
#include "transmit/tests/HubHarness.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::HubHarness;
using Testing::InstanceCall;
using Testing::SendGate;
using Testing::TestInstance;

// Instances come and go on host threads while a control reader delivers messages and the pacer's
// thread reports send failures: once Release returns the hub never calls the instance again.
TEST(SharedTransportConcurrencyTest, AcquireAndReleaseDuringMessageDelivery) {
  HubHarness h;
  h.net.peerKnown = true;
  h.hub->SetClientCodec(1);  // so each Acquire also replays, outside the registry lock
  TestInstance anchor;       // keeps the hub busy delivering from the start
  h.hub->Acquire(&anchor);

  std::atomic<bool> run{true};
  std::atomic<int> lateCalls{0};
  std::thread reader([&] {
    const uint8_t payload[] = {1};
    while (run.load()) {
      h.net.Deliver(0x05, payload, 1);
      h.net.Callbacks().anyInstanceActive();
    }
  });
  std::thread sender([&] {
    while (run.load()) h.net.RequestIdr();
  });
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto instance = std::make_unique<TestInstance>();
        auto released = std::make_shared<std::atomic<bool>>(false);
        instance->SetHook([released, &lateCalls](const InstanceCall&) {
          if (released->load()) lateCalls.fetch_add(1);
        });
        instance->active = (i % 2) == 0;
        h.hub->Acquire(instance.get());
        h.hub->Release(instance.get());
        released->store(true);
        instance.reset();  // a late call would now touch freed memory
      }
    });
  }
  for (std::thread& t : hosts) t.join();
  run = false;
  reader.join();
  sender.join();
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_GT(anchor.CallCount(), 0u);
  h.hub->Release(&anchor);
}

// The host's push thread marks preview frames under the preview mutex; a slow phone that holds up a
// playback-state send must not hold it up as well.
TEST(SharedTransportConcurrencyTest, ASlowPlaybackSendDoesNotStallThePushThread) {
  HubHarness h;
  h.net.peerKnown = true;
  SendGate gate(h.net, 0x1A, SendGate::Hold::Every);
  std::thread host([&] { h.hub->NoteHostPreviewToggle(); });
  ASSERT_TRUE(gate.WaitHeld());
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::thread push([&] {
    for (int i = 0; i < 10; ++i) h.hub->NoteHostPreviewFrame();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneCv.notify_all();
  });
  bool pushedWhileBlocked = false;
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    pushedWhileBlocked = doneCv.wait_for(lock, 5s, [&] { return done; });
  }
  gate.Release();
  host.join();
  push.join();
  EXPECT_TRUE(pushedWhileBlocked);
  h.hub->Shutdown();
}

// Publications from several threads leave in order: whatever the interleaving, the last state on
// the wire is the state the hub ends in.
TEST(SharedTransportConcurrencyTest, ConcurrentPublicationsEndOnTheFinalState) {
  HubHarness h;
  h.net.peerKnown = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        h.hub->NotifyPlaybackClock(true);
        h.hub->NotifyPlaybackClock(false);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const auto sent = h.net.SentWith(0x1A);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().payload, std::vector<uint8_t>{0});
}

}  // namespace
}  // namespace Glasswing
