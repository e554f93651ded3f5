// The transmit instance's encoded output, audio and playback clock, over a fake host and a hub on a
// fake control server; the clock thread sleeps on a timer the test steps.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "net/MediaPacket.h"
#include "oslog/OsLog.h"
#include "transmit/SharedTransport.h"
#include "transmit/TransmitInstance.h"
#include "transmit/tests/FakeClockTimer.h"
#include "transmit/tests/HostClock.h"
#include "transmit/tests/InstanceHarness.h"

namespace Glasswing {
namespace {

using Testing::FakeClockTimer;
using Testing::HostClock;
using Testing::InstanceHarness;

constexpr int64_t kPeriod30 = 33'333'333;
constexpr int64_t kTicksPerFrame2997 = 8'475'667'200;

class TransmitInstanceAudioTest : public ::testing::Test {
 protected:
  ~TransmitInstanceAudioTest() override {
    instance.reset();
    second.reset();
  }

  std::unique_ptr<TransmitInstance> Make(PlaybackClock::ThreadStarter starter = {},
                                         TransmitInstance::ControlHooks control = {}) {
    TransmitInstance::Options options;
    options.control = std::move(control);
    options.hub = h.hub.hub.get();
    options.clock = &h.clock;
    options.encoderFactory = h.encoders.Factory();
    options.clockTimer = &timer;
    options.clockThreadStarter = std::move(starter);
    return std::make_unique<TransmitInstance>(h.host.BasicSuite(), std::move(options));
  }

  // What the phone was told, one byte per message, of one opcode.
  std::vector<int> States(uint8_t opcode) const {
    std::vector<int> out;
    for (const auto& sent : h.hub.net.SentWith(opcode)) {
      out.push_back(sent.payload.empty() ? -1 : sent.payload[0]);
    }
    return out;
  }
  std::vector<int> PlaybackStates() const { return States(0x1A); }
  std::vector<int> AudioStates() const { return States(0x39); }

  // Lets the clock thread run `ticks` ticks of `period` and waits until it sleeps again.
  void Tick(int ticks, int64_t period = kPeriod30) {
    for (int i = 0; i < ticks; ++i) {
      ASSERT_TRUE(timer.WaitForSleeps(sleeps_ + 1));
      timer.Advance(period);
      ++sleeps_;
    }
    ASSERT_TRUE(timer.WaitForSleeps(sleeps_ + 1));
  }
  // A new run of the clock thread starts counting its sleeps again.
  void NewRun() { sleeps_ = timer.Sleeps(); }

  // Starts playback on the instance's clock and runs action inside the host's first clock callback,
  // on the clock thread; true once the action has returned.
  // The hand-shake lives in the fixture, so it outlasts the clock thread's last touch of it.
  bool RunInsideTheFirstCallback(tmPlaybackClock& playing, std::function<void()> action) {
    host.inside = [this, action = std::move(action)] {
      action();
      std::lock_guard<std::mutex> lock(insideMutex_);
      insideDone_ = true;
      insideDoneCv_.notify_all();
    };
    instance->OnStartPlayback(&playing, 0);
    if (!timer.WaitForSleeps(1)) return false;
    timer.Advance(kPeriod30);
    std::unique_lock<std::mutex> lock(insideMutex_);
    return insideDoneCv_.wait_for(lock, FakeClockTimer::kWait, [&] { return insideDone_; });
  }

  OsLog::CaptureSink log;
  InstanceHarness h;
  FakeClockTimer timer;
  std::mutex insideMutex_;  // RunInsideTheFirstCallback's hand-shake with the clock thread
  std::condition_variable insideDoneCv_;
  bool insideDone_ = false;
  HostClock host;
  std::unique_ptr<TransmitInstance> instance;
  std::unique_ptr<TransmitInstance> second;

 private:
  int sleeps_ = 0;
};

// ---- The playing count: the clock and audio push share the instance's one vote ----

TEST_F(TransmitInstanceAudioTest, ClockAndAudioPushAgainstTheHubsPlayingState) {
  h.PhoneKnown(true);
  instance = Make();
  instance->Start();
  tmPlaybackClock playing = host.Clock();
  tmPlaybackClock stopped = host.Clock(tmPlayMode_Stopped);
  struct Step {
    const char* what;
    std::function<void(TransmitInstance&)> run;
    std::vector<int> statesAfter;  // every kPlaybackState sent so far
  };
  const std::vector<Step> steps = {
      {"start with play mode 0", [&](TransmitInstance& i) { i.OnStartPlayback(&stopped, 3); }, {}},
      {"stop without a clock", [](TransmitInstance& i) { i.OnStopPlayback(); }, {}},
      {"audio push while scrubbing",
       [](TransmitInstance& i) { i.SetAudioPushActive(true, true); },
       {}},
      {"audio push playing", [](TransmitInstance& i) { i.SetAudioPushActive(true, false); }, {1}},
      {"clock on top of audio push",
       [&](TransmitInstance& i) { i.OnStartPlayback(&playing, 3); },
       {1}},
      {"audio push ends the count",
       [](TransmitInstance& i) { i.SetAudioPushActive(false, false); },
       {1, 0}},
      {"clock stops, nothing left to end", [](TransmitInstance& i) { i.OnStopPlayback(); }, {1, 0}},
      {"clock alone", [&](TransmitInstance& i) { i.OnStartPlayback(&playing, 3); }, {1, 0, 1}},
      {"second start while running",
       [&](TransmitInstance& i) { i.OnStartPlayback(&playing, 4); },
       {1, 0, 1}},
      {"clock stops", [](TransmitInstance& i) { i.StopClock(); }, {1, 0, 1, 0}},
      {"stop again", [](TransmitInstance& i) { i.OnStopPlayback(); }, {1, 0, 1, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(*instance);
    EXPECT_EQ(PlaybackStates(), step.statesAfter);
  }
  EXPECT_EQ(log.Count("StopClock", "transmit"), 2u);
  EXPECT_EQ(log.Count("StartClock: fps=", "transmit"), 2u);
  EXPECT_FALSE(instance->ClockRunning());
}

// A new phone with no cached frame nudges the host for one only while it does not play: a playing
// host's next frame is the keyframe, and a nudge would step its playhead (stopping the playback).
TEST_F(TransmitInstanceAudioTest, ANewPhoneNudgesTheHostOnlyWhileItDoesNotPlay) {
  h.PhoneKnown(true);
  int nudges = 0;
  TransmitInstance::ControlHooks control;
  control.keyboardNudge = [&] { ++nudges; };
  instance = Make({}, std::move(control));
  instance->Start();
  tmPlaybackClock playing = host.Clock();
  struct Step {
    const char* what;
    std::function<void(TransmitInstance&)> run;
    bool nudged;
  };
  const std::vector<Step> steps = {
      {"paused", [](TransmitInstance&) {}, true},
      {"playing on the clock", [&](TransmitInstance& i) { i.OnStartPlayback(&playing, 3); }, false},
      {"clock stopped", [](TransmitInstance& i) { i.OnStopPlayback(); }, true},
      {"audio push playing", [](TransmitInstance& i) { i.SetAudioPushActive(true, false); }, false},
      {"audio push scrubbing", [](TransmitInstance& i) { i.SetAudioPushActive(true, true); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(*instance);
    const int before = nudges;
    instance->OnNewClient(true);
    EXPECT_EQ(nudges - before, step.nudged ? 1 : 0);
  }
  EXPECT_EQ(log.Count("new client nudge (initial frame)", "transmit"), 3u);
  EXPECT_EQ(log.Count("new client while the host plays — no nudge", "transmit"), 2u);
}

TEST_F(TransmitInstanceAudioTest, TwoInstancesPlayingCountTwice) {
  h.PhoneKnown(true);
  instance = Make();
  second = Make();
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 1);
  second->SetAudioPushActive(true, false);
  instance->OnStopPlayback();
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1}));  // the second still plays
  second->SetAudioPushActive(false, false);
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1, 0}));
}

TEST_F(TransmitInstanceAudioTest, DestructionEndsTheCountOfAClockOrAnAudioPush) {
  h.PhoneKnown(true);
  instance = Make();
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 1);
  EXPECT_TRUE(instance->ClockRunning());
  instance.reset();
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1, 0}));
  instance = Make();
  instance->SetAudioPushActive(true, false);
  instance.reset();
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1, 0, 1, 0}));
}

// The mended fault: a clock thread that cannot start must not throw out of the host's callback,
// must leave neither "running" nor the hub's count behind, and the next stop must be harmless.
TEST_F(TransmitInstanceAudioTest, ClockThreadThatCannotStartLeavesNothingBehind) {
  h.PhoneKnown(true);
  int attempts = 0;
  instance = Make([&attempts](std::function<void()> body) {
    if (++attempts == 1) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  });
  tmPlaybackClock playing = host.Clock();
  bool started = true;
  EXPECT_NO_THROW(started = instance->StartClock(playing.inClockCallback, &host, 1, 5));
  EXPECT_FALSE(started);
  EXPECT_FALSE(instance->ClockRunning());
  EXPECT_TRUE(PlaybackStates().empty());
  EXPECT_TRUE(log.Contains("StartClock: clock thread failed to start", "transmit"));
  EXPECT_NO_THROW(instance->OnStopPlayback());
  EXPECT_FALSE(log.Contains("StopClock", "transmit"));
  EXPECT_TRUE(PlaybackStates().empty());

  // The host tries again and the clock runs.
  EXPECT_TRUE(instance->StartClock(playing.inClockCallback, &host, 1, 5));
  Tick(1);
  instance->OnStopPlayback();
  EXPECT_EQ(host.Ticks().size(), 1u);
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1, 0}));
}

// ---- The clock thread ----

TEST_F(TransmitInstanceAudioTest, ClockDrivesTheHostAndPullsOneTicksAudio) {
  h.PhoneKnown(true);
  instance = Make();
  instance->SetVideoFrameRate(kTicksPerFrame2997);  // 29.97 fps: a 30 fps clock
  instance->Start();
  h.host.PlaymodAudio().SetPlay(7, HostKit::PlayAudio{});
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 7);
  EXPECT_TRUE(log.Contains("StartClock: fps=30 ticksPerSecond=254016000000 playID=7 audioSuite=0x",
                           "transmit"));
  Tick(1);
  // python3: 254016000000 * 33333333 // 10**9; 8475667200 * 48000 // 254016000000
  EXPECT_EQ(host.Ticks(), (std::vector<int64_t>{8'467'199'915}));
  EXPECT_EQ(h.host.PlaymodAudio().Position(7), 1601u);
  // One audio block of 1601 stereo frames: 8 + 12,808 bytes, nine datagrams of 1440.
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 9u);
  Tick(2);
  EXPECT_EQ(h.host.PlaymodAudio().Position(7), 3u * 1601);
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 27u);
  instance->OnStopPlayback();
  EXPECT_EQ(host.Ticks().size(), 3u);
  EXPECT_TRUE(AudioStates().empty());  // audio flowed: the state never changed
}

// Ten thousand ticks woken late by up to most of a period: the audio pulled from the host is the
// audio of the time that passed, within one tick's samples.
TEST_F(TransmitInstanceAudioTest, AudioPulledOnLateWakeUpsKeepsToRealTime) {
  constexpr int64_t kTicks = 10'000;
  constexpr uint32_t kPerTick = 48000 / 30;
  instance = Make();
  instance->SetVideoFrameRate(254'016'000'000 / 30);  // 30 fps exactly: 1600 samples a tick
  instance->Start();
  h.host.PlaymodAudio().SetPlay(5, HostKit::PlayAudio{});
  uint64_t state = 12345;
  timer.RunFree(kTicks, [&state](int64_t) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int64_t>((state >> 33) % (kPeriod30 * 9 / 10));
  });
  const int64_t start = timer.NowNs();
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 5);
  ASSERT_TRUE(timer.WaitForSleeps(kTicks + 1, std::chrono::seconds(60)));
  instance->OnStopPlayback();
  const double passedSeconds = static_cast<double>(timer.NowNs() - start) / 1e9;
  const double pulled = static_cast<double>(h.host.PlaymodAudio().Position(5));
  EXPECT_EQ(pulled, static_cast<double>(kTicks) * kPerTick);
  EXPECT_NEAR(pulled, 48000.0 * passedSeconds, kPerTick);
}

TEST_F(TransmitInstanceAudioTest, UnknownTimeBaseIsAskedOfTheTimeSuiteAtStart) {
  instance = Make();
  instance->Start();
  h.host.Time().SetTicksPerSecond(240'000);
  h.host.PlaymodAudio().SetPlay(2, HostKit::PlayAudio{});
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 2);
  EXPECT_EQ(h.host.Time().Calls(), 1);
  EXPECT_EQ(instance->TicksPerSecond(), 240'000);
  EXPECT_EQ(h.host.Broker().CountsFor(kPrTimeSuiteName, 1).Outstanding(), 0);
  Tick(1);
  EXPECT_EQ(host.Ticks(), (std::vector<int64_t>{7999}));  // 240000 x 33333333 / 1e9
  // No frame duration from the host: the rate over the frame rate.
  EXPECT_EQ(h.host.PlaymodAudio().Position(2), 48000u / 30);
  instance->OnStopPlayback();
}

TEST_F(TransmitInstanceAudioTest, HostAudioErrorsSendNothing) {
  h.PhoneKnown(true);
  instance = Make();
  instance->Start();
  HostKit::PlayAudio failing;
  failing.error = kPrSuiteErrorNotFound;
  h.host.PlaymodAudio().SetPlay(4, failing);
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 4);
  Tick(3);
  instance->OnStopPlayback();
  EXPECT_EQ(h.host.PlaymodAudio().GetCounts().failedCalls, 3);
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 0u);
}

TEST_F(TransmitInstanceAudioTest, AudioStateOffAfterSilenceAndOnWithTheNextSamples) {
  h.PhoneKnown(true);
  instance = Make();
  instance->Start();
  tmPlaybackClock playing = host.Clock();
  instance->OnStartPlayback(&playing, 0);  // play id 0: nothing to pull
  Tick(45);                                // 1.4999 s
  EXPECT_TRUE(AudioStates().empty());
  EXPECT_TRUE(instance->AudioOutputEnabled());
  Tick(1);  // 1.5333 s
  EXPECT_EQ(AudioStates(), (std::vector<int>{0}));
  EXPECT_TRUE(log.Contains("SetAudioOutputEnabled: 0", "transmit"));
  EXPECT_TRUE(log.Contains("SendControl: kAudioState enabled=0", "transmit"));
  Tick(10);
  EXPECT_EQ(AudioStates(), (std::vector<int>{0}));  // told once

  std::vector<float> left(480, 0.25f), right(480, -0.25f);
  float* buffers[] = {left.data(), right.data()};
  tmPushAudio push{buffers, 480, 2};
  instance->PushAudio(&push);
  EXPECT_EQ(AudioStates(), (std::vector<int>{0, 1}));
  Tick(10);
  instance->OnStopPlayback();
  EXPECT_EQ(AudioStates(), (std::vector<int>{0, 1}));

  // A new playback without samples goes quiet again.
  NewRun();
  instance->OnStartPlayback(&playing, 0);
  Tick(46);
  instance->OnStopPlayback();
  EXPECT_EQ(AudioStates(), (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(instance->SendAudioState());
  EXPECT_EQ(AudioStates(), (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(TransmitInstanceAudioTest, StopInsideTheHostsCallback) {
  instance = Make();
  instance->Start();
  tmPlaybackClock playing = host.Clock();
  ASSERT_TRUE(RunInsideTheFirstCallback(playing, [&] { instance->OnStopPlayback(); }));
  EXPECT_FALSE(instance->ClockRunning());
  EXPECT_EQ(log.Count("StopClock", "transmit"), 1u);
  host.inside = nullptr;
  // And the host plays again.
  NewRun();
  instance->OnStartPlayback(&playing, 0);
  Tick(1);
  instance->OnStopPlayback();
  EXPECT_EQ(host.Ticks().size(), 2u);
}

TEST_F(TransmitInstanceAudioTest, DisposedInsideTheHostsCallback) {
  h.PhoneKnown(true);
  instance = Make();
  instance->Start();
  tmPlaybackClock playing = host.Clock();
  ASSERT_TRUE(RunInsideTheFirstCallback(playing, [&] { instance.reset(); }));
  EXPECT_EQ(PlaybackStates(), (std::vector<int>{1, 0}));
}

// ---- Pushed audio ----

TEST_F(TransmitInstanceAudioTest, PushedAudioGoesOutOnlyWhileActiveWithAPhone) {
  instance = Make();
  std::vector<float> left(1024, 0.5f), right(1024, -0.5f);
  float* buffers[] = {left.data(), right.data()};
  tmPushAudio push{buffers, 1024, 2};
  instance->PushAudio(&push);  // not active
  instance->Start();
  instance->PushAudio(&push);  // no phone
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 0u);
  h.PhoneKnown(true);
  instance->PushAudio(&push);
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 6u);  // 8,200 bytes in six datagrams
  // Ignored: no record, no samples, no channels, no buffers.
  instance->PushAudio(nullptr);
  tmPushAudio empty{buffers, 0, 2};
  instance->PushAudio(&empty);
  tmPushAudio noChannels{buffers, 1024, 0};
  instance->PushAudio(&noChannels);
  tmPushAudio noBuffers{nullptr, 1024, 2};
  instance->PushAudio(&noBuffers);
  EXPECT_EQ(h.hub.hub->ReserveAudioSequence(0), 6u);
}

// ---- Encoded output ----

TEST_F(TransmitInstanceAudioTest, EncodedFramesOfThePipelineReachThePacer) {
  h.PhoneKnown(true);
  instance = Make();
  instance->Start();
  h.PushOne(*instance, 64, 48, 0x10, 0, tmPlayMode_Playing);
  const size_t expected = kCm256Ready ? 2 : 1;  // one data datagram and its parity
  ASSERT_TRUE(h.hub.net.WaitForVideo(expected));
  const auto sent = h.hub.net.VideoSent();
  ASSERT_EQ(sent.size(), expected);
  EXPECT_EQ(sent[0][4], 1);
  EXPECT_EQ(sent[0][5] & 0x01, 1);                  // the encoder's first unit is a keyframe
  EXPECT_EQ(sent[0][5] >> 2, kCm256Ready ? 1 : 0);  // parity count
  EXPECT_EQ(sent[0][20] | (sent[0][21] << 8), 5);   // the 5-byte access unit
}

TEST_F(TransmitInstanceAudioTest, WireOverrunDropsTheFrameAndAsksForAKeyframe) {
  h.PhoneKnown(true);
  instance = Make();
  {
    auto record = h.encoders.Record(0);
    std::lock_guard lock(record->mutex);
    record->gopSize = 30;
  }
  const std::vector<uint8_t> unit(size_t{65535} * 1440 + 1);
  instance->HandleEncodedOutput(unit.data(), unit.size(), true, 1);
  EXPECT_EQ(h.encoders.Record(0)->KeyframeRequests(), 1);
  EXPECT_TRUE(
      log.Contains("wire overrun: encoded 94370401 B → 65536 frags > max 65535 (gopSize=30) "
                   "— triggered emergency compression for 30 frames",
                   "transmit"));
  EXPECT_EQ(h.hub.hub->ReserveVideoSequence(0), 0u);
  EXPECT_EQ(h.hub.hub->NextVideoFrameNumber(), 0);

  // All-intra: no keyframe to ask for.
  {
    auto record = h.encoders.Record(0);
    std::lock_guard lock(record->mutex);
    record->gopSize = 1;
  }
  instance->HandleEncodedOutput(unit.data(), unit.size(), true, 1);
  EXPECT_EQ(h.encoders.Record(0)->KeyframeRequests(), 1);
}

}  // namespace
}  // namespace Glasswing
