// GlasswingAE as After Effects meets it: the module loaded from the build into the stand-in host's
// After Effects (its composition over the host's transport, its AEGP suites), the test's thread
// being the host's main thread that calls the idle hooks.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aegp_sdk/testing/AeHostSuites.h"
#include "appkit/Application.h"
#include "bridge/GWCtrlBridge.h"
#include "host/HostAfterEffects.h"
#include "host/HostTransport.h"
#include "mainqueue/MainQueue.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"
#include "testing/ExportedSymbols.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using HostKit::AeHostSuites;
using StandInHost::HostAfterEffects;
using StandInHost::HostTransport;
using Testing::ExportedSymbols;

constexpr int64_t kFrames = 100;  // 30 fps; work area 10 to 89

// The module in the streaming plug-in's place, counting the host events it is told of.
class FakeTransmit {
 public:
  FakeTransmit() : handle_(dlopen(GW_FAKE_TRANSMIT_MODULE, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) {
      events_ = reinterpret_cast<void (*)(int*, int*)>(dlsym(handle_, "gw_fake_transmit_events"));
    }
  }
  ~FakeTransmit() {
    if (handle_) dlclose(handle_);
  }
  bool Loaded() const { return events_ != nullptr; }
  int Toggles() const {
    int toggles = 0, others = 0;
    events_(&toggles, &others);
    return toggles;
  }

 private:
  void* handle_;
  void (*events_)(int*, int*) = nullptr;
};

class AfterEffectsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::Main().SetClock(std::make_shared<MainQueue::ManualClock>());
    MainQueue::Main().BindToCurrentThread();
    AppKit::Application::Shared().Activate(true);
    transport_ = std::make_unique<HostTransport>(kFrames);
    transport_->SetInOut(10, 89);
    transport_->Seek(50);
  }

  void TearDown() override {
    if (host_) host_->Quit();
    host_.reset();
    while (MainQueue::Main().RunDue() > 0) {
    }
    EXPECT_EQ(broker_.Totals().Outstanding(), 0) << "suites not given back";
    MainQueue::Main().Unbind();
    MainQueue::Main().SetClock(MainQueue::SteadyClock());
  }

  // The host's After Effects with the plug-in loaded (fps: the composition's frame rate).
  A_Err Load(double fps = 30.0) {
    host_ = std::make_unique<HostAfterEffects>(*transport_, fps, broker_);
    std::string error;
    A_Err entry = -1;
    EXPECT_TRUE(host_->Load(GW_AE_MODULE, error, entry)) << error;
    return entry;
  }

  GWCtrlBridge* Bridge() const {
    void* image = dlopen(GW_AE_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!image) return nullptr;
    auto get = reinterpret_cast<GWCtrlBridgeGetFn>(dlsym(image, "gw_ctrl_bridge_get"));
    dlclose(image);
    return get ? get() : nullptr;
  }
  GWCtrlDispatchFn Dispatch() const {
    GWCtrlBridge* b = Bridge();
    return b ? GWCtrlBridgeLoadDispatch(b) : nullptr;
  }

  // The bridge's dispatch on a thread of its own, as Glasswing's control reader calls it.
  int32_t DispatchFromReader(int32_t op) {
    GWCtrlDispatchFn d = Dispatch();
    if (!d) return -100;
    int32_t result = -100;
    std::thread([&] { result = d(static_cast<GWCtrlOpcode>(op)); }).join();
    return result;
  }

  // One round of the host's idle calls. (The extra rounds plug-ins ask for wait on the main
  // queue, which the test does not run until the end.)
  void Idle() { host_->Suites().CallIdleHooks(); }

  HostTransport::State State() const { return transport_->Get(); }

  HostKit::FakeSuiteBroker broker_;
  std::unique_ptr<HostTransport> transport_;
  std::unique_ptr<HostAfterEffects> host_;
};

TEST(GlasswingAEModule, ExportsTheEntryPointAndTheBridgeGetterOnly) {
  EXPECT_EQ(ExportedSymbols(GW_AE_MODULE),
            (std::set<std::string>{"EntryPointFunc", "gw_ctrl_bridge_get"}));
}

TEST_F(AfterEffectsHost, LoadingRegistersTheHooksAndInstallsTheBridge) {
  EXPECT_EQ(Load(), A_Err_NONE);
  EXPECT_EQ(host_->Suites().IdleHookCount(), 1u);
  EXPECT_EQ(host_->Suites().DeathHookCount(), 1u);
  EXPECT_EQ(host_->Suites().CommandHookCount(), 1u);
  ASSERT_NE(Bridge(), nullptr);
  EXPECT_EQ(Bridge()->version, GW_CTRL_BRIDGE_VERSION);
  EXPECT_NE(Dispatch(), nullptr);
  // Only the Utility suite is kept past the entry point.
  EXPECT_EQ(broker_.Totals().Outstanding(), 1);
  host_->Quit();  // the death hook retracts the bridge and gives the suite back
  EXPECT_EQ(Dispatch(), nullptr);
  EXPECT_EQ(broker_.Totals().Outstanding(), 0);
}

TEST_F(AfterEffectsHost, WithoutAnIdleHookTheBridgeStaysEmpty) {
  host_ = std::make_unique<HostAfterEffects>(*transport_, 30.0, broker_);
  host_->Suites().Fail(AeHostSuites::Op::RegisterIdle, A_Err_GENERIC);
  std::string error;
  A_Err entry = -1;
  ASSERT_TRUE(host_->Load(GW_AE_MODULE, error, entry)) << error;
  EXPECT_EQ(entry, A_Err_NONE);
  EXPECT_EQ(Dispatch(), nullptr);  // Glasswing falls back to keys
}

// Opcodes wait for the idle call and then all run, in order, on the main thread.
TEST_F(AfterEffectsHost, OpcodesQueueFromAnyThreadAndRunAtTheNextIdleInOrder) {
  ASSERT_EQ(Load(), A_Err_NONE);
  const int requestsBefore = host_->Suites().IdleRequests();
  const std::vector<int32_t> ops = {1, 1, 3, 2, 4, 4, 5, 1, 6, 2};
  for (int32_t op : ops) EXPECT_EQ(DispatchFromReader(op), GW_CTRL_DONE);
  EXPECT_EQ(State().playhead, 50);  // nothing ran outside the idle hook
  EXPECT_EQ(host_->Suites().IdleRequests() - requestsBefore, static_cast<int>(ops.size()));
  host_->Suites().ClearCalls();
  Idle();
  // +1 +1 +5 -1 -5 -5 = 46; go to start (10) +1 = 11; go to end (89) -1 = 88.
  EXPECT_EQ(State().playhead, 88);
  for (const auto& call : host_->Suites().Calls()) {
    EXPECT_TRUE(call.onMainThread) << call.what;
  }
  // Nothing left for the next idle call.
  Idle();
  EXPECT_EQ(State().playhead, 88);
}

TEST_F(AfterEffectsHost, AFloodOfOpcodesKeepsTheLatestOnes) {
  ASSERT_EQ(Load(), A_Err_NONE);
  transport_->Seek(0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_StepForward), 0);
  Idle();
  // The queue holds 64: only the last 64 steps ran.
  EXPECT_EQ(State().playhead, 64);
}

// The edges, at 30 fps (a frame is 1000 units of the host's 30000 scale).
TEST_F(AfterEffectsHost, StepsGoToAndTheNudgeStayInsideTheComposition) {
  struct Case {
    const char* name;
    int64_t start;
    std::vector<int32_t> ops;
    int64_t afterIdle;
    int64_t afterNextIdle;
  };
  const std::vector<Case> cases = {
      {"five forward two frames before the end: the last frame",
       kFrames - 3,
       {3},
       kFrames - 1,
       kFrames - 1},
      {"five back near the start: frame 0", 2, {4}, 0, 0},
      {"go to end: the work area's last frame", 20, {6}, 89, 89},
      {"go to start: the work area's first", 70, {5}, 10, 10},
      {"nudge: one on, back at the next idle", 40, {10}, 41, 40},
      {"nudge on the last frame: one back, then back again",
       kFrames - 1,
       {10},
       kFrames - 2,
       kFrames - 1},
      {"shuttles are accepted and change nothing", 30, {7, 8, 9}, 30, 30},
      {"an opcode without a meaning changes nothing", 30, {11, 99}, 30, 30},
  };
  ASSERT_EQ(Load(), A_Err_NONE);
  for (const Case& c : cases) {
    transport_->Seek(c.start);
    for (int32_t op : c.ops) EXPECT_EQ(DispatchFromReader(op), GW_CTRL_DONE) << c.name;
    Idle();
    EXPECT_EQ(State().playhead, c.afterIdle) << c.name;
    Idle();
    EXPECT_EQ(State().playhead, c.afterNextIdle) << c.name;
  }
  // Go to end with the work area ending at the composition's end: the last frame.
  transport_->SetInOut(0, kFrames - 1);
  transport_->Seek(3);
  DispatchFromReader(GWCtrlOpcode_GotoEnd);
  Idle();
  EXPECT_EQ(State().playhead, kFrames - 1);
}

TEST_F(AfterEffectsHost, ACompositionWithoutAFrameRateIsNotMoved) {
  ASSERT_EQ(Load(0.0), A_Err_NONE);
  for (int32_t op : {1, 2, 3, 4, 10}) DispatchFromReader(op);
  Idle();
  Idle();
  EXPECT_EQ(State().playhead, 50);
}

// A play/pause from the phone runs the host's command once and is reported once; the user's own
// Space in the host is reported through the command hook, once.
TEST_F(AfterEffectsHost, EveryPlayPauseToggleIsReportedOnce) {
  FakeTransmit transmit;
  ASSERT_TRUE(transmit.Loaded()) << dlerror();
  ASSERT_EQ(Load(), A_Err_NONE);
  const int before = transmit.Toggles();
  ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
  Idle();
  EXPECT_TRUE(State().Playing());
  EXPECT_EQ(transmit.Toggles() - before, 1);
  host_->RunCommand(HostAfterEffects::kPlayPauseCommand);  // the user presses Space
  EXPECT_FALSE(State().Playing());
  EXPECT_EQ(transmit.Toggles() - before, 2);
  host_->RunCommand(1234);  // another command: nothing to report
  EXPECT_EQ(transmit.Toggles() - before, 2);
  // A failed command is not a toggle.
  host_->Suites().Fail(AeHostSuites::Op::DoCommand, A_Err_GENERIC);
  DispatchFromReader(GWCtrlOpcode_PlayPause);
  Idle();
  EXPECT_FALSE(State().Playing());
  EXPECT_EQ(transmit.Toggles() - before, 2);
}

// Load, idle and the host's quit in every order, with a reader dispatching all along.
TEST_F(AfterEffectsHost, LoadIdleAndDeathInEveryOrderWhileAReaderDispatches) {
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread reader([&] {
    while (!stop) {
      if (GWCtrlDispatchFn d = Dispatch()) accepted += d(GWCtrlOpcode_StepForward) == 0;
      std::this_thread::yield();
    }
  });
  enum Step { LoadIt, IdleIt, Die };
  const std::vector<std::vector<Step>> orders = {
      {LoadIt, IdleIt, Die},         {LoadIt, Die, IdleIt}, {IdleIt, LoadIt, Die},
      {LoadIt, IdleIt, IdleIt, Die}, {LoadIt, Die},
  };
  for (int round = 0; round < 4; ++round) {
    for (const auto& order : orders) {
      host_ = std::make_unique<HostAfterEffects>(*transport_, 30.0, broker_);
      for (Step step : order) {
        switch (step) {
          case LoadIt: {
            std::string error;
            A_Err entry = -1;
            ASSERT_TRUE(host_->Load(GW_AE_MODULE, error, entry)) << error;
            break;
          }
          case IdleIt:
            Idle();
            break;
          case Die:
            host_->Quit();
            EXPECT_EQ(Dispatch(), nullptr);
            break;
        }
        std::this_thread::sleep_for(1ms);
      }
      host_->Quit();
      host_.reset();
      while (MainQueue::Main().RunDue() > 0) {
      }
    }
  }
  stop = true;
  reader.join();
  EXPECT_GT(accepted.load(), 0);
}

}  // namespace
}  // namespace Glasswing
