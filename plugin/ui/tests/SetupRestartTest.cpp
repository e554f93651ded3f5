// "Restart network" in the setup window runs on the main thread and joins every phone's control
// reader. No reader may wait for the main thread, so the join always ends, whatever the reader is
// in the middle of: streaming, a code pairing with its panel up, an update request (which opens a
// window), a transport command (whose key presses go to the main thread). Each case holds the
// reader inside its work until the main thread is in the restart, then checks that the restart
// came back, that the main-thread work the reader handed over runs afterwards, and that the phone
// reconnects by its hello proof and is streamed to again. Real control server, real pairing
// dialog, test phone; fixed ports: NETNS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "mainqueue/MainQueue.h"
#include "net/tests/ServerTestSupport.h"
#include "oslog/OsLog.h"
#include "phone/PhoneMessages.h"
#include "transmit/MediaOutput.h"
#include "transmit/tests/PhoneLink.h"
#include "transmit/tests/TestInstance.h"
#include "ui/PairingDialog.h"
#include "ui/SetupWindow.h"
#include "ui/UpdatePrompt.h"
#include "ui/WindowEnvironment.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::WaitUntil;

constexpr const char* kStopping = "RestartNetworking: stopping transport";

// Holds a reader until the main thread is inside the restart (its first line is logged).
struct Gate {
  std::atomic<bool> armed{false};
  std::atomic<bool> entered{false};
  const OsLog::CaptureSink* log = nullptr;
  void Pass() {
    if (!armed.exchange(false)) return;
    entered.store(true);
    WaitUntil([&] { return log->Contains(kStopping); }, 10s);
  }
};

// The windows as the module's hub reaches them, with the update status read behind the gate.
class GatedServices final : public IHubServices {
 public:
  explicit GatedServices(Gate& gate) : gate_(gate) {}
  UpdateStatus GetUpdateStatus() override {
    gate_.Pass();
    return {};
  }
  void ShowUpdatePrompt() override { Glasswing::ShowUpdatePrompt(); }
  void OpenSetupDialog(void* parent) override { Glasswing::OpenSetupDialog(parent); }

 private:
  Gate& gate_;
};

// No bridge answers (after the gate); a key press is handed to the main thread, as key posts are.
class GatedTransport final : public ITransportCommands {
 public:
  explicit GatedTransport(Gate& gate) : gate_(gate) {}
  bool TryDispatchViaBridge(uint8_t) override {
    gate_.Pass();
    return false;
  }
  void PostKey(KeyOperation op) override {
    ITransportCommands::Default().PostKey(op);
    MainQueue::Main().Post([this, op] {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(op);
    });
  }
  std::vector<KeyOperation> Keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  Gate& gate_;
  std::mutex mutex_;
  std::vector<KeyOperation> keys_;
};

class SetupRestartTest : public ::testing::Test {
 protected:
  SetupRestartTest()
      : link_({}, [this](SharedTransport::Options& options) {
          options.services = &services_;
          options.transport = &transport_;
        }) {
    gate_.log = &log_;
    MainQueue::Main().BindToCurrentThread();
  }
  void SetUp() override {
    instance_.active.store(true);
    ASSERT_TRUE(link_.Pair(&instance_));
    streamer_ = std::thread([this] { Stream(); });
    ASSERT_TRUE(link_.frames.WaitFor(0, 3));
    env_.hub = link_.hub.get();
    env_.host = [] { return HostInfo::Premiere; };
    env_.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    SetWindowEnvironment(&env_);
    OpenSetupDialog(nullptr);
    RunMain();
    window_ = GWSetupWindowController::Current();
    ASSERT_NE(window_, nullptr);
    Click(window_->AdvancedButton());
    ASSERT_FALSE(window_->RestartButton().Hidden());
  }
  void TearDown() override {
    stop_.store(true);
    if (streamer_.joinable()) streamer_.join();
    if (GWSetupWindowController* w = GWSetupWindowController::Current()) w->Window().Close();
    if (GWUpdatePromptController* p = GWUpdatePromptController::Current()) p->Panel().Close();
    RunMain();
    SetWindowEnvironment(nullptr);
    link_.hub->Release(&instance_);
  }

  static void RunMain() {
    while (MainQueue::Main().RunDue() > 0) {
    }
  }
  static void Click(AppKit::View& view) { view.GetWindow()->Click(view.FrameInWindow().Center()); }

  // Audio blocks to the phone for as long as the test runs, as a playing host sends them.
  void Stream() {
    HubMediaRoute route(*link_.hub);
    std::vector<float> left(480, 0.25f), right(480, -0.25f);
    const float* channels[] = {left.data(), right.data()};
    while (!stop_.load()) {
      QueueAudioSamples(route, 48000, channels, 480, 2);
      std::this_thread::sleep_for(10ms);
    }
  }

  // Presses "Restart network" on this (the main) thread. A main thread that never comes back is
  // a deadlock, which cannot be unwound: the process ends.
  void Restart() {
    std::atomic<bool> back{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 3000 && !back.load(); ++i) std::this_thread::sleep_for(10ms);
      if (!back.load()) {
        ADD_FAILURE() << "the restart never came back: a reader waited for the main thread";
        std::_Exit(1);
      }
    });
    Click(window_->RestartButton());
    back.store(true);
    watchdog.join();
    EXPECT_TRUE(log_.Contains("RestartNetworking: transport back up"));
  }

  // The phone saw its connection go, reconnects by proof and is streamed to again.
  void ExpectReconnectByProof() {
    ASSERT_TRUE(WaitUntil([&] { return !link_.hub->PeerKnown(); }));
    // The listener comes back on the server's accept thread, a moment after the restart returns
    // (a phone retries until then).
    ASSERT_TRUE(link_.WaitListening());
    const Phone::PairResult again = link_.phone->Connect();
    EXPECT_EQ(again.outcome, Phone::PairOutcome::Trusted) << Phone::PairOutcomeName(again.outcome);
    EXPECT_FALSE(again.challenged);
    ASSERT_TRUE(WaitUntil([&] { return link_.hub->PeerKnown(); }));
    const size_t before = link_.frames.Audio().size();
    EXPECT_TRUE(link_.frames.WaitFor(0, before + 5)) << "no audio after the reconnect";
  }

  OsLog::CaptureSink log_;
  Gate gate_;
  GatedServices services_{gate_};
  GatedTransport transport_{gate_};
  Testing::PhoneLink link_;
  Testing::TestInstance instance_;
  std::atomic<bool> stop_{false};
  std::thread streamer_;
  WindowEnvironment env_;
  GWSetupWindowController* window_ = nullptr;
};

TEST_F(SetupRestartTest, WhileStreaming) {
  Restart();
  ExpectReconnectByProof();
}

TEST_F(SetupRestartTest, WhileAnotherPhonePairsWithItsPanelUp) {
  const IPairingDialog::Factory previous = PairingDialog::Install();
  Testing::PhoneEnd pairing;
  ASSERT_TRUE(pairing.Connect(47100));
  ASSERT_TRUE(pairing.Send(Testing::ClientHello("PAIRING-PHONE", "Gil's iPhone")));
  const auto challenge = pairing.Next(5s);
  ASSERT_TRUE(challenge);
  ASSERT_EQ(challenge->opcode, 0x31);
  // The reader now waits for the code; its panel is up once the main thread has shown it.
  const auto panelShown = [] {
    for (const auto& w : AppKit::Application::Shared().Windows()) {
      if (w->ClassName() == "NSPanel" && w->IsVisible()) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] {
    RunMain();
    return panelShown();
  }));
  Restart();
  RunMain();
  EXPECT_FALSE(panelShown());
  EXPECT_FALSE(pairing.Next(2s));
  EXPECT_EQ(pairing.LastEnd(), Testing::PhoneEnd::End::Eof);
  EXPECT_TRUE(log_.Contains("pair: disconnected while awaiting code"));
  IPairingDialog::SetFactory(previous);
  ExpectReconnectByProof();
}

TEST_F(SetupRestartTest, WhileTheReaderAsksForAnUpdate) {
  // Another window in front, so that the setup window's coming forward shows.
  auto other = AppKit::ContentWindow::Create({200, 100}, AppKit::kTitled);
  other->MakeKeyAndOrderFront();
  ASSERT_FALSE(window_->Window().IsKey());
  gate_.armed.store(true);
  ASSERT_TRUE(link_.phone->Send(Phone::BuildUpdateRequest()));
  ASSERT_TRUE(WaitUntil([&] { return gate_.entered.load(); }));
  Restart();
  EXPECT_TRUE(
      log_.Contains("update: the iPhone asked to update, no installer ready, opening Setup"));
  EXPECT_FALSE(window_->Window().IsKey());  // the reader only posted it
  RunMain();
  EXPECT_TRUE(window_->Window().IsKey());
  other->Dispose();
  ExpectReconnectByProof();
}

TEST_F(SetupRestartTest, WhileTheReaderRunsATransportCommand) {
  gate_.armed.store(true);
  ASSERT_TRUE(link_.phone->Send(Phone::BuildTransport(Phone::Transport::ShuttleStop)));
  ASSERT_TRUE(WaitUntil([&] { return gate_.entered.load(); }));
  Restart();
  EXPECT_TRUE(transport_.Keys().empty());  // handed to the main thread, not yet run
  RunMain();
  EXPECT_EQ(transport_.Keys(), std::vector<KeyOperation>{KeyOperation::ShuttleStop});
  ExpectReconnectByProof();
}

}  // namespace
}  // namespace Glasswing
