// The hub over the real control server, with the test phone on the other end (in a network
// namespace of its own: the hub listens on the fixed port 47100 and sends to 47101/47102).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "encode/OutputLatency.h"
#include "foundation/PtsClock.h"
#include "net/MediaPacket.h"
#include "oslog/OsLog.h"
#include "phone/ComputerMessages.h"
#include "phone/ControlOpcodes.h"
#include "phone/TestPhone.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/HubProbes.h"
#include "transmit/tests/PairingHub.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::ControlCall;
using Testing::InstanceCall;
using Testing::TestInstance;

bool WaitUntil(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

Pacer::Datagrams Fragment(PacketType type, uint16_t frameNumber, uint32_t& sequence,
                          const std::vector<uint8_t>& frame, uint8_t parity) {
  Pacer::Datagrams out;
  FragmentAndSend(
      type, type == PacketType::Video, parity, frameNumber, sequence, 1000, frame.data(),
      frame.size(), kMaxFragmentPayload,
      [&](const uint8_t* d, size_t n) { out.emplace_back(d, d + n); }, type == PacketType::Video);
  return out;
}

class SharedTransportPhoneTest : public ::testing::Test {
 protected:
  // Heartbeats and transmit-state polls every 100 ms rather than every second.
  static NetworkTransport::Options Periods() {
    NetworkTransport::Options transport;
    transport.heartbeatPeriod = 100ms;
    transport.transmitPollPeriod = 100ms;
    return transport;
  }

  Testing::PairingHub link_{Periods()};
};

TEST_F(SharedTransportPhoneTest, APairedPhoneHearsTheHubAndReachesItsInstances) {
  TestInstance instance;
  instance.active = true;
  link_.hub->Acquire(&instance);
  ASSERT_TRUE(WaitUntil([&] { return link_.Server().Transport().IsListening(); }));

  Phone::TestPhone phone(link_.PhoneConfig());
  ASSERT_TRUE(phone.StartMedia());
  const Phone::PairResult paired = phone.Connect();
  ASSERT_EQ(paired.outcome, Phone::PairOutcome::Paired) << Phone::PairOutcomeName(paired.outcome);

  // What the promotion brings: the transmit state, the hub's playback state and network health.
  const auto transmit = phone.Control().WaitFor(Phone::FromComputer::kTransmitState, 5s);
  ASSERT_TRUE(transmit);
  EXPECT_EQ(transmit->payload, std::vector<uint8_t>{1});
  const auto playback = phone.Control().WaitFor(Phone::FromComputer::kPlaybackState, 5s);
  ASSERT_TRUE(playback);
  EXPECT_EQ(playback->payload, std::vector<uint8_t>{0});
  const auto health = phone.Control().WaitFor(Phone::FromComputer::kNetworkHealth, 5s);
  ASSERT_TRUE(health);
  const auto report = Phone::ReadNetworkHealth(*health);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->flags, 0);
  EXPECT_EQ(report->autoBitrate, 0u);
  EXPECT_TRUE(WaitUntil([&] {
    for (const Phone::ControlMessage& m : phone.Control().History()) {
      if (m.opcode == Phone::FromComputer::kHeartbeat) return true;
    }
    return false;
  }));
  EXPECT_TRUE(WaitUntil([&] { return instance.CallCount() >= 1; }));
  EXPECT_EQ(instance.Calls().front(), (InstanceCall{InstanceCall::NewClient, 0, {1}}));

  // Status changes reach the phone.
  link_.hub->PublishAutoBitrate(5'000'000, 10'000'000);
  const auto published = phone.Control().WaitFor(Phone::FromComputer::kNetworkHealth, 5s);
  ASSERT_TRUE(published);
  const auto bitrates = Phone::ReadNetworkHealth(*published);
  ASSERT_TRUE(bitrates);
  EXPECT_EQ(bitrates->autoBitrate, 5'000'000u);
  EXPECT_EQ(bitrates->fullBitrate, 10'000'000u);
  link_.hub->NotifyPlaybackClock(true);
  const auto playing = phone.Control().WaitFor(Phone::FromComputer::kPlaybackState, 5s);
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->payload, std::vector<uint8_t>{1});

  // The phone's settings reach the instance.
  ASSERT_TRUE(phone.Send(Phone::BuildSetCodec(1)));
  EXPECT_TRUE(WaitUntil([&] { return instance.CallCount() >= 2; }));
  EXPECT_EQ(instance.Calls().back(), ControlCall(0x05, {1}));

  // Media through the pacer: a video frame with parity and an audio block.
  std::vector<uint8_t> frame(5000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  uint32_t videoSequence =
      link_.hub->ReserveVideoSequence(FragmentCount(frame.size(), kMaxFragmentPayload, 2));
  link_.hub->GetPacer().EnqueueVideoFrame(
      Fragment(PacketType::Video, link_.hub->NextVideoFrameNumber(), videoSequence, frame, 2), true,
      &instance);
  std::vector<uint8_t> audio(800, 0x11);
  uint32_t audioSequence = link_.hub->ReserveAudioSequence(1);
  link_.hub->GetPacer().EnqueueAudioFrame(
      Fragment(PacketType::Audio, link_.hub->NextAudioFrameNumber(), audioSequence, audio, 0));
  EXPECT_TRUE(phone.Media()->WaitUntil(
      [](const Phone::MediaStats& video, const Phone::MediaStats& sound) {
        return video.FramesDelivered() >= 1 && sound.FramesDelivered() >= 1;
      },
      5s));

  // A second instance that joins now is fed the phone's settings.
  TestInstance joining;
  link_.hub->SetClientCodec(1);  // what the real instance records when it handles SetCodec
  link_.hub->Acquire(&joining);
  EXPECT_EQ(joining.Calls(), std::vector<InstanceCall>{ControlCall(0x05, {1})});

  link_.hub->Shutdown();
  EXPECT_FALSE(phone.Control().WaitFor(0xFF, 2s)) << "the connection ended";
  link_.hub->Release(&joining);
  link_.hub->Release(&instance);
}

// The messages the hub answers itself, as the real control reader frames them.
TEST(SharedTransportPhoneMessagesTest, TheHubAnswersThePhonesPingsUpdateRequestAndCommands) {
  Testing::HubServicesProbe services;
  Testing::TransportProbe transport;
  OutputLatency latency;
  Testing::PairingHub link({}, [&](SharedTransport::Options& options) {
    options.services = &services;
    options.transport = &transport;
    options.latency = &latency;
    options.latencyDiagnostics = [] { return true; };
  });
  TestInstance instance;
  link.hub->Acquire(&instance);
  ASSERT_TRUE(link.WaitListening());
  Phone::TestPhone phone(link.PhoneConfig());
  ASSERT_EQ(phone.Connect().outcome, Phone::PairOutcome::Paired);

  // One machine, one steady clock: the pongs place the hub's media-clock epoch where it is.
  const auto epoch = phone.MeasureComputerClock(5, 2s);
  ASSERT_TRUE(epoch) << "every ping gets its pong, and the brackets meet";
  EXPECT_EQ(epoch->samples, 5);
  EXPECT_LE(std::llabs(epoch->epochMicros - PtsClock::EpochSinceSteadyMicros()),
            epoch->uncertaintyMicros + 1);

  // Screen-sync: the hub's steady clock is the phone's, so its two times fall between the phone's.
  const auto sync = phone.ScreenSync(2s);
  ASSERT_TRUE(sync);
  EXPECT_LE(sync->sentMicros, static_cast<int64_t>(sync->computerReceivedMicros));
  EXPECT_LE(sync->computerReceivedMicros, sync->computerSentMicros);
  EXPECT_LE(static_cast<int64_t>(sync->computerSentMicros), sync->receivedMicros);

  ASSERT_TRUE(phone.Send(Phone::BuildUpdateRequest()));
  const auto reply = phone.Control().WaitFor(Phone::FromComputer::kUpdateReply, 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(services.Calls(),
            (std::vector<std::string>{"GetUpdateStatus", "OpenSetupDialog(null)"}));

  ASSERT_TRUE(phone.Send(Phone::BuildTransport(Phone::Transport::StepBackFive)));
  ASSERT_TRUE(phone.Send(Phone::BuildLatencyMeasurement(720, 3000, 140, 60, 4)));
  ASSERT_TRUE(phone.Send(Phone::BuildRequestIdr()));
  // The request for a keyframe comes after the others, so once it has reached the instance the
  // others have been handled.
  ASSERT_TRUE(WaitUntil([&] { return instance.CallCount() >= 2; }));
  EXPECT_EQ(instance.Calls(),
            (std::vector<InstanceCall>{{InstanceCall::NewClient, 0, {0}}, ControlCall(0x01)}));
  EXPECT_EQ(transport.Calls(), (std::vector<std::string>{"bridge 4", "PostStepBackBig"}));
  EXPECT_EQ(latency.Lookup(720, 30).ms, 140);

  link.hub->Release(&instance);
}

}  // namespace
}  // namespace Glasswing
