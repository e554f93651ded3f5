// The hub's status services: playback state, preview watcher, network health, timecode sender and
// the setup window's records.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Timecode.h"
#include "oslog/OsLog.h"
#include "transmit/HostEvent.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/HubHarness.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::HubHarness;
using Testing::InstanceCall;
using Testing::SendGate;
using Testing::SentControl;
using Testing::TestInstance;

// The opcodes the tests below filter the fake net's record by: 0x1A carries one state byte, 0x44
// the ten bytes that HealthBytes builds, and 0x45 a timecode.
constexpr uint8_t kPlayback = 0x1A;
constexpr uint8_t kHealth = 0x44;
constexpr uint8_t kTimecodeOp = 0x45;

// Returns the state byte of each 0x1A message in sending order, so a test can compare a whole
// sequence at once. An empty payload becomes 0xFF, which no expected list contains, instead of
// being read out of bounds.
std::vector<uint8_t> PlaybackSends(const Testing::FakeNet& net) {
  std::vector<uint8_t> out;
  for (const SentControl& s : net.SentWith(kPlayback)) {
    EXPECT_EQ(s.payload.size(), 1u);
    out.push_back(s.payload.empty() ? 0xFF : s.payload[0]);
  }
  return out;
}

// Health payload by its wire description: [9][flags][auto u32 LE][full u32 LE].
std::vector<uint8_t> HealthBytes(uint8_t flags, uint32_t autoBps, uint32_t fullBps) {
  std::vector<uint8_t> b = {9, flags};
  for (uint32_t v : {autoBps, fullBps}) {
    // Lowest byte first: 4'000'000 is 0x003D0900 and goes out as 00 09 3D 00. With the two leading
    // bytes the payload is always 10 bytes.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return b;
}

TEST(SharedTransportStatusTest, PlaybackSequencesSendExactlyTheStateChanges) {
  enum Op { ClockOn, ClockOff, Toggle, Frame };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<uint8_t> sends;
  };
  // The state is 1 while at least one clock runs or the host preview is on, and only a change of
  // that result is sent. In the overlap case the preview sends 1, the clock keeps the state at 1
  // when the preview ends, and the clock's stop sends 0.
  const std::vector<Case> cases = {
      {"two clocks, one stops, then the other", {ClockOn, ClockOn, ClockOff, ClockOff}, {1, 0}},
      {"a stop without a running clock", {ClockOff}, {}},
      {"the count never goes below 0", {ClockOff, ClockOff, ClockOn}, {1}},
      {"on, off, surplus off, on", {ClockOn, ClockOff, ClockOff, ClockOn}, {1, 0, 1}},
      {"host preview on and off", {Toggle, Frame, Toggle}, {1, 0}},
      {"preview toggled on while a clock runs", {ClockOn, Toggle, ClockOff}, {1}},
      {"clock and preview overlap", {Toggle, ClockOn, Toggle, ClockOff}, {1, 0}},
      {"frames alone change nothing", {Frame, Frame}, {}},
  };
  for (const Case& c : cases) {
    OsLog::CaptureSink logs;
    // A new hub for each case, since the clock count and the preview flag would otherwise carry
    // over into the next one.
    HubHarness h;
    h.net.peerKnown = true;
    for (Op op : c.ops) {
      switch (op) {
        case ClockOn:
          h.hub->NotifyPlaybackClock(true);
          break;
        case ClockOff:
          h.hub->NotifyPlaybackClock(false);
          break;
        case Toggle:
          h.hub->NoteHostPreviewToggle();
          break;
        case Frame:
          h.hub->NoteHostPreviewFrame();
          break;
      }
    }
    EXPECT_EQ(PlaybackSends(h.net), c.sends) << c.name;
    // One log line per change as well: an operation that leaves the state as it was must not log
    // either.
    EXPECT_EQ(logs.Count("playback state -> ", "shared"), c.sends.size()) << c.name;
  }
}

// What the After Effects plug-in reports through gw_transmit_host_event: each play/pause toggle
// the user made in the host flips the host preview; any other event changes nothing.
TEST(SharedTransportStatusTest, HostEventsFlipTheHostPreviewAndOthersAreIgnored) {
  HubHarness h;
  h.net.peerKnown = true;
  // Only event 0 is a toggle: the first one turns the preview on, 1, -1 and 7 do nothing, and the
  // last 0 turns it off.
  for (int32_t event : {0, 1, -1, 7, 0}) HandleHostEvent(*h.hub, event);
  EXPECT_EQ(PlaybackSends(h.net), (std::vector<uint8_t>{1, 0}));
}

TEST(SharedTransportStatusTest, PlaybackStateLogsItsReasonAndCounts) {
  OsLog::CaptureSink logs;
  HubHarness h;
  // The state goes to 1 here and stays there through the next two calls, because the preview takes
  // over before the clock stops. The last toggle is what brings it to 0, so that is the reason
  // logged.
  h.hub->NotifyPlaybackClock(true);
  h.hub->NoteHostPreviewToggle();
  h.hub->NotifyPlaybackClock(false);
  h.hub->NoteHostPreviewToggle();
  EXPECT_TRUE(
      logs.Contains("playback state -> 1 (clock; running clocks=1 host preview=0)", "shared"));
  EXPECT_TRUE(logs.Contains(
      "playback state -> 0 (host preview command; running clocks=0 host preview=0)", "shared"));
}

TEST(SharedTransportStatusTest, AStateChangeWithoutAPhoneStillCountsAsPublished) {
  HubHarness h;
  h.hub->NotifyPlaybackClock(true);  // nobody to receive it
  h.net.peerKnown = true;
  h.hub->NotifyPlaybackClock(true);  // still 1: nothing
  // Two starts were counted, so this stop leaves one clock running and the state at 1. Only the
  // next stop sends the 0.
  h.hub->NotifyPlaybackClock(false);
  h.hub->NotifyPlaybackClock(false);
  EXPECT_EQ(PlaybackSends(h.net), std::vector<uint8_t>{0});
}

TEST(SharedTransportStatusTest, HostPreviewWithoutFramesEndsAfterFiveSeconds) {
  OsLog::CaptureSink logs;
  HubHarness h;
  h.net.peerKnown = true;
  h.hub->NoteHostPreviewToggle();
  ASSERT_EQ(PlaybackSends(h.net), std::vector<uint8_t>{1});
  // One millisecond past the limit on the harness's clock, so the test does not sleep through it.
  // The watcher acts on its own thread, hence the wait for the message; the 2 counts the earlier 1
  // as well.
  h.clock.Advance(5001ms);
  ASSERT_TRUE(h.net.WaitForSent(kPlayback, 2));
  EXPECT_EQ(PlaybackSends(h.net), (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(logs.Contains(
      "playback state -> 0 (host preview stopped pushing frames; running clocks=0 host preview=0)",
      "shared"));
}

TEST(SharedTransportStatusTest, HostPreviewEndsOneSecondAfterItsLastFrame) {
  HubHarness h;
  h.net.peerKnown = true;
  h.hub->NoteHostPreviewToggle();
  h.clock.Advance(3000ms);  // no frame yet, but within the first 5 s
  h.hub->NoteHostPreviewFrame();
  h.clock.Advance(1001ms);  // 4 s after the toggle: only the frame gap can end it
  ASSERT_TRUE(h.net.WaitForSent(kPlayback, 2));
  EXPECT_EQ(PlaybackSends(h.net), (std::vector<uint8_t>{1, 0}));
  // And a new preview starts the watch again on the same watcher thread.
  h.hub->NoteHostPreviewToggle();
  // No frame is pushed in this preview, so the clock has to pass the longer five second limit
  // again. The 4 in the wait includes the two messages of the first preview.
  h.clock.Advance(5001ms);
  ASSERT_TRUE(h.net.WaitForSent(kPlayback, 4));
  EXPECT_EQ(PlaybackSends(h.net), (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(SharedTransportStatusTest, NewPhoneGetsInstancesFirstThenPlaybackAndHealth) {
  HubHarness h;
  TestInstance a;
  TestInstance b;
  b.active = true;
  h.hub->Acquire(&a);
  h.hub->Acquire(&b);
  h.hub->PublishAutoBitrate(4'000'000, 8'000'000);
  h.hub->NotifyPlaybackClock(true);  // published before any phone
  h.net.Promote();
  // Both instances get the same flag although only b is active: it describes the instances
  // together, not the one being called.
  const std::vector<InstanceCall> newClient = {{InstanceCall::NewClient, 0, {1}}};
  EXPECT_EQ(a.Calls(), newClient) << "told that another instance is active";
  EXPECT_EQ(b.Calls(), newClient);
  const std::vector<SentControl> expected = {
      {kPlayback, {1}},
      {kHealth, HealthBytes(0, 4'000'000, 8'000'000)},
  };
  // Compares everything sent, so it also fixes the order, playback before health, and shows that
  // the values published without a phone were kept for it.
  EXPECT_EQ(h.net.Sent(), expected);
  h.hub->NotifyPlaybackClock(false);  // the promotion's send did not count as a publication
  EXPECT_EQ(PlaybackSends(h.net), (std::vector<uint8_t>{1, 0}));
  // The instances are declared after the harness and so are destroyed before it; they must be
  // released first or the hub would be left with dangling pointers.
  h.hub->Release(&a);
  h.hub->Release(&b);
}

TEST(SharedTransportStatusTest, FiveUnreachableSendsGiveExactlyOneHealthMessage) {
  OsLog::CaptureSink logs;
  HubHarness h;
  h.net.peerKnown = true;
  // The first query gets the health loop going. Waiting for its first pass gives the count below a
  // known starting point.
  h.hub->CurrentNetworkHealth();
  ASSERT_TRUE(h.net.WaitForHealthPasses(1));
  int passes = 1;
  // Requests one pass and waits until it is done. Without the wait the next streak value could
  // replace this one before the loop had read it. A failed ASSERT here leaves only the lambda, not
  // the test.
  auto pass = [&] {
    h.hub->RefreshNetworkHealthSoon();
    ASSERT_TRUE(h.net.WaitForHealthPasses(++passes));
  };
  // Streaks 1 to 4 stay below the threshold and send nothing. The first 5 sets flag 0x08 and
  // sends; the two repeats leave the flags as they are, so nothing more goes out.
  for (int streak : {1, 2, 3, 4, 5, 5, 5}) {
    h.net.unreachableStreak = streak;
    pass();
  }
  EXPECT_EQ(h.net.Sent(), (std::vector<SentControl>{{kHealth, HealthBytes(0x08, 0, 0)}}));
  EXPECT_EQ(logs.Count("[net] health flags=0x08 auto=0.00/0.00 Mb/s", "shared"), 1u);
  EXPECT_EQ(h.hub->CurrentNetworkHealth().flags, 0x08);
  h.net.unreachableStreak = 0;  // a send got through
  pass();
  ASSERT_EQ(h.net.SentWith(kHealth).size(), 2u);
  EXPECT_EQ(h.net.SentWith(kHealth).back().payload, HealthBytes(0, 0, 0));
  EXPECT_TRUE(h.net.AdvertisedHealth().empty()) << "nothing advertised while a phone is active";
}

TEST(SharedTransportStatusTest, AThrowingProbeEndsTheHealthLoopNotTheHost) {
  OsLog::CaptureSink logs;
  // Declared before the hub because the hub's server works over it and must not outlive it.
  Testing::FakeNet net;
  SharedTransport::Options options;
  options.server = Testing::FakeControlServer::Over(net);
  options.host = [] { return HostInfo::Premiere; };
  // Runs on the health loop's thread, where an exception that escaped the thread function would
  // call std::terminate and take the whole process down.
  options.probeNetworkFlags = [](const std::string&) -> uint8_t {
    throw std::runtime_error("probe failed");
  };
  SharedTransport hub(std::move(options));
  hub.CurrentNetworkHealth();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!logs.Contains("health loop ended by an exception: probe failed", "shared") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(logs.Contains("health loop ended by an exception: probe failed", "shared"));
  hub.Shutdown();  // joins the ended thread
  // The status can still be read after the loop has ended; the flags are 0 because the probe never
  // returned any.
  EXPECT_EQ(hub.CurrentNetworkHealth().flags, 0);
}

TEST(SharedTransportStatusTest, AdvertisedHealthKeepsOnlyTheFirewallBitsOfTheProbe) {
  struct Case {
    uint8_t probe;
    uint8_t advertised;
  };
  // The advertised value is the probe's with only the bits of 0x36 kept: 0x3F loses 0x01 and 0x08
  // and becomes 0x36, while 0x08 alone becomes 0. That zero is still advertised.
  const Case cases[] = {{0x08, 0x00}, {0x3F, 0x36}, {0x02, 0x02}, {0x30, 0x30}, {0x00, 0x00}};
  for (const Case& c : cases) {
    HubHarness h;
    h.probe = c.probe;
    h.net.unreachableStreak = 5;  // the failure bit is never advertised either
    h.hub->CurrentNetworkHealth();
    ASSERT_TRUE(h.net.WaitForHealthPasses(1));
    EXPECT_EQ(h.net.AdvertisedHealth(), std::vector<uint8_t>{c.advertised});
    // The hub's own status keeps all the probe's bits and adds 0x08 for the streak of 5: a probe
    // of 0x02 reads 0x0A here but is advertised as 0x02.
    EXPECT_EQ(h.hub->CurrentNetworkHealth().flags, c.probe | 0x08);
    EXPECT_TRUE(h.net.Sent().empty()) << "no phone: no 0x44";
  }
}

TEST(SharedTransportStatusTest, PublishAutoBitrateSendsOnlyChanges) {
  OsLog::CaptureSink logs;
  HubHarness h;
  h.hub->PublishAutoBitrate(3'000'000, 6'000'000);  // no phone: logged and stored only
  EXPECT_TRUE(h.net.Sent().empty());
  h.net.peerKnown = true;
  h.hub->PublishAutoBitrate(5'000'000, 10'000'000);
  h.hub->PublishAutoBitrate(5'000'000, 10'000'000);
  h.hub->PublishAutoBitrate(0, 0);
  const std::vector<SentControl> expected = {
      {kHealth, HealthBytes(0, 5'000'000, 10'000'000)},
      {kHealth, HealthBytes(0, 0, 0)},
  };
  EXPECT_EQ(h.net.Sent(), expected);
  EXPECT_EQ(logs.Count("[net] health flags=0x00 auto=5.00/10.00 Mb/s", "shared"), 1u);
  // Three lines for four calls: the pair stored without a phone, the change to 5/10 and the return
  // to 0/0. The repeated pair is neither logged nor sent.
  EXPECT_EQ(logs.Count("[net] health flags=", "shared"), 3u);
  const NetworkHealth health = h.hub->CurrentNetworkHealth();
  EXPECT_EQ(health.autoBitrate, 0u);
  EXPECT_EQ(health.fullBitrate, 0u);
}

// A payload that does not decode fails the test through the EXPECT. The returned 0 alone would not
// show it, since 0 is also a pts that the tests post.
uint32_t PtsOf(const SentControl& s) {
  uint32_t pts = 0;
  Timecode tc;
  EXPECT_TRUE(DecodeTimecode(s.payload.data(), s.payload.size(), pts, tc));
  return pts;
}

TEST(SharedTransportStatusTest, TimecodeGoesOutInOrderWithTheWirePayload) {
  HubHarness h;
  Timecode tc;
  tc.hours = 1;
  tc.minutes = 2;
  tc.seconds = 3;
  tc.frames = 4;
  tc.dropFrame = true;
  h.hub->PostTimecode(7, tc);  // no phone: not even queued
  h.net.peerKnown = true;
  // Four different bytes make the order visible: after the leading 9 the pts goes out as 04 03 02
  // 01, followed by hours, minutes, seconds, frames and the drop-frame flag.
  h.hub->PostTimecode(0x01020304, tc);
  ASSERT_TRUE(h.net.WaitForSent(kTimecodeOp, 1));
  const std::vector<SentControl> expected = {
      {kTimecodeOp, {9, 0x04, 0x03, 0x02, 0x01, 1, 2, 3, 4, 0x01}}};
  EXPECT_EQ(h.net.Sent(), expected);
}

TEST(SharedTransportStatusTest, ThirtyThreeTimecodesBehindABlockedSendKeepTheNewest32) {
  HubHarness h;
  h.net.peerKnown = true;
  SendGate gate(h.net, kTimecodeOp, SendGate::Hold::FirstOnly);
  h.hub->PostTimecode(0, Timecode{});
  // The sender must already have taken pts 0 off the queue. If it were still waiting there, it
  // would count towards the 32 and be the first to be dropped.
  ASSERT_TRUE(gate.WaitHeld());
  for (uint32_t pts = 1; pts <= 33; ++pts) h.hub->PostTimecode(pts, Timecode{});
  gate.Release();
  // 33 sends: the held one and the 32 left in the queue.
  ASSERT_TRUE(h.net.WaitForSent(kTimecodeOp, 33));
  std::vector<uint32_t> got;
  for (const SentControl& s : h.net.SentWith(kTimecodeOp)) got.push_back(PtsOf(s));
  std::vector<uint32_t> expected = {0};
  for (uint32_t pts = 2; pts <= 33; ++pts) expected.push_back(pts);  // pts 1 was dropped
  EXPECT_EQ(got, expected);
  h.hub->Shutdown();
}

TEST(SharedTransportStatusTest, ATimecodeAfterShutdownStartsNoSenderUntilTheNextStart) {
  HubHarness h;
  h.net.peerKnown = true;
  TestInstance a;
  h.hub->Acquire(&a);
  h.hub->PostTimecode(1, Timecode{});
  ASSERT_TRUE(h.net.WaitForSent(kTimecodeOp, 1));
  h.hub->Shutdown();
  h.hub->PostTimecode(2, Timecode{});  // stopped: dropped
  h.hub->Acquire(&a);
  h.hub->PostTimecode(3, Timecode{});
  // Waits for two sends in total, pts 1 and 3. Had pts 2 been kept over the shutdown, it would
  // have come second and failed the check below.
  ASSERT_TRUE(h.net.WaitForSent(kTimecodeOp, 2));
  const auto sent = h.net.SentWith(kTimecodeOp);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(PtsOf(sent[1]), 3u);
  // Released twice to match the two Acquire calls.
  h.hub->Release(&a);
  h.hub->Release(&a);
}

TEST(SharedTransportStatusTest, SetupWindowRecords) {
  HubHarness h;
  const SharedTransport::LiveStatusSnapshot live = h.hub->GetLiveStatus();
  EXPECT_FALSE(live.valid);
  // The parity has a default even before anything is published: 100 per mille, which is 10
  // percent.
  EXPECT_EQ(live.fecParityPermille, 100);
  EXPECT_EQ(live.bitrateBps, 0u);
  EXPECT_EQ(live.lossPercent, 0.0);

  // Reads as not valid until the first publication; after that the hub reports it as valid and
  // returns the other fields as they were published.
  EXPECT_FALSE(h.hub->GetPhase6State().valid);
  SharedTransport::Phase6State published;
  published.legacyEngine = 2;
  published.encoderInfo = "videotoolbox h264";
  published.isH264 = 1;
  published.gopClass = 3;
  published.valid = false;  // the publisher's flag does not matter
  h.hub->PublishPhase6State(published);
  const SharedTransport::Phase6State got = h.hub->GetPhase6State();
  EXPECT_TRUE(got.valid);
  EXPECT_EQ(got.legacyEngine, 2);
  EXPECT_EQ(got.encoderInfo, "videotoolbox h264");
  EXPECT_EQ(got.isH264, 1);
  EXPECT_EQ(got.gopClass, 3);
}

}  // namespace
}  // namespace Glasswing
