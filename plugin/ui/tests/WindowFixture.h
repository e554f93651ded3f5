// The setup window's and the update prompt's world for their tests: the test's thread is the main
// thread and runs the process's main queue on virtual time (the refresh timers fire when the test
// moves the clock); a transport hub over a fake control server with one transmit instance; a real
// update checker whose state the test writes (its update is a real signed installer in the updates
// folder, launched by the real launcher); a private HOME for the identity and trusted-phone files;
// this computer's addresses as the test sets them. Installed as the windows' environment.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "appkit/Events.h"
#include "mainqueue/MainQueue.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"
#include "support/FakeUpdateClock.h"
#include "support/InstallerImage.h"
#include "support/UpdateTestDir.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/FakeControlServer.h"
#include "transmit/tests/TestInstance.h"
#include "ui/PanelModels.h"
#include "ui/SetupWindow.h"
#include "ui/UpdatePrompt.h"
#include "ui/WindowEnvironment.h"

namespace Glasswing::Testing {

// Virtual time for the process's main queue, installed before anything is posted after a delay.
inline MainQueue::ManualClock& MainClock() {
  static const std::shared_ptr<MainQueue::ManualClock> clock = [] {
    auto made = std::make_shared<MainQueue::ManualClock>();
    MainQueue::Main().SetClock(made);
    return made;
  }();
  return *clock;
}

class WindowFixture : public ::testing::Test {
 public:  // the state cases set the world up through it
  static constexpr const char* kTeam = "TESTTEAM";
  static constexpr const char* kImage = "Tidescope-0.4.0.dmg";

  WindowFixture() {
    MainClock();
    MainQueue::Main().BindToCurrentThread();
    updatesDir_ = dir_.Path() / "updates";
    std::filesystem::create_directories(updatesDir_);
    statePath_ = dir_.Path() / "update-check.txt";
    marker_ = dir_.Path() / "installer-started";

    SharedTransport::Options options;
    options.server = FakeControlServer::Over(net_);
    options.host = [] { return HostInfo::Premiere; };
    options.probeNetworkFlags = [this](const std::string&) { return flags_.load(); };
    hub_ = std::make_unique<SharedTransport>(std::move(options));
    hub_->Acquire(&instance_);

    launcher_.anchors.signing = {signer_.publicKey};
    launcher_.anchors.notary = {signer_.publicKey};
    launcher_.teamId = kTeam;
    launcher_.installerBundleId = "com.glasswing.test.windows." + std::to_string(getpid());
    UpdateCheck::Services services;
    services.clock = &updateClock_;
    services.launcher = launcher_;
    updates_ = std::make_unique<UpdateCheck>(services);

    env_.hub = hub_.get();
    env_.updates = updates_.get();
    env_.launcher = &launcher_;
    env_.host = [] { return HostInfo::Premiere; };
    env_.scanAddresses = [this] { return scanned_; };
    env_.routeAddress = [this] { return route_; };
    env_.vpnAddresses = [this] { return vpn_; };
    SetWindowEnvironment(&env_);
  }

  ~WindowFixture() override {
    if (GWUpdatePromptController* prompt = GWUpdatePromptController::Current()) {
      prompt->Panel().Close();
    }
    if (GWSetupWindowController* window = GWSetupWindowController::Current()) {
      window->Window().Close();
    }
    RunMain();
    SetupWindow::SetPreview(nullptr);
    SetWindowEnvironment(nullptr);
    hub_->Release(&instance_);
    hub_.reset();
  }

  static void RunMain() {
    while (MainQueue::Main().RunDue() > 0) {
    }
  }
  // n refresh periods of virtual time, each followed by what became due.
  static void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      MainClock().Advance(GWSetupWindowController::kRefreshInterval);
      RunMain();
    }
  }

  // Opens the setup window as the host does and returns its controller.
  GWSetupWindowController& Open() {
    OpenSetupDialog(nullptr);
    RunMain();
    GWSetupWindowController* current = GWSetupWindowController::Current();
    EXPECT_NE(current, nullptr);
    return *current;
  }

  // The state file the update checker starts from, then a start that reads it (no server is
  // configured, so no worker runs).
  void StartUpdates(const std::string& state) {
    std::ofstream(statePath_) << state;
    updates_->Start(statePath_, updatesDir_);
  }
  void MakeAvailable() { StartUpdates("checked=1700000000\nlatest=0.4.0\n"); }
  // A downloaded and prepared 0.4.0: the signed installer in the updates folder, the state that
  // names it.
  void MakeReady() {
    MakeInstallerFolder(updatesDir_, marker_, kTeam, signer_);
    std::ofstream(updatesDir_ / kImage) << "image";
    StartUpdates(std::string("ready=0.4.0 5 ") + std::string(64, 'a') + " " + kImage +
                 "\nprepared=" + UpdateLauncher::kInstallerBundle + "\n");
  }
  // Waits (up to 10 s) for the installer's program to have run; its arguments, one a line.
  std::string WaitInstallerStarted() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(marker_);
  }

  // The hub's health loop takes the flags on its next pass.
  void SetNetworkFlags(uint8_t flags) {
    flags_.store(flags);
    const int passes = net_.HealthPasses();
    hub_->RefreshNetworkHealthSoon();
    ASSERT_TRUE(net_.WaitForHealthPasses(passes + 1));
  }
  // A paired phone connected while the host transmits.
  void Stream(const std::string& peerIp = "192.168.1.40") {
    instance_.active.store(true);
    net_.SetPeerIp(peerIp);
    net_.peerKnown.store(true);
  }
  static void Trust(const std::string& id, const std::string& name,
                    const std::string& when = "2026-03-05T10:00:00Z") {
    ASSERT_TRUE(UpsertTrustedPeer({id, name, std::string(64, 'b'), when}, HostInfo::Premiere));
  }

  static void Click(AppKit::View& view) { view.GetWindow()->Click(view.FrameInWindow().Center()); }
  static void Type(AppKit::ContentWindow& window, const std::string& text) {
    for (const char c : text) window.SendKey(AppKit::KeyPress(std::string(1, c)));
  }

  TempHome home_;
  UpdateTestDir dir_;
  std::filesystem::path updatesDir_;
  std::filesystem::path statePath_;
  std::filesystem::path marker_;
  FakeNet net_;
  TestInstance instance_;
  std::atomic<uint8_t> flags_{0};
  std::unique_ptr<SharedTransport> hub_;
  TestKey signer_;
  FakeUpdateClock updateClock_{1700000000};
  UpdateLauncher::Environment launcher_;
  std::unique_ptr<UpdateCheck> updates_;
  std::vector<SetupWindow::LocalAddr> scanned_{{"en0", "192.168.1.20"}};
  std::string route_ = "192.168.1.20";
  std::vector<VpnAddress> vpn_;
  WindowEnvironment env_;
  OsLog::CaptureSink log_;
};

}  // namespace Glasswing::Testing
