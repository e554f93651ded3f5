// The deliverable as a host meets it: Glasswing.so loaded with dlopen by the stand-in host, driven
// through its exported entry and callbacks, and streaming to the test phone on loopback.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/HostSession.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "host/TransmitModule.h"
#include "net/InstallIdentity.h"
#include "net/tests/TempHome.h"
#include "phone/ControlOpcodes.h"
#include "phone/DecodingSink.h"
#include "phone/MediaStats.h"
#include "phone/PhoneMessages.h"
#include "phone/TestPhone.h"
#include "transmit/tests/TrustedTestPhone.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using StandInHost::HostSession;
using StandInHost::SessionConfig;
using StandInHost::SessionResult;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// A joined thread can stay listed in /proc/self/task for a moment after join returns: the kernel
// wakes the joiner before it reaps the thread. Counts are therefore read once they have settled.

// The threads there are once a thread has been started and ended, so that a sanitizer's own
// helper thread is already counted and the ended one is no longer listed.
int ThreadCountAfterAWarmUpThread() {
  pid_t tid = 0;
  std::thread([&] { tid = gettid(); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  return ThreadCount();
}

// The thread count once it has come down to `expected`, or after 5 s if it does not.
int ThreadCountOnceDownTo(int expected) {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       ThreadCount() > expected && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  return ThreadCount();
}

// The test pattern, counting the frames the host renders (one per push).
class CountingSource : public StandInHost::IVideoSource {
 public:
  CountingSource() : inner_(CreateTestPattern(kWidth, kHeight, TimecodeFormat{30, false}, 0)) {}
  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    renders_.fetch_add(1);
    return inner_->Render(frame, bgra, rowBytes);
  }
  std::string Describe() const override { return inner_->Describe(); }
  uint64_t Renders() const { return renders_.load(); }

 private:
  std::unique_ptr<IVideoSource> inner_;
  std::atomic<uint64_t> renders_{0};
};

// A private HOME (a TempHome member) in which the plug-in advertises nothing.
class GlasswingModuleTest : public ::testing::Test {
 public:
  static SessionConfig Config(const char* module, double seconds) {
    SessionConfig c;
    c.modulePath = module;
    c.width = kWidth;
    c.height = kHeight;
    c.ticksPerFrame = kPrDefaultTicksPerSecond / 30;
    c.frames = static_cast<int64_t>(seconds * 30);
    c.clock = StandInHost::ClockMode::Host;
    return c;
  }

  static SessionResult Play(const SessionConfig& config, CountingSource& source) {
    auto clock = StandInHost::IHostClock::CreateSteady();
    HostSession session(config, source, *clock);
    return session.Run();
  }

 protected:
  void SetUp() override { SaveDiscoverable(false); }

  Testing::TempHome home_;
};

TEST_F(GlasswingModuleTest, ExportsOnlyTheEntryWhoseZeroLoadFlagFillsNothing) {
  std::string error;
  auto module = StandInHost::TransmitModule::Load(GW_GLASSWING_MODULE, error);
  ASSERT_TRUE(module) << error;
  tmModule table;
  std::memset(&table, 0x3C, sizeof table);
  tmModule before;
  std::memcpy(&before, &table, sizeof table);
  EXPECT_EQ(module->Entry()(kTmInterfaceVersion, 0, nullptr, &table), 0);
  EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0);

  // The layers inside stay hidden: neither the entry layer's C++ function nor a library's is
  // visible from outside.
  void* handle = dlopen(GW_GLASSWING_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dlsym(handle, "xTransmitEntry"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN9Glasswing11PluginEntry13TransmitEntryEiiP12PrHostSuitesP8tmModule"),
            nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN9Glasswing15SharedTransport8InstanceEv"), nullptr);
  EXPECT_NE(dlsym(handle, "gw_transmit_host_event"), nullptr);
  dlclose(handle);
}

TEST_F(GlasswingModuleTest, ModesPlayDisposeAndShutDownLeavingNothing) {
  CountingSource source;
  SessionConfig config = Config(GW_GLASSWING_MODULE, 2.0);
  config.audio = StandInHost::AudioMode::Pull;
  const int threadsBefore = ThreadCountAfterAWarmUpThread();
  const SessionResult r = Play(config, source);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.tableSlotsFilled, kTmModuleCallbackCount);
  EXPECT_EQ(r.displayName, "Tidescope");
  EXPECT_EQ(r.videoModes, 1);
  EXPECT_EQ(r.audioModes, 1);
  EXPECT_EQ(r.videoMode.outPixelFormat, kPrPixelFormatBgra8);
  EXPECT_EQ(r.videoMode.outFieldType, 4);
  EXPECT_EQ(r.audioMode.outAudioSampleRate, 48000.0f);
  EXPECT_EQ(r.audioMode.outChannelCount, 2);
  EXPECT_EQ(r.audioMode.outChannelLabels[0], 100);
  EXPECT_EQ(r.audioMode.outChannelLabels[1], 101);
  // How many frames the host gets to push in 2 s is the machine's speed (a loaded one skips
  // frames, as a host does), which the benchmarks measure; here it is enough that it played.
  EXPECT_GE(r.framesPushed, 1);
  EXPECT_TRUE(r.usedPluginClock || config.clock == StandInHost::ClockMode::Host);
  // Every frame handle disposed once, every suite given back, every thread of the module gone.
  EXPECT_TRUE(r.Clean()) << "frames live " << r.frames.live << ", bad disposes "
                         << r.frames.badDisposes << ", suites outstanding "
                         << r.suites.Outstanding();
  EXPECT_EQ(ThreadCountOnceDownTo(threadsBefore), threadsBefore);
}

TEST_F(GlasswingModuleTest, AudioModeFallsBackTo48kHz) {
  CountingSource source;
  SessionConfig config = Config(GW_GLASSWING_MODULE, 0.2);
  config.audio = StandInHost::AudioMode::None;
  config.sampleRate = 0.0f;
  const SessionResult r = Play(config, source);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.audioMode.outAudioSampleRate, 48000.0f);
  EXPECT_EQ(r.audioMode.outIntegerSampleRate, 48000);
  EXPECT_EQ(r.audioMode.outChannelCount, 2);
}

TEST_F(GlasswingModuleTest, AFailedEncoderFailsCreateInstanceAndTheHostShutsDownCleanly) {
  CountingSource source;
  const int threadsBefore = ThreadCountAfterAWarmUpThread();
  const SessionResult r = Play(Config(GW_NO_ENCODER_MODULE, 1.0), source);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.startupResult, 0);
  EXPECT_EQ(r.createResult, tmResult_ErrorUnsupported);
  EXPECT_EQ(r.framesPushed, 0);
  EXPECT_EQ(r.suites.Outstanding(), 0);
  EXPECT_EQ(r.frames.live, 0);
  EXPECT_EQ(ThreadCountOnceDownTo(threadsBefore), threadsBefore);
}

// The phone of the end-to-end cases: trusted for this host as pairing would leave it, connected
// once the host has created its instance (before the first frame), decoding what it receives.
class ModulePhone {
 public:
  explicit ModulePhone(double lossRate) {
    std::string token;
    Phone::PhoneConfig c =
        Testing::TrustedPhoneConfig("MODULE-TEST-PHONE", "Module Test Phone", token);
    c.media.lossRate = lossRate;
    c.media.lossSeed = 5;
    c.sink = &decoder;
    phone = std::make_unique<Phone::TestPhone>(c);
    phone->SetToken(token);
  }

  // In the host's beforePlay.
  void Connect() {
    ASSERT_TRUE(Testing::ConnectTrusted(*phone));
    // Settings at once, as the app sends them: the picture's size, H.264, every frame a keyframe
    // (a frame the simulated loss takes costs only itself), rate left to the plug-in.
    ASSERT_TRUE(phone->Send(*Phone::BuildAppSettingsSnapshot({kHeight, 1, 0, 3, ""})));
    // The module's hub answers the latency pings; their pongs place its media clock.
    const auto epoch = phone->MeasureComputerClock(3, 1s);
    ASSERT_TRUE(epoch) << "no pong placed the module's media clock";
    decoder.SetComputerEpoch(*epoch);
    connected = true;
  }

  // In the host's afterPlay: every frame pushed so far has been received or given up. The video
  // statistics of that moment are kept: a frame the end of the stream cuts off is no loss.
  void WaitFor(uint64_t frames) {
    phone->Media()->WaitUntil(
        [&](const Phone::MediaStats& v, const Phone::MediaStats&) {
          return v.FramesDelivered() + v.framesLost >= frames;
        },
        5s);
    whilePlaying = phone->Media()->VideoStats();
  }

  void Finish() {
    phone->Stop();
    decoder.Stop();
  }

  Phone::DecodingSink decoder;
  std::unique_ptr<Phone::TestPhone> phone;
  bool connected = false;
  Phone::MediaStats whilePlaying;
};

// Two seconds of the module's stream to p: the phone connects before the first frame and the
// session waits for the last one before it ends.
SessionResult PlayToPhone(ModulePhone& p, CountingSource& source) {
  SessionConfig config = GlasswingModuleTest::Config(GW_GLASSWING_MODULE, 2.0);
  config.beforePlay = [&] { p.Connect(); };
  config.afterPlay = [&] { p.WaitFor(source.Renders()); };
  const SessionResult r = GlasswingModuleTest::Play(config, source);
  p.Finish();
  return r;
}

TEST_F(GlasswingModuleTest, EveryFramePushedReachesThePhoneDecodedInOrderAtItsSize) {
  CountingSource source;
  ModulePhone p(0.0);
  const SessionResult r = PlayToPhone(p, source);
  ASSERT_TRUE(p.connected);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.Clean());

  const Phone::MediaStats v = p.phone->Media()->VideoStats();
  const Phone::DecodeStats d = p.decoder.Stats();
  // However many frames a loaded machine lets the host push (the benchmarks measure how many),
  // each one arrives: a keyframe and at least one frame after it make the order mean something.
  ASSERT_GE(r.pushCalls, 2);
  // Every push was encoded and sent; the module may add re-encodes of its cached frame.
  EXPECT_GE(v.FramesDelivered(), static_cast<uint64_t>(r.pushCalls));
  EXPECT_EQ(p.whilePlaying.framesLost, 0u);
  EXPECT_EQ(d.frames, v.FramesDelivered());
  EXPECT_EQ(d.inOrder, d.frames);
  EXPECT_EQ(d.decoded, d.frames);
  EXPECT_EQ(d.corrupt, 0u);
  EXPECT_EQ(d.decodeErrors, 0u);
  ASSERT_EQ(d.sizes.size(), 1u);
  EXPECT_EQ(d.sizes.begin()->first, std::make_pair(kWidth, kHeight));
  EXPECT_NE(d.codec, Phone::VideoCodec::Unknown);
  const auto latency = p.decoder.Latency();
  ASSERT_TRUE(latency) << "push-to-arrival comes from the pongs";
  EXPECT_EQ(latency->samples, d.frames);
  EXPECT_GE(latency->minMicros, -1000);
  EXPECT_LT(latency->p50Micros, 2'000'000);
}

// The module's hub asks the module's update checker: with an update prepared (as the checker's
// state file, read at the host's Startup, says) the phone's request shows the update panel.
// (Without the module's services the hub would find nothing ready and open the setup window.)
TEST_F(GlasswingModuleTest, ThePhonesUpdateRequestIsAnsweredFromTheModulesUpdateChecker) {
  home_.Put("update-check.txt", "ready=9.0.0 1 " + std::string(64, '0') +
                                    " Glasswing-9.0.0.dmg\nprepared=Glasswing Setup.app\n");
  CountingSource source;
  ModulePhone p(0.0);
  SessionConfig config = Config(GW_GLASSWING_MODULE, 0.5);
  std::optional<Phone::ControlMessage> reply;
  config.beforePlay = [&] {
    p.Connect();
    if (!p.connected) return;
    p.phone->Send(Phone::BuildUpdateRequest());
    reply = p.phone->Control().WaitFor(Phone::FromComputer::kUpdateReply, 5s);
  };
  const SessionResult r = Play(config, source);
  p.Finish();
  ASSERT_TRUE(p.connected);
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, (std::vector<uint8_t>{1, 1}));
}

TEST_F(GlasswingModuleTest, WithFivePercentLossParityStillRebuildsFrames) {
  CountingSource source;
  ModulePhone p(0.05);
  const SessionResult r = PlayToPhone(p, source);
  ASSERT_TRUE(p.connected);
  ASSERT_TRUE(r.ok) << r.error;

  // However many frames a loaded machine lets the host push, each one is accounted for.
  const Phone::MediaStats& live = p.whilePlaying;
  EXPECT_GT(live.droppedBySimulation, 0u);
  EXPECT_GT(live.framesRecovered, 0u) << "parity rebuilt no frame";
  // The simulated loss is the only loss on loopback: every frame given up while the stream ran
  // had lost more fragments than its parity covers, and every other frame arrived.
  EXPECT_EQ(live.framesLost, live.framesLostBeyondParity) << Phone::FormatStats("video", live);
  EXPECT_GE(live.FramesDelivered() + live.framesLost, static_cast<uint64_t>(r.pushCalls));
  const Phone::MediaStats v = p.phone->Media()->VideoStats();
  const Phone::DecodeStats d = p.decoder.Stats();
  EXPECT_EQ(d.sizes.size(), 1u);
  EXPECT_GE(d.decoded, v.FramesDelivered() - d.beforeKeyframe);
}

}  // namespace
}  // namespace Glasswing
