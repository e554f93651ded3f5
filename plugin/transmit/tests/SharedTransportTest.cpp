// The hub's start, stop and registry.
#include "transmit/SharedTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/MediaPacket.h"
#include "oslog/OsLog.h"
#include "transmit/tests/HubHarness.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using Testing::ControlCall;
using Testing::HubHarness;
using Testing::InstanceCall;
using Testing::TestInstance;

// Builds an expected log line, so the format must hold one %p and then one %zu, in that order. How
// %p prints depends on the platform; going through snprintf here avoids a fixed spelling of the
// address. Text beyond 127 characters is cut off.
std::string Format(const char* format, const void* p, size_t n) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, p, n);
  return buffer;
}

TEST(SharedTransportTest, StartsOnceOnTheControlPortOfTheHost) {
  struct Case {
    int host;
    const char* name;
    uint16_t port;
  };
  // Host values 3 and 7 both give "Unknown Host" on port 47130, so a value outside the known range
  // falls back rather than getting a port of its own.
  const Case cases[] = {
      {0, "Premiere", 47100},     {1, "After Effects", 47110}, {2, "Media Encoder", 47120},
      {3, "Unknown Host", 47130}, {7, "Unknown Host", 47130},
  };
  for (const Case& c : cases) {
    // Declared before the harness, so it captures from the hub's construction on and is destroyed
    // after the hub.
    OsLog::CaptureSink logs;
    HubHarness h(static_cast<HostInfo::HostApp>(c.host));
    EXPECT_FALSE(h.hub->Started());
    EXPECT_TRUE(h.net.ListenPorts().empty()) << "building the hub starts nothing";
    TestInstance a;
    TestInstance b;
    h.hub->Acquire(&a);
    // The second Acquire must find the hub running. Another start would add a second entry to the
    // listen ports and a second copy of both log lines.
    h.hub->Acquire(&b);
    EXPECT_TRUE(h.hub->Started());
    EXPECT_EQ(h.net.ListenPorts(), std::vector<uint16_t>{c.port}) << c.name;
    EXPECT_TRUE(h.net.CallbacksInstalled());
    const std::string line = std::string("starting shared transport: host=") + c.name +
                             " controlPort=" + std::to_string(c.port);
    EXPECT_EQ(logs.Count(line, "shared"), 1u) << line;
    EXPECT_EQ(logs.Count("Pacer started", "pacer"), 1u);
    // The instances are declared after the harness and so are destroyed before it. Releasing them
    // first keeps pointers to dead objects out of the registry.
    h.hub->Release(&a);
    h.hub->Release(&b);
  }
}

TEST(SharedTransportTest, MessagesReachEveryInstanceInRegistryOrder) {
  HubHarness h;
  // All three hooks append to this one list, which is what makes the order between instances
  // visible. Separate call lists would show only that each instance got the messages.
  std::vector<std::pair<int, InstanceCall>> order;
  std::mutex orderMutex;
  TestInstance instances[3];
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the hook runs after the loop variable is gone.
    instances[i].SetHook([&, i](const InstanceCall& call) {
      std::lock_guard<std::mutex> lock(orderMutex);
      order.emplace_back(i, call);
    });
    h.hub->Acquire(&instances[i]);
  }
  const uint8_t codec[] = {1};
  h.net.Deliver(0x01);
  h.net.Deliver(0x05, codec, 1);
  h.net.RequestIdr();
  const std::vector<std::pair<int, InstanceCall>> expected = {
      {0, ControlCall(0x01)},
      {1, ControlCall(0x01)},
      {2, ControlCall(0x01)},
      {0, ControlCall(0x05, {1})},
      {1, ControlCall(0x05, {1})},
      {2, ControlCall(0x05, {1})},
      {0, {InstanceCall::SendFailure, 0, {}}},
      {1, {InstanceCall::SendFailure, 0, {}}},
      {2, {InstanceCall::SendFailure, 0, {}}},
  };
  // One message goes to instances 0, 1 and 2 before the next message goes to any of them. The IDR
  // request arrives as a send failure, with no opcode or payload.
  EXPECT_EQ(order, expected);
  for (TestInstance& i : instances) h.hub->Release(&i);
}

TEST(SharedTransportTest, ReleaseRemovesOneEntryAndIgnoresAStranger) {
  OsLog::CaptureSink logs;
  HubHarness h;
  TestInstance a;
  TestInstance b;
  TestInstance stranger;
  h.hub->Acquire(&a);
  h.hub->Acquire(&b);
  h.hub->Acquire(&a);  // registered twice: no duplicate check

  h.hub->Release(&stranger);
  // The logged count is the registry size after the call: a stranger leaves it at 3, while the
  // first release of a below takes it from 3 to 2.
  EXPECT_EQ(logs.Count(Format("release: instance=%p count=%zu", &stranger, 3), "shared"), 1u);
  h.net.Deliver(0x01);
  // Delivery walks registry entries, not distinct instances, so a is called twice for one message.
  EXPECT_EQ(a.CallCount(), 2u);
  EXPECT_EQ(b.CallCount(), 1u);
  EXPECT_EQ(stranger.CallCount(), 0u);

  h.hub->Release(&a);
  EXPECT_EQ(logs.Count(Format("release: instance=%p count=%zu", &a, 2), "shared"), 1u);
  h.net.Deliver(0x01);
  EXPECT_EQ(a.CallCount(), 3u) << "the second entry of a still receives";
  EXPECT_EQ(b.CallCount(), 2u);

  h.hub->Release(&a);
  h.hub->Release(&b);
  h.net.Deliver(0x01);  // no instance: dropped
  EXPECT_EQ(a.CallCount(), 3u);
  EXPECT_EQ(b.CallCount(), 2u);
  // Acquire logs the size after adding, so only the third Acquire, the second one of a, gives this
  // line with count 3.
  EXPECT_EQ(logs.Count(Format("acquire: instance=%p count=%zu", &a, 3), "shared"), 1u);
}

TEST(SharedTransportTest, AnyInstanceActiveAsTheServerAsksIt) {
  HubHarness h;
  TestInstance a;
  TestInstance b;
  EXPECT_FALSE(h.hub->IsAnyInstanceActive());
  h.hub->Acquire(&a);
  h.hub->Acquire(&b);
  // This is the callback that the hub gave the server. It is fetched once and asked repeatedly, so
  // its answers must come from the current registry and flags, not from a state saved at the
  // start.
  const auto ask = h.net.Callbacks().anyInstanceActive;
  ASSERT_TRUE(ask);
  EXPECT_FALSE(ask());
  b.active = true;
  EXPECT_TRUE(ask());
  EXPECT_TRUE(h.hub->IsAnyInstanceActive());
  h.hub->Release(&b);
  EXPECT_FALSE(ask()) << "a released instance no longer counts";
  h.hub->Release(&a);
}

// Replays the cache into a new instance, but only for a promoted phone with something cached.
TEST(SharedTransportTest, AcquireReplaysCachedSettingsForAPromotedPhone) {
  struct Case {
    const char* name;
    bool peerKnown;
    bool setAnything;
    std::vector<InstanceCall> replay;
  };
  // The replay carries values as the control messages encode them. The short side 720 is 0x02D0,
  // sent low byte first as D0 02, and the 150 given with the rate mode comes back as 100.
  const std::vector<Case> cases = {
      {"promoted phone, settings cached",
       true,
       true,
       {ControlCall(0x05, {1}), ControlCall(0x07, {0xD0, 0x02}), ControlCall(0x04, {1}),
        ControlCall(0x08, {1, 100})}},
      {"settings cached, no phone", false, true, {}},
      {"promoted phone, nothing cached", true, false, {}},
  };
  for (const Case& c : cases) {
    OsLog::CaptureSink logs;
    HubHarness h;
    // Must be set before the first Acquire, since the decision to replay is made while an instance
    // joins.
    h.net.peerKnown = c.peerKnown;
    if (c.setAnything) {
      h.hub->SetClientCodec(1);
      h.hub->SetClientMaxShortSide(720);
      h.hub->SetClientGopMode(1);
      h.hub->SetClientGopSize(5);  // not replayed: the instance derives it from the GOP mode
      h.hub->SetClientRateMode(1, 150);
    }
    TestInstance existing;
    h.hub->Acquire(&existing);
    TestInstance joining;
    h.hub->Acquire(&joining);
    EXPECT_EQ(joining.Calls(), c.replay) << c.name;
    // Had the second Acquire replayed to the whole registry, this instance would hold the sequence
    // twice. The log count of 2 below is one replay for each of the two Acquires.
    EXPECT_EQ(existing.Calls().size(), c.replay.size()) << c.name << ": its own replay only";
    EXPECT_EQ(logs.Count("acquire: replaying cached client settings into new instance", "shared"),
              c.replay.empty() ? 0u : 2u)
        << c.name;
    h.hub->Release(&joining);
    h.hub->Release(&existing);
  }
}

// The cached flag alone doesn't produce messages: each setting must also hold a value that can be
// replayed. Here the flag is set by the GOP size, which has no message in the replay.
TEST(SharedTransportTest, CachedButUnsetValuesReplayNothing) {
  HubHarness h;
  h.net.peerKnown = true;
  h.hub->SetClientGopSize(5);  // marks the cache without a replayable value
  TestInstance joining;
  h.hub->Acquire(&joining);
  EXPECT_TRUE(h.hub->GetClientSettings().cached);
  EXPECT_TRUE(joining.Calls().empty());
  h.hub->Release(&joining);
}

// The health thread and the preview watcher can run before any instance has started the hub.
// Shutdown therefore has to join them even when Started is false, without calling Stop on a server
// that never listened.
TEST(SharedTransportTest, ShutdownBeforeAcquireOnlyStopsTheHubThreads) {
  HubHarness h;
  h.hub->CurrentNetworkHealth();  // starts the health thread, as an early setup window does
  ASSERT_TRUE(h.net.WaitForHealthPasses(1));
  h.hub->NoteHostPreviewToggle();  // starts the preview watcher
  // Created after both threads are started, so it sees only what is logged from here on.
  OsLog::CaptureSink logs;
  h.hub->Shutdown();  // joins both; a wait that ignored its stop flag would hang here
  EXPECT_EQ(h.net.StopCount(), 0);
  EXPECT_TRUE(h.net.ListenPorts().empty());
  EXPECT_EQ(logs.Count("", "shared"), 0u) << "logs nothing";
  EXPECT_EQ(logs.Count("", "pacer"), 0u);
}

TEST(SharedTransportTest, ShutdownStopsEverythingAndALaterAcquireStartsItAgain) {
  HubHarness h;
  TestInstance a;
  h.hub->Acquire(&a);
  ASSERT_TRUE(h.net.WaitForHealthPasses(1));

  OsLog::CaptureSink logs;
  h.hub->Shutdown();
  EXPECT_FALSE(h.hub->Started());
  EXPECT_EQ(h.net.StopCount(), 1);
  EXPECT_EQ(logs.Count("SharedTransport::Shutdown — joining pacer + transport threads", "shared"),
            1u);
  EXPECT_EQ(logs.Count("Pacer stopped", "pacer"), 1u);
  // Read after Shutdown has joined the health thread, so the number stands still. One pass more
  // can then come only from a thread started by the next Acquire.
  const int passes = h.net.HealthPasses();

  h.hub->Acquire(&a);  // registered twice now; the restart is what matters
  EXPECT_TRUE(h.hub->Started());
  // The fake server keeps its listen history across stops, so the two entries are the first start
  // and the restart.
  EXPECT_EQ(h.net.ListenPorts().size(), 2u);
  EXPECT_TRUE(h.net.WaitForHealthPasses(passes + 1)) << "the health thread runs again";
  h.hub->Shutdown();
  h.hub->Shutdown();  // a second Shutdown finds nothing to stop
  EXPECT_EQ(h.net.StopCount(), 2);
  // Shutdown left the first registration in place, so a has two entries and needs two releases
  // before it goes out of scope.
  h.hub->Release(&a);
  h.hub->Release(&a);
}

TEST(SharedTransportTest, RestartNetworkingRestartsOnlyTheServer) {
  OsLog::CaptureSink logs;
  HubHarness h(HostInfo::AfterEffects);
  h.hub->RestartNetworking();
  EXPECT_EQ(logs.Count("RestartNetworking: not started yet — no-op", "shared"), 1u);
  EXPECT_TRUE(h.net.ListenPorts().empty());
  EXPECT_EQ(h.net.StopCount(), 0);

  TestInstance a;
  h.hub->Acquire(&a);
  h.hub->RestartNetworking();
  EXPECT_EQ(h.net.StopCount(), 1);
  // The same port appears twice because the list records each listen: one from Acquire, one from
  // the restart.
  EXPECT_EQ(h.net.ListenPorts(), (std::vector<uint16_t>{47110, 47110}));
  EXPECT_EQ(logs.Count("RestartNetworking: stopping transport", "shared"), 1u);
  EXPECT_EQ(logs.Count("RestartNetworking: transport back up", "shared"), 1u);
  EXPECT_EQ(logs.Count("Pacer stopped", "pacer"), 0u) << "the pacer keeps running";
  // No Acquire follows the restart, so this delivery works only if the server still has its
  // callbacks and the registry still holds a.
  h.net.Deliver(0x01);
  EXPECT_EQ(a.CallCount(), 1u) << "callbacks and registry stay";
  h.hub->Release(&a);
}

// Makes a datagram of exactly the given length, filled with 0xAB. The header is written only if it
// fits, so a shorter length yields filler alone, and the payload length in the header is whatever
// remains after it.
std::vector<uint8_t> VideoDatagram(size_t length, uint16_t index, uint16_t total, uint8_t parity) {
  std::vector<uint8_t> d(length, 0xAB);
  if (length >= kPacketHeaderSize) {
    WritePacketHeader(d.data(), PacketType::Video, static_cast<uint8_t>(parity << kFlagParityShift),
                      7, 100 + index, 12345, index, total,
                      static_cast<uint16_t>(length - kPacketHeaderSize));
  }
  return d;
}

// A datagram longer than the path's fragment payload + 28 is dropped and counted as sent.
TEST(SharedTransportTest, VideoSendDropsDatagramsAboveTheSizeGuard) {
  struct Case {
    size_t fragmentPayload;
    std::vector<size_t> lengths;
    std::vector<size_t> sent;
  };
  // With a fragment payload of 1440 the limit is 1440 + 28 = 1468, so 1468 passes and 1469 is
  // dropped. With 1200 it is 1228, so 1229 and 1468 are both dropped.
  const Case cases[] = {
      // Each group ends with a datagram that is sent, so its arrival means the group is through.
      {1440, {1469, 1468, 21, 22}, {1468, 21, 22}},
      {1200, {1229, 1228, 1468, 21}, {1228, 21}},
  };
  for (const Case& c : cases) {
    HubHarness h;
    h.net.fragmentPayload = c.fragmentPayload;
    h.net.mediaSendResult = false;  // so every datagram that reaches the server counts as failed
    TestInstance a;
    h.hub->Acquire(&a);
    // A very high bitrate keeps pacing from holding the group back while the test waits for it.
    h.hub->GetPacer().SetBitrate(4'000'000'000u);
    Pacer::Datagrams group;
    size_t dropped = 0;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      group.push_back(VideoDatagram(c.lengths[i], static_cast<uint16_t>(i),
                                    static_cast<uint16_t>(c.lengths.size()), 0));
    }
    // Adds up the lengths missing from the sent list: 1469 in the first case, 1229 + 1468 = 2697
    // in the second. The lookup goes by length, so the lengths within a case must differ.
    for (size_t length : c.lengths) {
      if (std::find(c.sent.begin(), c.sent.end(), length) == c.sent.end()) dropped += length;
    }
    h.hub->GetPacer().EnqueueVideoFrame(std::move(group), true, &a);
    ASSERT_TRUE(h.net.WaitForVideo(c.sent.size()));
    std::vector<size_t> got;
    for (const auto& d : h.net.VideoSent()) got.push_back(d.size());
    EXPECT_EQ(got, c.sent) << c.fragmentPayload;

    OsLog::CaptureSink logs;
    h.hub->Shutdown();
    // As every send fails, the byte total consists of the guarded datagrams alone. They raise
    // neither the dropped nor the failed count, which is 3 in the first case and 2 in the second.
    const std::string line = "Pacer stopped dropped=0 failed=" + std::to_string(c.sent.size()) +
                             " bytes=" + std::to_string(dropped);
    EXPECT_EQ(logs.Count(line, "pacer"), 1u) << line;
    h.hub->Release(&a);
  }
}

// The host never calls Shutdown: the hub's destructor must stop the server (whose reader threads
// call into the registry) before the registry and its mutex go.
TEST(SharedTransportTest, DestructorShutsDownBeforeTheMembersGo) {
  // These variables live outside the block because the reader uses them until the stop hook joins
  // it, which happens while the harness is being torn down.
  Testing::FakeNet* net = nullptr;
  std::atomic<bool> readerRun{true};
  std::thread reader;
  std::atomic<int> deliveries{0};
  {
    HubHarness h;
    net = &h.net;
    TestInstance a;
    h.hub->Acquire(&a);
    // Released before the reader starts, so the deliveries find an empty registry but still have
    // to go through it.
    h.hub->Release(&a);
    reader = std::thread([&] {
      while (readerRun.load()) {
        net->Deliver(0x01);
        deliveries.fetch_add(1);
      }
    });
    // The flag must be cleared before the join, or the reader would loop forever and Stop would
    // never return.
    h.net.SetStopHook([&] {
      readerRun = false;
      reader.join();  // like a real server's Stop joining its readers
    });
    while (deliveries.load() < 10) std::this_thread::yield();
    h.hub.reset();  // no Shutdown
    EXPECT_EQ(h.net.StopCount(), 1);
    // Shows that the hook ran and joined the reader. A std::thread destroyed while still joinable
    // would end the process.
    EXPECT_FALSE(reader.joinable());
  }
}

// A reservation returns the first number of its range and moves the counter past the range: 5
// gives 0 to 4, so the next one starts at 5.
TEST(SharedTransportTest, MediaCountersReserveRangesAndWrap) {
  HubHarness h;
  EXPECT_EQ(h.hub->ReserveVideoSequence(5), 0u);
  EXPECT_EQ(h.hub->ReserveVideoSequence(2), 5u);
  EXPECT_EQ(h.hub->ReserveAudioSequence(1), 0u) << "audio numbers its datagrams separately";
  // These calls use up frame numbers 0 to 65534. The next call gives 65535, the largest 16-bit
  // value, and the one after it wraps to 0.
  for (int i = 0; i < 65535; ++i) h.hub->NextVideoFrameNumber();
  EXPECT_EQ(h.hub->NextVideoFrameNumber(), 65535);
  EXPECT_EQ(h.hub->NextVideoFrameNumber(), 0);
  EXPECT_EQ(h.hub->NextAudioFrameNumber(), 0);
}

}  // namespace
}  // namespace Glasswing
