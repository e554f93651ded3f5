// GlasswingCtrl as the host meets it: the module loaded from the build into the stand-in host,
// driven through its entry point, its plug-in functions and suite, and its bridge.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ctrlsurface/tests/PremiereHost.h"
#include "testing/ExportedSymbols.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using HostKit::ControlSurfaceHostSuites;
using Testing::ExportedSymbols;
using Op = ControlSurfaceHostSuites::Op;
using Testing::PremiereHost;

constexpr SPErr kParm = kSPBadParameterError;

TEST(GlasswingCtrlModule, ExportsTheEntryPointAndTheBridgeGetterOnly) {
  EXPECT_EQ(ExportedSymbols(GW_CTRL_MODULE),
            (std::set<std::string>{"EntryPoint", "gw_ctrl_bridge_get"}));
  void* handle = dlopen(GW_CTRL_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "EntryPoint"), nullptr);
  auto get = reinterpret_cast<GWCtrlBridgeGetFn>(dlsym(handle, "gw_ctrl_bridge_get"));
  ASSERT_NE(get, nullptr);
  // One static record, version 1, the same on every call.
  GWCtrlBridge* bridge = get();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge, get());
  EXPECT_EQ(bridge->version, GW_CTRL_BRIDGE_VERSION);
  EXPECT_EQ(dlsym(handle, "_ZN9Glasswing4Ctrl16BridgeDispatch_CE12GWCtrlOpcode"), nullptr);
  dlclose(handle);
}

TEST_F(PremiereHost, EntryPointStoresTheHostsSuiteAndHandsOutTheFiveFunctions) {
  struct Case {
    bool basic;
    bool out;
    SPErr result;
    bool filled;
  };
  const Case cases[] = {
      {true, true, kSPNoError, true},
      {true, false, kSPNoError, false},
      {false, true, kParm, false},
      {false, false, kParm, false},
  };
  for (const Case& c : cases) {
    ADOBESDK_ControlSurfacePluginFuncs funcs{};
    EXPECT_EQ(module_->EntryFunction()(c.basic ? broker_.Suite() : nullptr, 1, 0, 7,
                                       c.out ? &funcs : nullptr),
              c.result);
    EXPECT_EQ(funcs.Startup != nullptr, c.filled);
    if (c.filled) {
      EXPECT_TRUE(funcs.Shutdown && funcs.CreatePluginInstance && funcs.DeletePluginInstance &&
                  funcs.GetSuiteList);
    }
  }
  // Without the host's suite stored, start-up refuses.
  ADOBESDK_ControlSurfacePluginFuncs funcs{};
  module_->EntryFunction()(broker_.Suite(), 1, 0, 7, &funcs);
  module_->EntryFunction()(nullptr, 1, 0, 7, nullptr);
  EXPECT_EQ(funcs.Startup(), kParm);
}

TEST_F(PremiereHost, StartupAnswersTheHostsErrorAndGivesBackWhatItTook) {
  struct Case {
    const char* suite;
    int32_t version;
    SPErr injected;
    SPErr result;
  };
  const Case cases[] = {
      {kADOBESDK_StringSuite, 1, 0x11, 0x11},
      {kADOBESDK_StringSuite, 1, kSPNoError, kSPSuiteNotFoundError},  // success, no suite
      {kSPSuitesSuite, 2, 0x22, 0x22},
      {kSPSuitesSuite, 2, kSPNoError, kSPSuiteNotFoundError},
  };
  for (const Case& c : cases) {
    broker_.ClearFailures();
    broker_.FailAcquire(c.suite, c.version, c.injected);
    ASSERT_EQ(module_->Entry(broker_.Suite(), 1, 0, 7), kSPNoError);
    EXPECT_EQ(module_->Startup(), c.result) << c.suite;
    EXPECT_EQ(broker_.Totals().Outstanding(), 0) << c.suite;
    EXPECT_EQ(HostKit::SuiteLists::Live(), listsBefore_) << c.suite;
  }
  broker_.ClearFailures();
  EXPECT_EQ(Open(), kSPNoError);
}

TEST_F(PremiereHost, ThePluginSuiteAnswersAsAQuietSurfaceDoes) {
  ASSERT_EQ(Open(), kSPNoError);
  EXPECT_EQ(module_->PluginId(), "com.glasswing.controlsurface");
  EXPECT_EQ(module_->DisplayName(), "Glasswing");
  const auto* suite = module_->PluginSuite();
  ADOBESDK_ControlSurfacePlugin* instance = module_->Instance();
  ADOBESDK_String s{nullptr};
  EXPECT_EQ(suite->GetPluginSettings(instance, &s), kSPUnimplementedError);
  EXPECT_EQ(suite->SetPluginSettings(instance, &s), kSPUnimplementedError);
  uint8_t flag = 9;
  EXPECT_EQ(suite->HasSettingsDialog(instance, &flag), kSPNoError);
  EXPECT_EQ(flag, 0);
  flag = 9;
  EXPECT_EQ(suite->RunSettingsDialog(instance, nullptr, &flag), kSPUnimplementedError);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(suite->Suspend(instance), kSPNoError);
  EXPECT_EQ(suite->Resume(instance), kSPNoError);
  EXPECT_EQ(suite->GetPluginID(instance, nullptr), kParm);

  // Null arguments.
  const auto& f = module_->Funcs();
  EXPECT_EQ(f.CreatePluginInstance(nullptr), kParm);
  EXPECT_EQ(f.DeletePluginInstance(nullptr), kParm);
  EXPECT_EQ(f.GetSuiteList(nullptr), kParm);
  ADOBESDK_ControlSurface* surface = nullptr;
  EXPECT_EQ(suite->Connect(nullptr, suites_->HostRef(), &surface), kParm);
  EXPECT_EQ(suite->Connect(instance, suites_->HostRef(), nullptr), kParm);
  EXPECT_EQ(suite->Disconnect(nullptr), kParm);

  // The surface's own suites are in the list, and the host's play state reaches the surface.
  for (int32_t v : {1, 2}) {
    EXPECT_NE(HostKit::SuiteLists::Find(module_->SuiteList(), kADOBESDK_ControlSurfaceSuite, v),
              nullptr);
  }
  EXPECT_NE(
      HostKit::SuiteLists::Find(module_->SuiteList(), kADOBESDK_ControlSurfaceCommandSuite, 1),
      nullptr);
  EXPECT_EQ(module_->NotifyPlayState(true), kSPNoError);
  EXPECT_EQ(module_->NotifyPlayState(false), kSPNoError);
}

// Each opcode as the host's playback sees it: where the playhead goes, the play rate, and the
// host calls that carried it. The sequence has 100 frames, in 10, out 90, playhead at 50.
TEST_F(PremiereHost, EveryOpcodeMovesTheHostsPlaybackThroughItsSuites) {
  ASSERT_EQ(Open(), kSPNoError);
  struct Case {
    int32_t op;
    int startRate;
    int64_t playhead;
    int rate;
    std::vector<std::string> commands;
    std::vector<Op> transportCalls;
  };
  const Case cases[] = {
      {1, 0, 51, 0, {"cmd.transport.step.forward"}, {}},
      {2, 0, 49, 0, {"cmd.transport.step.back"}, {}},
      {3, 0, 55, 0, {"cmd.transport.step.forward.five"}, {}},
      {4, 0, 45, 0, {"cmd.transport.step.back.five"}, {}},
      {5, 0, kIn, 0, {"cmd.goto.in"}, {}},
      {6, 0, kOut, 0, {"cmd.goto.out"}, {}},
      {7, 1, 50, -1, {}, {Op::Stop, Op::ShuttleLeft}},
      {8, 4, 50, 0, {}, {Op::Stop}},
      {9, 0, 50, 1, {}, {Op::Stop, Op::ShuttleRight}},
      // The nudge: one frame on and back again.
      {10, 0, 50, 0, {}, {Op::Jog, Op::Jog}},
  };
  for (const Case& c : cases) {
    transport_->Seek(kStart);
    while (State().rate != c.startRate) transport_->ShuttleRight();
    ASSERT_EQ(State().rate, c.startRate) << "op " << c.op;
    suites_->ClearCalls();
    EXPECT_EQ(DispatchFromReader(c.op), GW_CTRL_DONE) << "op " << c.op;
    EXPECT_EQ(State().playhead, c.playhead) << "op " << c.op;
    EXPECT_EQ(State().rate, c.rate) << "op " << c.op;
    EXPECT_EQ(suites_->CommandsRun(), c.commands) << "op " << c.op;
    std::vector<Op> transportCalls;
    for (const auto& call : suites_->Calls()) {
      if (call.op != Op::RunCommand) transportCalls.push_back(call.op);
      EXPECT_TRUE(call.onMainThread) << "the host ran it on its main thread";
    }
    EXPECT_EQ(transportCalls, c.transportCalls) << "op " << c.op;
    transport_->Pause();
  }
  const auto calls = suites_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].detail, "+1@24");
  EXPECT_EQ(calls[1].detail, "-1@24");
}

TEST_F(PremiereHost, PlayPauseRunsOnTheMainQueueAndIsCheckedAQuarterSecondLater) {
  ServeOnCallersThread();
  ASSERT_EQ(Open(), kSPNoError);
  // Paused: the toggle-play command; playing: shuttle-stop.
  for (const bool playing : {false, true}) {
    if (playing) transport_->Play();
    suites_->ClearCalls();
    EXPECT_EQ(DispatchOnReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
    // Handed over, not yet done: the main queue has it.
    EXPECT_EQ(State().Playing(), playing);
    EXPECT_EQ(MainQueue::Main().Pending(), 1u);
    RunMain();
    EXPECT_EQ(State().Playing(), !playing);
    EXPECT_EQ(suites_->CommandsRun(),
              std::vector<std::string>{playing ? "cmd.transport.shuttle.stop"
                                               : "cmd.transport.toggleplay"});
    // The check reads the play state once, after 250 ms, and leaves it at that.
    Advance(249ms);
    EXPECT_EQ(suites_->Calls().back().op, Op::RunCommand);
    Advance(1ms);
    EXPECT_EQ(suites_->Calls().back().op, Op::GetPlayState);
    Advance(1s);
    EXPECT_EQ(suites_->CommandsRun().size(), 1u);
  }
}

TEST_F(PremiereHost, APlayPauseWithoutEffectIsRetriedOnce) {
  ASSERT_EQ(Open(), kSPNoError);
  struct Case {
    int ignored;  // toggles the busy host swallows
    int commands;
    bool playingAtEnd;
  };
  const Case cases[] = {{1, 2, true}, {2, 2, false}};
  for (const Case& c : cases) {
    transport_->Pause();
    target_->IgnoreNextToggles(c.ignored);
    suites_->ClearCalls();
    ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
    RunMain();
    Advance(250ms);  // no effect: one retry
    Advance(250ms);  // its check: took effect, or an error logged and nothing more
    Advance(1s);
    EXPECT_EQ(static_cast<int>(suites_->CommandsRun().size()), c.commands);
    EXPECT_EQ(State().Playing(), c.playingAtEnd);
  }
}

TEST_F(PremiereHost, AHostInTheBackgroundIsMadeToBelieveItIsActive) {
  ASSERT_EQ(Open(), kSPNoError);
  AppKit::Application::Shared().Deactivate();
  ASSERT_FALSE(target_->BelievesActive());
  ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
  RunMain();
  EXPECT_TRUE(State().Playing());
  EXPECT_TRUE(target_->BelievesActive());
  // The application itself stays where it was.
  EXPECT_FALSE(AppKit::Application::Shared().IsActive());
}

TEST_F(PremiereHost, DisconnectWhileACheckIsPendingLeavesTheCheckNothingToDo) {
  ServeOnCallersThread();
  ASSERT_EQ(Open(), kSPNoError);
  ASSERT_EQ(DispatchOnReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
  RunMain();
  ASSERT_TRUE(State().Playing());
  ASSERT_EQ(module_->Disconnect(), kSPNoError);
  suites_->ClearCalls();
  Advance(1s);
  EXPECT_TRUE(suites_->Calls().empty());
  // A play/pause handed over just before the disconnect does nothing either.
  ASSERT_EQ(module_->Connect(suites_->HostRef()), kSPNoError);
  ASSERT_EQ(DispatchOnReader(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
  ASSERT_EQ(MainQueue::Main().Pending(), 1u);
  ASSERT_EQ(module_->Disconnect(), kSPNoError);
  suites_->ClearCalls();
  Advance(1s);
  EXPECT_TRUE(suites_->Calls().empty());
  EXPECT_TRUE(State().Playing());
}

TEST_F(PremiereHost, TheBridgeAnswersMinusOneWhenItCannotAndMinusTwoWhenTheHostFails) {
  // Not connected yet: the record is there, without dispatch.
  ASSERT_EQ(module_->Entry(broker_.Suite(), 1, 0, 7), kSPNoError);
  ASSERT_NE(Bridge(), nullptr);
  EXPECT_FALSE(BridgeInstalled());
  module_->Startup();
  module_->FetchSuiteList();
  module_->CreateInstance();
  ASSERT_EQ(module_->Connect(suites_->HostRef()), kSPNoError);
  ASSERT_TRUE(BridgeInstalled());
  GWCtrlDispatchFn dispatch = GWCtrlBridgeLoadDispatch(Bridge());

  EXPECT_EQ(DispatchFromReader(11), GW_CTRL_UNAVAILABLE);
  EXPECT_EQ(DispatchFromReader(-1), GW_CTRL_UNAVAILABLE);

  struct Failure {
    Op op;
    int32_t opcode;
    int32_t result;
  };
  const Failure failures[] = {
      {Op::RunCommand, GWCtrlOpcode_StepForward, GW_CTRL_HOST_CALL_FAILED},
      {Op::RunCommand, GWCtrlOpcode_GotoEnd, GW_CTRL_HOST_CALL_FAILED},
      {Op::GetPlayState, GWCtrlOpcode_PlayPause, GW_CTRL_HOST_CALL_FAILED},
      {Op::ShuttleRight, GWCtrlOpcode_ShuttleRight, GW_CTRL_HOST_CALL_FAILED},
      {Op::Stop, GWCtrlOpcode_ShuttleStop, GW_CTRL_HOST_CALL_FAILED},
      // Only the shuttle's own result counts, not the stop before it.
      {Op::Stop, GWCtrlOpcode_ShuttleLeft, GW_CTRL_DONE},
      // The nudge answers with its second jog.
      {Op::Jog, GWCtrlOpcode_NudgeInitialFrame, GW_CTRL_HOST_CALL_FAILED},
  };
  for (const Failure& f : failures) {
    suites_->ClearFailures();
    suites_->Fail(f.op, 0x4641494C);
    EXPECT_EQ(DispatchFromReader(f.opcode), f.result) << "op " << f.opcode;
  }
  suites_->ClearFailures();
  EXPECT_EQ(MainQueue::Main().Pending(), 0u);  // the failed play/pause handed nothing over

  // Disconnected: dormant again. A caller that kept the function gets -1 from it.
  ASSERT_EQ(module_->Disconnect(), kSPNoError);
  EXPECT_FALSE(BridgeInstalled());
  EXPECT_EQ(dispatch(GWCtrlOpcode_StepForward), GW_CTRL_UNAVAILABLE);
}

// Any suite or reference missing at connect: the host still gets its surface and success, the
// bridge stays empty, and what was acquired goes back.
TEST_F(PremiereHost, AFailedConnectLeavesThePlugInDormant) {
  struct Case {
    const char* suite;  // an acquire to fail, or null
    Op op;              // else a host call to fail
    SPErr error;
  };
  const Case cases[] = {
      {kADOBESDK_ControlSurfaceHostSuite, Op::Stop, 0x31},
      {kADOBESDK_ControlSurfaceHostTransportSuite, Op::Stop, 0x32},
      {kADOBESDK_ControlSurfaceHostCommandSuite, Op::Stop, kSPNoError},
      {nullptr, Op::GetTransportRef, 0x33},
      {nullptr, Op::GetTransportRef, kSPNoError},  // success with a null reference
      {nullptr, Op::GetCommandRef, 0x34},
      {nullptr, Op::GetCommandRef, kSPNoError},
  };
  ASSERT_EQ(module_->Entry(broker_.Suite(), 1, 0, 7), kSPNoError);
  ASSERT_EQ(module_->Startup(), kSPNoError);
  ASSERT_EQ(module_->FetchSuiteList(), kSPNoError);
  ASSERT_EQ(module_->CreateInstance(), kSPNoError);
  const int held = broker_.Totals().Outstanding();  // what start-up keeps
  for (const Case& c : cases) {
    broker_.ClearFailures();
    suites_->ClearFailures();
    if (c.suite) {
      broker_.FailAcquire(c.suite, HostKit::FakeSuiteBroker::kAnyVersion, c.error);
    } else {
      suites_->Fail(c.op, c.error);
    }
    EXPECT_EQ(module_->Connect(suites_->HostRef()), kSPNoError);
    EXPECT_NE(module_->Surface(), nullptr);
    EXPECT_FALSE(BridgeInstalled());
    EXPECT_EQ(broker_.Totals().Outstanding(), held);
    ASSERT_EQ(module_->Disconnect(), kSPNoError);
  }
  broker_.ClearFailures();
  suites_->ClearFailures();
  ASSERT_EQ(module_->Connect(suites_->HostRef()), kSPNoError);
  EXPECT_TRUE(BridgeInstalled());
}

// The fault this guards against: a second connect used to leave the bridge on the first
// connection while the second was built, and on it for good when the second failed.
TEST_F(PremiereHost, AReconnectNeverLeavesTheBridgeOnAStaleConnection) {
  StandInHost::HostTransport otherTransport(kFrames);
  StandInHost::HostControlSurface otherTarget(otherTransport, AppKit::Application::Shared());
  ControlSurfaceHostSuites other(otherTarget, &MainQueue::Main());
  // The same broker serves both connections' suites: the second host differs by its reference.
  ASSERT_EQ(Open(), kSPNoError);
  ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_StepForward), GW_CTRL_DONE);
  EXPECT_EQ(State().playhead, kStart + 1);

  // Reconnect to the other host, which fails: dormant, not on the first host.
  other.Fail(Op::GetCommandRef, 0x55);
  ASSERT_EQ(module_->Connect(other.HostRef()), kSPNoError);
  EXPECT_FALSE(BridgeInstalled());
  EXPECT_EQ(State().playhead, kStart + 1);

  // Reconnect to the other host, which works: the bridge drives the other host only.
  other.ClearFailures();
  ASSERT_EQ(module_->Connect(other.HostRef()), kSPNoError);
  ASSERT_TRUE(BridgeInstalled());
  ASSERT_EQ(DispatchFromReader(GWCtrlOpcode_StepBackBig), GW_CTRL_DONE);
  EXPECT_EQ(State().playhead, kStart + 1);
  EXPECT_EQ(otherTransport.Get().playhead, 0);  // 0 - 5, clamped
  EXPECT_EQ(other.CommandsRun(), std::vector<std::string>{"cmd.transport.step.back.five"});
  ASSERT_EQ(module_->Disconnect(), kSPNoError);
}

// The host hops to its main thread for every call; a play/pause waits on the main queue while a
// step from the reader is inside a host call. The main thread must not wait for the reader, or
// neither ever moves.
TEST_F(PremiereHost, MainThreadWorkNeverWaitsForAReaderThatWaitsForTheMainThread) {
  ASSERT_EQ(Open(), kSPNoError);
  suites_->SetHopTimeout(10s);
  // Handed over from this thread, so that it is certainly still queued.
  ASSERT_EQ(GWCtrlBridgeLoadDispatch(Bridge())(GWCtrlOpcode_PlayPause), GW_CTRL_DONE);
  ASSERT_EQ(MainQueue::Main().Pending(), 1u);  // the play/pause, not yet run
  suites_->ClearCalls();

  std::atomic<int32_t> result{-100};
  std::thread reader(
      [&] { result = GWCtrlBridgeLoadDispatch(Bridge())(GWCtrlOpcode_StepForward); });
  // The step's host call is queued behind the play/pause: the reader is inside the gate now.
  while (MainQueue::Main().Pending() < 2) std::this_thread::yield();
  while (result.load() == -100) {
    RunMain();
    std::this_thread::yield();
  }
  reader.join();
  RunMain();  // the play/pause, handed back once the step let go
  EXPECT_EQ(result.load(), GW_CTRL_DONE);
  EXPECT_EQ(suites_->CommandsRun(),
            (std::vector<std::string>{"cmd.transport.step.forward", "cmd.transport.toggleplay"}));
  EXPECT_EQ(State().playhead, kStart + 1);
  EXPECT_TRUE(State().Playing());
  for (const auto& call : suites_->Calls())
    EXPECT_NE(call.result, ControlSurfaceHostSuites::kHopTimedOut);
}

TEST_F(PremiereHost, TheHostsCommandListIsReadAtConnectUpToItsLimitAndEveryStringGivenBack) {
  struct ManyCommands : StandInHost::HostControlSurface {
    ManyCommands(StandInHost::HostTransport& t, AppKit::Application& app)
        : HostControlSurface(t, app), all(5000) {
      for (size_t i = 0; i < all.size(); ++i) {
        all[i] = {"Global", "Test", "cmd.test." + std::to_string(i),
                  std::string(150, 'n') + std::to_string(i)};  // longer than the first buffer
      }
    }
    size_t CommandCount() override { return all.size(); }
    bool CommandAt(size_t index, HostKit::HostCommand& out) override {
      if (index >= all.size()) return false;
      out = all[index];
      return true;
    }
    std::vector<HostKit::HostCommand> all;
  };
  ManyCommands many(*transport_, AppKit::Application::Shared());
  ControlSurfaceHostSuites manySuites(many, nullptr);
  ASSERT_EQ(module_->Open(broker_.Suite(), manySuites.HostRef(), 7), kSPNoError);
  int listed = 0;
  for (const auto& call : manySuites.Calls()) listed += call.op == Op::GetCommand;
  EXPECT_EQ(listed, 4096);
  EXPECT_EQ(HostKit::HostStrings::Live(), stringsBefore_);
  module_->Close();
}

// Connect, disconnect, reconnect and delete in every order while a reader dispatches all along:
// the sanitizers see any use of a connection after it went.
TEST_F(PremiereHost, LifecycleInEveryOrderWhileAReaderDispatches) {
  suites_->SetHopTimeout(30s);
  std::atomic<bool> stop{false};
  std::atomic<bool> readerDone{false};
  std::atomic<int> attempts{0};
  std::atomic<int> carried{0};
  std::thread reader([&] {
    while (!stop) {
      GWCtrlBridge* bridge = Bridge();
      if (GWCtrlDispatchFn d = bridge ? GWCtrlBridgeLoadDispatch(bridge) : nullptr) {
        const int32_t r = d(attempts % 2 ? GWCtrlOpcode_StepForward : GWCtrlOpcode_StepBack);
        EXPECT_TRUE(r == GW_CTRL_DONE || r == GW_CTRL_UNAVAILABLE) << r;
        carried += r == GW_CTRL_DONE;
      }
      ++attempts;
      std::this_thread::yield();
    }
    readerDone = true;
  });
  enum Step { Connect, Disconnect, Delete };
  const std::vector<std::vector<Step>> orders = {
      {Connect, Disconnect, Delete},
      {Connect, Delete},
      {Connect, Connect, Disconnect, Delete},
      {Connect, Connect, Delete},
      {Connect, Disconnect, Connect, Delete},
      {Disconnect, Connect, Delete},
      {Delete},
  };
  ASSERT_EQ(module_->Entry(broker_.Suite(), 1, 0, 7), kSPNoError);
  ASSERT_EQ(module_->Startup(), kSPNoError);
  ASSERT_EQ(module_->FetchSuiteList(), kSPNoError);
  for (int round = 0; round < 5; ++round) {
    for (const auto& order : orders) {
      ASSERT_EQ(module_->CreateInstance(), kSPNoError);
      for (Step step : order) {
        // The reader gets a few tries in against each state (its host calls need this thread).
        const int before = attempts.load();
        while (attempts.load() < before + 3) {
          RunMain();
          std::this_thread::yield();
        }
        switch (step) {
          case Connect:
            EXPECT_EQ(module_->Connect(suites_->HostRef()), kSPNoError);
            EXPECT_TRUE(BridgeInstalled());
            break;
          case Disconnect:
            EXPECT_EQ(module_->Disconnect(), kSPNoError);
            EXPECT_FALSE(BridgeInstalled());
            break;
          case Delete:
            EXPECT_EQ(module_->DeleteInstance(), kSPNoError);
            EXPECT_FALSE(BridgeInstalled());
            break;
        }
      }
    }
  }
  stop = true;
  while (!readerDone) {
    RunMain();  // the reader may be inside a host call that waits for this thread
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_GT(carried.load(), 0);
}

}  // namespace
}  // namespace Glasswing
