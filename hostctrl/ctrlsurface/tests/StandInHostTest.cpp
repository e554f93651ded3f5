// The stand-in host application playing Premiere Pro with the real GlasswingCtrl in its plug-in
// folder: the host loads and connects it on its main thread, and the bridge, called from another
// thread as Glasswing's control reader calls it, moves what the host pushes to its transmit
// plug-in (the test transmit module, which records every push).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/GWCtrlBridge.h"
#include "host/HostApp.h"
#include "host/IHostClock.h"
#include "host/IVideoSource.h"
#include "host/tests/module/TestModuleApi.h"
#include "mainqueue/MainQueue.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using StandInHost::AppConfig;
using StandInHost::AppResult;
using StandInHost::HostApp;

constexpr int64_t kFrames = 40;

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Time that moves only when the player waits, by what it waits for: playing is instant.
class WaitlessClock final : public StandInHost::IHostClock {
 public:
  int64_t NowNs() override { return now_; }
  void SleepUntilNs(int64_t deadline) override { now_ = std::max(now_, deadline); }

 private:
  int64_t now_ = 1000;
};

// The test pattern, remembering the frames rendered (one per push), for a test to wait on.
class WatchedSource final : public StandInHost::IVideoSource {
 public:
  WatchedSource() : pattern_(CreateTestPattern(96, 64, TimecodeFormat{30, false}, 0)) {}
  bool Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rendered_.push_back(frame);
    }
    changed_.notify_all();
    return pattern_->Render(frame, bgra, rowBytes);
  }
  std::string Describe() const override { return "watched pattern"; }
  // Until the last frame rendered is frame, rendered times times in all.
  bool WaitForLast(int64_t frame, int times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      return !rendered_.empty() && rendered_.back() == frame &&
             std::count(rendered_.begin(), rendered_.end(), frame) >= times;
    });
  }

 private:
  std::unique_ptr<IVideoSource> pattern_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> rendered_;
};

// The bridge as Glasswing finds it: in the image already loaded in the process.
GWCtrlDispatchFn WaitForBridge() {
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    void* image = dlopen(GW_CTRL_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!image) continue;
    auto get = reinterpret_cast<GWCtrlBridgeGetFn>(dlsym(image, "gw_ctrl_bridge_get"));
    dlclose(image);
    if (GWCtrlDispatchFn d = get ? GWCtrlBridgeLoadDispatch(get()) : nullptr) return d;
  }
  return nullptr;
}

TEST(StandInHost, TheControlPluginDrivesWhatTheHostPushes) {
  // The test module stays loaded here so that its report outlives the host's unloading.
  void* transmit = dlopen(GW_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(transmit, nullptr) << dlerror();
  auto configure = reinterpret_cast<void (*)(const TestModule::Config*)>(
      dlsym(transmit, "gw_test_module_configure"));
  auto report =
      reinterpret_cast<const TestModule::Report* (*)()>(dlsym(transmit, "gw_test_module_report"));
  ASSERT_TRUE(configure && report);
  TestModule::Config moduleConfig;
  moduleConfig.clock = TestModule::Clock::None;
  configure(&moduleConfig);

  AppConfig config;
  config.session.modulePath = GW_TEST_MODULE_PATH;
  config.session.width = 96;
  config.session.height = 64;
  config.session.frames = kFrames;
  config.session.audio = StandInHost::AudioMode::None;
  config.session.holdAfterEnd = true;
  config.host = StandInHost::PlayedHost::Premiere;
  config.pluginFolder = Folder(GW_CTRL_MODULE);
  config.startPaused = true;
  WaitlessClock clock;
  WatchedSource source;
  // The main queue's delays stand still: GlasswingCtrl checks 250 ms after a play/pause whether
  // it took effect and, finding the host stopped, plays again. The waitless clock plays the
  // stretch to its end at once, so on the steady clock that check would land at some unknown
  // step of this test. The check has tests of its own with GlasswingCtrl.
  MainQueue::Main().SetClock(std::make_shared<MainQueue::ManualClock>());
  HostApp app(config, source, clock);
  app.Transport().SetInOut(5, 30);
  AppResult result;
  std::thread mainThread([&] { result = app.Run(); });

  GWCtrlDispatchFn dispatch = WaitForBridge();
  ASSERT_NE(dispatch, nullptr) << "the host never connected its control plug-in";
  ASSERT_TRUE(source.WaitForLast(0));  // the sequence opened, paused, on frame 0
  struct Step {
    GWCtrlOpcode op;
    int64_t frame;  // the frame the host shows afterwards
    int times;      // rendered so many times by then
  };
  const Step steps[] = {
      {GWCtrlOpcode_StepForward, 1, 1},
      {GWCtrlOpcode_StepForwardBig, 6, 1},
      {GWCtrlOpcode_GotoEnd, 30, 1},
      {GWCtrlOpcode_StepBack, 29, 1},
      {GWCtrlOpcode_GotoStart, 5, 1},
      {GWCtrlOpcode_PlayPause, kFrames - 1, 2},  // played to the end and stopped there
      {GWCtrlOpcode_StepBackBig, kFrames - 6, 2},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(dispatch(step.op), GW_CTRL_DONE) << "op " << step.op;
    EXPECT_TRUE(source.WaitForLast(step.frame, step.times)) << "op " << step.op;
    std::this_thread::sleep_for(300ms);
  }
  app.Stop();
  mainThread.join();
  MainQueue::Main().SetClock(MainQueue::SteadyClock());

  EXPECT_EQ(result.controlPlugin, GW_CTRL_MODULE);
  EXPECT_EQ(result.controlResult, 0);
  EXPECT_TRUE(result.Clean()) << "suites outstanding " << result.session.suites.Outstanding();
  // Still frames for every step, the played stretch from the in point to the last frame, and
  // the still frames where it stopped and where the last step left it.
  std::vector<std::pair<int64_t, bool>> expected = {{0, false},  {1, false},  {6, false},
                                                    {30, false}, {29, false}, {5, false}};
  for (int64_t f = 5; f < kFrames; ++f) expected.push_back({f, true});
  expected.push_back({kFrames - 1, false});
  expected.push_back({kFrames - 6, false});
  std::vector<std::pair<int64_t, bool>> pushed;
  for (const auto& push : report()->pushes) {
    pushed.emplace_back(push.time / config.session.ticksPerFrame, push.mode == tmPlayMode_Playing);
  }
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(report()->patternMismatches, 0);
  dlclose(transmit);
}

TEST(StandInHost, WithoutAControlPluginInItsFolderTheHostPlaysAlone) {
  AppConfig config;
  config.session.modulePath = GW_TEST_MODULE_PATH;
  config.session.width = 96;
  config.session.height = 64;
  config.session.frames = 5;
  config.session.audio = StandInHost::AudioMode::None;
  config.host = StandInHost::PlayedHost::Premiere;
  config.pluginFolder = Folder(GW_TEST_MODULE_PATH);  // holds no GlasswingCtrl
  WaitlessClock clock;
  WatchedSource source;
  HostApp app(config, source, clock);
  const AppResult result = app.Run();
  EXPECT_TRUE(result.session.ok) << result.session.error;
  EXPECT_TRUE(result.controlPlugin.empty());
  EXPECT_TRUE(result.Clean());
  EXPECT_EQ(result.session.framesPushed, 5);
}

}  // namespace
}  // namespace Glasswing
