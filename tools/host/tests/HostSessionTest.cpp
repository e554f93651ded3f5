/*
 * Plays short sequences through HostSession into a test module and checks both sides: the result
 * the session returns and the report the module keeps of the calls, frames and audio it received.
 * A test fills in a session configuration and a module configuration, and Play sets up the module,
 * runs the session to its end and hands back the result. Time comes from a fake clock, so the
 * tests need not wait for real frame periods. The module's configuration and report live inside
 * the loaded library, which the fixture keeps open, so the report must be read after Play and
 * before the next one. Later tests steer playback from inside the video source, play a raw file
 * and try modules that cannot be played.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Timecode.h"
#include "host/HostSession.h"
#include "host/HostTransport.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "host/tests/module/TestModuleApi.h"

namespace Glasswing {
namespace StandInHost {
namespace {

using TestModule::Clock;

constexpr PrTime kTps = 254016000000LL;
// 8467200000 ticks, an exact division, so a push time divided by this gives back the frame number.
constexpr PrTime kTicks30 = kTps / 30;

// Time that moves only when the session waits, by exactly what it waits for (plus a jump, to
// play a host that falls behind).
class FakeClock final : public IHostClock {
 public:
  // With the default of 0 every wait ends exactly on its deadline.
  explicit FakeClock(int64_t jumpNs = 0) : jumpNs_(jumpNs) {}
  int64_t NowNs() override { return now_; }
  // Time never runs backwards: a deadline already past leaves it where it is, and the jump is
  // added in either case. From 1000, a wait until 33334333 with a jump of 66666668 ends at
  // 100001001.
  void SleepUntilNs(int64_t deadline) override { now_ = std::max(now_, deadline) + jumpNs_; }

 private:
  // Not zero, so elapsed time comes out right only when measured from an earlier reading of this
  // clock.
  int64_t now_ = 1000;
  int64_t jumpNs_;
};

// The test module, loaded by the test too so that its report outlives the session's unloading.
class ModuleHandle {
 public:
  // Opening a library that is already loaded gives the same copy with one more reference, so the
  // session and this handle see the same module state. If loading fails, both function pointers
  // stay null and Ok tells the caller.
  ModuleHandle() : handle_(dlopen(GW_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    configure_ = reinterpret_cast<void (*)(const TestModule::Config*)>(
        dlsym(handle_, "gw_test_module_configure"));
    report_ =
        reinterpret_cast<const TestModule::Report* (*)()>(dlsym(handle_, "gw_test_module_report"));
  }
  // Gives up only this object's reference.
  ~ModuleHandle() {
    if (handle_) dlclose(handle_);
  }
  // Also false for a library that loads but lacks either function. Configure and Report call
  // through the pointers without a check, so this must be true first.
  bool Ok() const { return configure_ && report_; }
  void Configure(const TestModule::Config& config) { configure_(&config); }
  // The reference points into the module's own storage. It holds only while the library stays
  // loaded, and another play can change what it shows.
  const TestModule::Report& Report() { return *report_(); }

 private:
  // Owned by this object and closed once, in the destructor.
  void* handle_;
  void (*configure_)(const TestModule::Config*) = nullptr;
  const TestModule::Report* (*report_)() = nullptr;
};

class HostSessionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test calls through a null
  // pointer.
  void SetUp() override { ASSERT_TRUE(module_.Ok()) << dlerror(); }

  // A small picture at 30 fps, to keep rendering and checking cheap. Fields not set here keep the
  // defaults of SessionConfig, and tests change what they need on the returned copy.
  SessionConfig Config(int64_t frames) {
    SessionConfig config;
    config.modulePath = GW_TEST_MODULE_PATH;
    config.width = 96;
    config.height = 64;
    config.ticksPerFrame = kTicks30;
    config.frames = frames;
    return config;
  }

  // Runs one whole session. A null clock or source is replaced by a fresh fake clock or by a test
  // pattern that fits the configuration; one passed in stays the caller's and must live until the
  // call returns.
  SessionResult Play(const SessionConfig& config, const TestModule::Config& moduleConfig,
                     IHostClock* clock = nullptr, IVideoSource* source = nullptr) {
    // Must come before Run, since the module acts on these settings while it is being played.
    module_.Configure(moduleConfig);
    std::unique_ptr<IVideoSource> pattern = IVideoSource::CreateTestPattern(
        config.width, config.height,
        TimecodeFormatFor(config.ticksPerSecond, config.ticksPerFrame, config.dropFrame),
        config.startFrame);
    FakeClock fake;
    // The session works on the source and clock declared above. Being declared last, it is
    // destroyed first, while both still exist.
    HostSession session(config, source ? *source : *pattern, clock ? *clock : fake);
    return session.Run();
  }

  // How often the push calls occur depends on the length of the play. Without them the list shows
  // only the module's life cycle and can be compared exactly.
  std::vector<std::string> CallsWithoutPushes() {
    std::vector<std::string> calls;
    for (const std::string& call : module_.Report().calls) {
      if (call != "PushVideo" && call != "PushAudio") calls.push_back(call);
    }
    return calls;
  }

  ModuleHandle module_;
};

TEST_F(HostSessionTest, DrivesTheModuleThroughItsWholeLifeOnThePluginClock) {
  TestModule::Config moduleConfig;
  // The module offers a clock of its own here, so the session should use that one and not the fake
  // clock.
  moduleConfig.clock = Clock::Lockstep;
  SessionConfig config = Config(12);
  // 108000 = 3600 s x 30 frames. This moves the timecode, not the push times, which are still
  // expected to start at 0 below.
  config.startFrame = 108000;  // the sequence starts at 01:00:00:00
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.Clean());

  // The modes are asked for once before the instance exists and once after. Each round takes two
  // queries per kind although only one mode is counted. The clock runs strictly inside the two
  // activation calls.
  const std::vector<std::string> expected = {"xTransmitEntry",     "Startup",
                                             "NeedsReset",         "QueryVideoMode",
                                             "QueryVideoMode",     "QueryAudioMode",
                                             "QueryAudioMode",     "CreateInstance",
                                             "QueryVideoMode",     "QueryVideoMode",
                                             "QueryAudioMode",     "QueryAudioMode",
                                             "ActivateDeactivate", "StartPlaybackClock",
                                             "StopPlaybackClock",  "ActivateDeactivate",
                                             "DisposeInstance",    "Shutdown"};
  EXPECT_EQ(CallsWithoutPushes(), expected);
  const TestModule::Report& report = module_.Report();
  EXPECT_EQ(report.entryLoadFlag, 1);
  EXPECT_EQ(report.entryInterfaceVersion, kTmInterfaceVersion);
  EXPECT_EQ(report.hostInterfaceVersionSeen, kTmInterfaceVersion);
  EXPECT_NE(report.hostReservedSeen, 0);
  EXPECT_EQ(result.displayName, "Test Transmit");
  EXPECT_EQ(result.tableSlotsFilled, 14);
  EXPECT_EQ(result.videoModes, 1);
  EXPECT_EQ(result.audioModes, 1);
  EXPECT_TRUE(report.suitesAcquired);
  EXPECT_EQ(report.ticksPerSecond, kTps);
  EXPECT_EQ(report.created.inVideoWidth, 96);
  EXPECT_EQ(report.created.inVideoHeight, 64);
  EXPECT_EQ(report.created.inVideoFrameDuration, kTicks30);
  EXPECT_EQ(report.created.inAudioSampleRate, 48000.0f);
  // Fatal if the count is wrong, because the next two lines index into the list.
  ASSERT_EQ(report.activations.size(), 2u);
  EXPECT_EQ(report.activations[0], std::make_pair(1, 1));
  EXPECT_EQ(report.activations[1], std::make_pair(0, 0));

  // Every frame once, in order, as the test pattern of its time; then the parked frame.
  EXPECT_TRUE(result.usedPluginClock);
  EXPECT_FALSE(result.clockFellBack);
  EXPECT_EQ(result.framesPushed, 12);
  EXPECT_EQ(result.framesSkipped, 0);
  // Twelve played frames and the parked one.
  ASSERT_EQ(report.pushes.size(), 13u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(report.pushes[i].time, i * kTicks30) << i;
    EXPECT_EQ(report.pushes[i].mode, tmPlayMode_Playing) << i;
  }
  // The parked frame shows the last played frame again, number 11, this time marked as stopped.
  EXPECT_EQ(report.pushes[12].time, 11 * kTicks30);
  EXPECT_EQ(report.pushes[12].mode, tmPlayMode_Stopped);
  EXPECT_EQ(report.badFrames, 0);
  EXPECT_EQ(report.patternMismatches, 0);
  EXPECT_EQ(report.framesDisposed, 13);
  // Parked frames count among the handles, so this is one more than framesPushed.
  EXPECT_EQ(result.frames.created, 13);
  EXPECT_EQ(result.frames.live, 0);
  EXPECT_EQ(result.suites.Outstanding(), 0);
  EXPECT_EQ(result.suites.acquired, 4);

  // Audio came from the playmod suite, one frame's worth (1600 samples) per clock tick.
  EXPECT_GE(report.clockCallbacks, 11);
  // 48000 samples a second / 30 frames = 1600 a tick, so 11 callbacks would pull 17600.
  EXPECT_EQ(report.audioPulled, static_cast<uint64_t>(report.clockCallbacks) * 1600u);
  EXPECT_EQ(result.audioSamplesPulled, report.audioPulled);
  EXPECT_EQ(report.audioMismatches, 0);
  EXPECT_EQ(report.pullErrors, 0);
}

TEST_F(HostSessionTest, PlaysOnItsOwnClockAndPushesAudio) {
  TestModule::Config moduleConfig;
  // With no clock in the module the session has to time the frames itself.
  moduleConfig.clock = Clock::None;
  moduleConfig.samplesPerAudioPush = 1024;
  SessionConfig config = Config(15);
  config.audio = AudioMode::Push;
  config.channels = 2;
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.Clean());
  EXPECT_FALSE(result.usedPluginClock);
  EXPECT_EQ(result.framesPushed, 15);
  EXPECT_EQ(result.framesSkipped, 0);

  const TestModule::Report& report = module_.Report();
  EXPECT_EQ(report.patternMismatches, 0);
  const std::vector<std::string> calls = CallsWithoutPushes();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StartPushAudio"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StopPushAudio"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "StartPlaybackClock"), calls.end());
  // Audio runs a frame ahead: 15 frames at 30 fps = 0.5 s = 24000 samples, in whole blocks.
  EXPECT_EQ(result.audioSamplesPerPush, 1024u);
  // The integer division drops the unfinished block: 24000 / 1024 = 23 blocks, or 23552 samples,
  // and the last 448 are not pushed.
  EXPECT_EQ(report.audioPushed, 24000u / 1024u * 1024u);
  EXPECT_EQ(report.audioMismatches, 0);
  EXPECT_EQ(result.audioSamplesPulled, 0u);
}

TEST_F(HostSessionTest, ReportsProgressOncePerIntervalOfItsClock) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::None;
  SessionConfig config = Config(75);  // 2.5 s at 30 fps
  config.audio = AudioMode::Push;
  std::vector<SessionProgress> seen;
  // Each report is copied, because the reference is only lent for the length of the call.
  config.progress = [&](const SessionProgress& p) { seen.push_back(p); };
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  // 2.5 seconds hold two whole seconds, and the half second left over brings no report. The count
  // is fatal because seen[0] is read below.
  ASSERT_EQ(seen.size(), 2u);
  const double frameNs = 1e9 / 30;
  for (size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(k);
    // The first frame after each whole second, with every frame due by then counted.
    EXPECT_GE(seen[k].elapsedNs, static_cast<int64_t>(k + 1) * 1'000'000'000);
    EXPECT_LT(seen[k].elapsedNs, static_cast<int64_t>(k + 1) * 1'000'000'000 + frameNs);
    // The leading 1 is the frame pushed at time zero. At exactly one second 30 more are due, which
    // makes 31. The small addition keeps a quotient such as 29.9999999 from being cut down to 29.
    EXPECT_EQ(seen[k].framesPushed,
              1 + static_cast<int64_t>(static_cast<double>(seen[k].elapsedNs) / frameNs + 1e-6));
    EXPECT_EQ(seen[k].framesSkipped, 0);
    EXPECT_GT(seen[k].audioSamplesPushed, 0u);
    EXPECT_EQ(seen[k].audioSamplesPulled, 0u);
  }
  // Only the audio that was pushed is described, as nothing was pulled in this mode.
  EXPECT_EQ(DescribeProgress(seen[0]),
            "1.0 s: " + std::to_string(seen[0].framesPushed) + " frames pushed (0 skipped), " +
                std::to_string(seen[0].audioSamplesPushed) + " audio samples pushed");
}

TEST_F(HostSessionTest, AHostThatFallsBehindSkipsFrames) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::None;
  // The period of 33.3 ms is rounded up to whole nanoseconds. Each wait ends about 66.7 ms late,
  // so frames come due while the host is still waiting.
  FakeClock late(2 * 33333334);  // every wait overshoots by two frame periods
  const SessionResult result = Play(Config(30), moduleConfig, &late);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_GT(result.framesSkipped, 0);
  EXPECT_LT(result.framesPushed, 30);
  const auto& pushes = module_.Report().pushes;
  // Skipping may leave gaps but must not repeat or reorder frames. The loop stops before the last
  // push, because the parked frame repeats the time of the one before it.
  for (size_t i = 1; i + 1 < pushes.size(); ++i) EXPECT_GT(pushes[i].time, pushes[i - 1].time);
  EXPECT_EQ(module_.Report().patternMismatches, 0);
  EXPECT_TRUE(result.Clean());
}

TEST_F(HostSessionTest, ASilentPluginClockHandsOverToTheHostClock) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::Silent;
  SessionConfig config = Config(6);
  // With a fake clock no real time passes while waiting, so the handover must not depend on a
  // longer timeout.
  config.pluginClockTimeoutNs = 0;  // no patience: the first wait hands over
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  // Stays true after the handover, so both flags are needed to tell which clock finished the play;
  // main combines them the same way in its report.
  EXPECT_TRUE(result.usedPluginClock);
  EXPECT_TRUE(result.clockFellBack);
  EXPECT_EQ(result.clockCallbacks, 0);
  // The handover itself must cost no frames.
  EXPECT_EQ(result.framesPushed, 6);
  EXPECT_EQ(result.framesSkipped, 0);
  EXPECT_TRUE(result.Clean());
}

TEST_F(HostSessionTest, TheHostClockCanBeChosenOverThePlugins) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::Lockstep;
  SessionConfig config = Config(4);
  // The module could supply a clock, so only this choice keeps it from being started.
  config.clock = ClockMode::Host;
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.usedPluginClock);
  EXPECT_EQ(result.framesPushed, 4);
  const std::vector<std::string> calls = CallsWithoutPushes();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "StartPlaybackClock"), calls.end());
}

TEST_F(HostSessionTest, AFailedCreateIsReportedAndTheModuleStillShutsDown) {
  TestModule::Config moduleConfig;
  moduleConfig.failCreate = true;
  const SessionResult result = Play(Config(5), moduleConfig);
  EXPECT_FALSE(result.ok);
  // The module's own result code is passed through unchanged.
  EXPECT_EQ(result.createResult, -4);
  EXPECT_NE(result.error.find("CreateInstance"), std::string::npos);
  const std::vector<std::string> calls = CallsWithoutPushes();
  // No instance was made, so there is none to dispose of, but the Startup that came before still
  // has to be paired with Shutdown.
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "DisposeInstance"), calls.end());
  EXPECT_EQ(calls.back(), "Shutdown");
  EXPECT_TRUE(module_.Report().pushes.empty());
  EXPECT_EQ(result.frames.created, 0);
}

TEST_F(HostSessionTest, FramesTheModuleKeepsAreCountedAsLeft) {
  TestModule::Config moduleConfig;
  moduleConfig.leakFrames = true;
  const SessionResult result = Play(Config(4), moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  // Kept frames do not make the play fail: ok stays true and only Clean turns false, which main
  // turns into exit status 3.
  EXPECT_FALSE(result.Clean());
  EXPECT_EQ(result.frames.live, 5);  // four played and the parked one
  EXPECT_EQ(result.frames.disposed, 0);
}

TEST_F(HostSessionTest, SeveralHandlesPerPushAreAllHandedOver) {
  TestModule::Config moduleConfig;
  SessionConfig config = Config(3);
  config.framesPerPush = 3;
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.Clean());
  // Three handles for each of four pushes: three played frames and the parked one.
  EXPECT_EQ(result.frames.created, 3 * 4);
  EXPECT_EQ(module_.Report().framesDisposed, 12);
  for (const auto& push : module_.Report().pushes) EXPECT_EQ(push.frameCount, 3u);
}

TEST_F(HostSessionTest, ServesFramesInTheGpuFormatTheModuleAsksFor) {
  TestModule::Config moduleConfig;
  moduleConfig.pixelFormat = kPrPixelFormatGpuBgra32f;
  const SessionResult result = Play(Config(3), moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  // The session must have settled on the module's format, not merely accepted it and served
  // another.
  EXPECT_EQ(result.videoMode.outPixelFormat, static_cast<PrPixelFormat>(kPrPixelFormatGpuBgra32f));
  EXPECT_EQ(module_.Report().badFrames, 0);
  EXPECT_TRUE(result.Clean());
}

TEST_F(HostSessionTest, RefusesAModuleThatAsksForAFormatItCannotDeliver) {
  TestModule::Config moduleConfig;
  moduleConfig.pixelFormat = 0x32767579;  // "yuv2"
  const SessionResult result = Play(Config(3), moduleConfig);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("pixel format"), std::string::npos);
  // The refusal comes after the module was started, so it must still be shut down, without having
  // received a frame.
  EXPECT_EQ(CallsWithoutPushes().back(), "Shutdown");
  EXPECT_TRUE(module_.Report().pushes.empty());
}

TEST_F(HostSessionTest, AStopRequestEndsThePlayInOrder) {
  TestModule::Config moduleConfig;
  // Set before the session starts, so the play is over before its first frame, yet the instance
  // must be made and disposed of as usual.
  std::atomic<bool> stop{true};
  SessionConfig config = Config(100);
  // The session gets a pointer to the flag, so the flag must outlive the run.
  config.stopFlag = &stop;
  const SessionResult result = Play(config, moduleConfig);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.framesPushed, 0);
  EXPECT_TRUE(result.Clean());
  const std::vector<std::string> calls = CallsWithoutPushes();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DisposeInstance"), calls.end());
  EXPECT_EQ(calls.back(), "Shutdown");
}

// The test pattern, running a step of a script each time the host renders a frame: the host's
// transport is driven from inside its own push, so every command lands at a known frame.
class ScriptedSource final : public IVideoSource {
 public:
  // The pattern's timecode is fixed at 30 fps from frame 0, which fits what Config sets up. A test
  // with another rate or start frame would see pattern mismatches.
  ScriptedSource(int32_t width, int32_t height, std::vector<std::function<void()>> script)
      : pattern_(CreateTestPattern(width, height, TimecodeFormat{30, false}, 0)),
        script_(std::move(script)) {}
  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    // The step runs when the frame to render is already chosen, so its command shows from the next
    // push on. An empty function means no command, and renders past the end of the script run
    // none.
    if (renders_ < script_.size() && script_[renders_]) script_[renders_]();
    ++renders_;
    return pattern_->Render(frame, bgra, rowBytes);
  }
  std::string Describe() const override { return "scripted"; }

 private:
  std::unique_ptr<IVideoSource> pattern_;
  std::vector<std::function<void()>> script_;
  // Counts renders, not frame numbers, so a still frame pushed again moves the script on as well.
  size_t renders_ = 0;
};

// Under the host's transport: what each command does to the frames pushed, in order.
TEST_F(HostSessionTest, UnderItsTransportTheHostPushesTheFrameUnderThePlayhead) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::None;
  SessionConfig config = Config(30);
  HostTransport transport(30);
  transport.SetInOut(5, 20);
  // The playhead is placed before the session starts, so the first push is frame 10 and not 0.
  transport.Seek(10);
  std::atomic<bool> stop{false};
  config.transport = &transport;
  config.stopFlag = &stop;
  std::function<void()> none;
  // Entry n runs during push n. The note beside an entry names the frames that begin with that
  // push, so the command it runs takes effect in the following note: Step(3) runs while 12 is
  // pushed, and the next push is 15, standing still.
  const std::vector<std::function<void()>> script = {
      [&] { transport.Play(); },  // 10 still: the sequence opens paused
      none,
      none,
      [&] { transport.Step(3); },         // 10 11 12 playing
      [&] { transport.GotoIn(); },        // 15 still
      [&] { transport.GotoOut(); },       // 5 still
      [&] { transport.ShuttleRight(); },  // 20 still
      none,
      none,
      [&] { transport.ShuttleRight(); },  // 20 21 22 at 1
      none,
      none,
      [&] { transport.ShuttleLeft(); },  // 22 24 26 at 2
      none,
      none,
      [&] { transport.Pause(); },  // 26 25 24 at -1
      [&] { stop = true; },        // 24 still
  };
  ScriptedSource source(config.width, config.height, script);
  const SessionResult result = Play(config, moduleConfig, nullptr, &source);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.Clean());

  const char S = 'S', P = 'P';
  // A new speed starts from the frame under the playhead, so 22 and 26 appear twice. Shuttling
  // left from speed 2 goes straight to -1. Playing runs on past the out point at 20, so the in and
  // out points do not limit it.
  const std::vector<std::pair<int64_t, char>> expected = {
      {10, S}, {10, P}, {11, P}, {12, P}, {15, S}, {5, S},  {20, S}, {20, P}, {21, P},
      {22, P}, {22, P}, {24, P}, {26, P}, {26, P}, {25, P}, {24, P}, {24, S},
  };
  std::vector<std::pair<int64_t, char>> pushed;
  for (const auto& push : module_.Report().pushes) {
    // Turns the time back into a frame number, so the list can be read against the script.
    pushed.emplace_back(push.time / kTicks30, push.mode == tmPlayMode_Playing ? P : S);
  }
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(module_.Report().patternMismatches, 0);
  // Only the pushes marked P count as played: four runs of three frames. The five still ones are
  // left out.
  EXPECT_EQ(result.framesPushed, 12);
  EXPECT_EQ(transport.Get().playhead, 24);
}

TEST_F(HostSessionTest, UnderItsTransportPlaybackStopsAtEitherEndAndTheHostWaitsWhenHeld) {
  TestModule::Config moduleConfig;
  moduleConfig.clock = Clock::None;
  // Both rounds use the same script. They differ only in what the session does when playback
  // reaches the last frame.
  for (const bool hold : {false, true}) {
    SessionConfig config = Config(8);
    // A new transport for each round, as the first one is left at the end of the sequence.
    HostTransport transport(8);
    transport.Seek(5);
    std::atomic<bool> stop{false};
    config.transport = &transport;
    config.stopFlag = &stop;
    config.holdAfterEnd = hold;
    std::function<void()> none;
    // Plays 5 6 7 and stops there; shuttles back from 7 to 0 and stops there.
    std::vector<std::function<void()>> script = {[&] { transport.Play(); }, none, none, none,
                                                 [&] { transport.ShuttleLeft(); }};
    // Eight pushes without a command, one for each frame from 7 back to 0.
    for (int i = 0; i < 8; ++i) script.push_back(none);
    script.push_back([&] { stop = true; });  // the still frame at 0, when held
    ScriptedSource source(config.width, config.height, script);
    const SessionResult result = Play(config, moduleConfig, nullptr, &source);
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<int64_t> frames;
    for (const auto& push : module_.Report().pushes) frames.push_back(push.time / kTicks30);
    if (hold) {
      // 5 still, 5 6 7 playing, 7 still, 7 back to 0 playing, 0 still: 14 pushes, one for each
      // entry of the script.
      EXPECT_EQ(frames, (std::vector<int64_t>{5, 5, 6, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
      EXPECT_FALSE(transport.Get().Playing());
      EXPECT_EQ(transport.Get().playhead, 0);
    } else {
      // The second 7 is the parked frame. The shuttle command does run while it is rendered, but
      // the session is already ending and does not start again.
      EXPECT_EQ(frames, (std::vector<int64_t>{5, 5, 6, 7, 7}));  // the end ends the session
    }
  }
}

// Must give the same number as the checksum the module reports for a frame, so the start value,
// the multiplier and the order of the two steps have to agree with the module's. The product wraps
// around at 64 bits by design, and empty data gives the start value.
uint64_t Fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

TEST_F(HostSessionTest, PlaysARawVideoFileInALoop) {
  const int32_t width = 32, height = 16;
  // Four bytes a pixel: 32 x 16 x 4 = 2048.
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  std::vector<uint8_t> file(frameBytes * 3);
  // The second term tells the frames apart. 2048 x 7 is a multiple of 256, so without it all three
  // frames would hold the same bytes and a wrong frame would go unnoticed. With it they begin with
  // 0, 91 and 182.
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<uint8_t>((i * 7 + i / frameBytes * 91) & 0xFF);
  // mkstemp writes the final name into this array, so it cannot be a constant string.
  char path[] = "/tmp/gw-host-raw-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);

  std::string error;
  std::unique_ptr<IVideoSource> source = IVideoSource::CreateRawFile(path, width, height, error);
  ASSERT_TRUE(source) << error;
  TestModule::Config moduleConfig;
  // The frames come from the file, so the module must not compare them with the test pattern.
  moduleConfig.expectPattern = false;
  SessionConfig config = Config(5);
  config.width = width;
  config.height = height;
  const SessionResult result = Play(config, moduleConfig, nullptr, source.get());
  // Removed before the fatal checks, which would otherwise leave the file behind.
  unlink(path);
  ASSERT_TRUE(result.ok) << result.error;
  const auto& pushes = module_.Report().pushes;
  ASSERT_EQ(pushes.size(), 6u);
  // Five pushes from three frames must show 0 1 2 0 1. The sixth push is the parked frame and is
  // only counted.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pushes[i].checksum, Fnv1a(file.data() + (i % 3) * frameBytes, frameBytes)) << i;
  }
  EXPECT_EQ(module_.Report().badFrames, 0);
}

TEST(HostSessionErrors, ModulesThatCannotBePlayed) {
  struct Case {
    const char* path;
    const char* message;
  };
  // Each case fails one step later than the one before: no path at all, a path that does not load,
  // and a library that loads but lacks the entry point.
  const Case cases[] = {
      {"", "no module"},
      {"/nonexistent/Glasswing.so", "cannot load"},
      {GW_TEST_EMPTY_MODULE_PATH, "exports no xTransmitEntry"},
  };
  for (const Case& c : cases) {
    SessionConfig config;
    config.modulePath = c.path;
    config.frames = 1;
    // Source and clock are in working order, so only the module can be the cause of the failure.
    std::unique_ptr<IVideoSource> source =
        IVideoSource::CreateTestPattern(64, 64, TimecodeFormat{}, 0);
    FakeClock clock;
    HostSession session(config, *source, clock);
    const SessionResult result = session.Run();
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

TEST(RawVideoFile, RefusesFilesWithoutAWholeFrame) {
  char path[] = "/tmp/gw-host-raw-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // One byte short of a 32 x 16 frame: 2047 of 2048.
  const std::vector<uint8_t> bytes(32 * 16 * 4 - 1, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string error;
  EXPECT_EQ(IVideoSource::CreateRawFile(path, 32, 16, error), nullptr);
  EXPECT_NE(error.find("less than one"), std::string::npos);
  unlink(path);
  // A file that cannot be opened gives null as well, so callers need to check only the pointer.
  EXPECT_EQ(IVideoSource::CreateRawFile("/nonexistent.bgra", 32, 16, error), nullptr);
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
