// The stand-in host as GlasswingCtrl meets it in Premiere Pro: the host's transport (a sequence
// of 100 frames, in point 10, out point 90, the playhead at 50), its control-surface suites over
// that transport on a suite broker, and the real GlasswingCtrl module loaded from the build.
//
// The test's thread is the host's main thread: it owns the process's main queue, on virtual time,
// and the host's suites carry every call made on another thread over to it (as the host does).
// DispatchFromReader calls the bridge from a thread of its own, as Glasswing's control reader
// does, and serves the main queue meanwhile.
#pragma once

#include <dlfcn.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "appkit/Application.h"
#include "bridge/GWCtrlBridge.h"
#include "controlsurface_sdk/testing/ControlSurfaceHostSuites.h"
#include "controlsurface_sdk/testing/ControlSurfaceModule.h"
#include "controlsurface_sdk/testing/HostStrings.h"
#include "controlsurface_sdk/testing/SuiteLists.h"
#include "host/HostControlSurface.h"
#include "host/HostTransport.h"
#include "mainqueue/MainQueue.h"
#include "premiere_sdk/testing/FakeSuiteBroker.h"

namespace Glasswing {
namespace Testing {

class PremiereHost : public ::testing::Test {
 protected:
  static constexpr int64_t kFrames = 100;
  static constexpr int64_t kIn = 10;
  static constexpr int64_t kOut = 90;
  static constexpr int64_t kStart = 50;

  void SetUp() override {
    clock_ = std::make_shared<MainQueue::ManualClock>();
    MainQueue::Main().SetClock(clock_);
    MainQueue::Main().BindToCurrentThread();
    AppKit::Application::Shared().Activate(true);
    transport_ = std::make_unique<StandInHost::HostTransport>(kFrames);
    transport_->SetInOut(kIn, kOut);
    transport_->Seek(kStart);
    target_ = std::make_unique<StandInHost::HostControlSurface>(*transport_,
                                                                AppKit::Application::Shared());
    suites_ = std::make_unique<HostKit::ControlSurfaceHostSuites>(*target_, &MainQueue::Main());
    suites_->RegisterWith(broker_);
    stringsBefore_ = HostKit::HostStrings::Live();
    listsBefore_ = HostKit::SuiteLists::Live();
    std::string error;
    module_ = HostKit::ControlSurfaceModule::Load(GW_CTRL_MODULE, error);
    ASSERT_TRUE(module_) << error;
  }

  void TearDown() override {
    if (module_) module_->Close();
    // Whatever the plug-in left on the main queue runs now (and finds nothing to do).
    for (int i = 0; i < 10 && MainQueue::Main().Pending() > 0; ++i) {
      Advance(std::chrono::seconds(10));
    }
    module_.reset();
    EXPECT_EQ(MainQueue::Main().Pending(), 0u);
    EXPECT_EQ(broker_.Totals().Outstanding(), 0) << "suites not given back";
    EXPECT_EQ(broker_.Totals().unbalancedReleases, 0);
    EXPECT_EQ(HostKit::HostStrings::Live(), stringsBefore_) << "host strings not disposed of";
    EXPECT_EQ(HostKit::SuiteLists::Live(), listsBefore_) << "suite lists not freed";
    suites_.reset();
    target_.reset();
    MainQueue::Main().Unbind();
    MainQueue::Main().SetClock(MainQueue::SteadyClock());
  }

  SPErr Open() { return module_->Open(broker_.Suite(), suites_->HostRef(), 7); }

  // From now on the host runs every call on the calling thread (before Open): a play/pause handed
  // to the main queue then stays there until the test runs the queue.
  void ServeOnCallersThread() {
    suites_ = std::make_unique<HostKit::ControlSurfaceHostSuites>(*target_, nullptr);
    suites_->RegisterWith(broker_);
  }

  // The bridge's dispatch on a thread of its own, with nothing served meanwhile (for a host that
  // serves on the caller's thread).
  int32_t DispatchOnReader(int32_t op) {
    GWCtrlBridge* bridge = Bridge();
    GWCtrlDispatchFn dispatch = bridge ? GWCtrlBridgeLoadDispatch(bridge) : nullptr;
    if (!dispatch) return -100;
    int32_t result = 0;
    std::thread([&] { result = dispatch(static_cast<GWCtrlOpcode>(op)); }).join();
    return result;
  }

  GWCtrlBridge* Bridge() const {
    auto get = reinterpret_cast<GWCtrlBridgeGetFn>(dlsym(module_->Handle(), "gw_ctrl_bridge_get"));
    return get ? get() : nullptr;
  }

  bool BridgeInstalled() const {
    GWCtrlBridge* bridge = Bridge();
    return bridge && GWCtrlBridgeLoadDispatch(bridge) != nullptr;
  }

  // The bridge's dispatch on a thread of its own, this thread serving the main queue meanwhile.
  // A bridge without dispatch answers -100.
  int32_t DispatchFromReader(int32_t op) {
    GWCtrlBridge* bridge = Bridge();
    GWCtrlDispatchFn dispatch = bridge ? GWCtrlBridgeLoadDispatch(bridge) : nullptr;
    if (!dispatch) return -100;
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread reader([&] {
      result = dispatch(static_cast<GWCtrlOpcode>(op));
      done = true;
      MainQueue::Main().Wake();
    });
    while (!done) {
      RunMain();
      pollfd p{MainQueue::Main().WakeDescriptor(), POLLIN, 0};
      poll(&p, 1, 50);
    }
    reader.join();
    return result;
  }

  // Runs what is due on the main queue now.
  size_t RunMain() { return MainQueue::Main().RunDue(); }

  // Moves virtual time and runs what became due.
  void Advance(std::chrono::milliseconds by) {
    clock_->Advance(by);
    while (RunMain() > 0) {
    }
  }

  StandInHost::HostTransport::State State() const { return transport_->Get(); }

  std::shared_ptr<MainQueue::ManualClock> clock_;
  HostKit::FakeSuiteBroker broker_;
  std::unique_ptr<StandInHost::HostTransport> transport_;
  std::unique_ptr<StandInHost::HostControlSurface> target_;
  std::unique_ptr<HostKit::ControlSurfaceHostSuites> suites_;
  std::unique_ptr<HostKit::ControlSurfaceModule> module_;
  int stringsBefore_ = 0;
  int listsBefore_ = 0;
};

}  // namespace Testing
}  // namespace Glasswing
