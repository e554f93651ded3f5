// Code pairing through the real control server with the real pairing dialog: the test's thread is
// the main thread and runs the process's main queue; the phone reads the code off the panel the
// way a person does (the window snapshot's text, what a screen reader reads). Fixed ports: NETNS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "appkit/Application.h"
#include "appkit/ContentWindow.h"
#include "appkit/Outputs.h"
#include "appkit/WindowServer.h"
#include "mainqueue/MainQueue.h"
#include "net/NetworkTransport.h"
#include "net/TrustedPeers.h"
#include "net/tests/ServerTestSupport.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"
#include "phone/PanelCode.h"
#include "phone/TestPhone.h"
#include "ui/PairingDialog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::PhoneEnd;
using Testing::TempHome;
using Testing::WaitUntil;

constexpr uint16_t kControlPort = 47100;

// Counts the panels the window layer shows.
class ShownCounter : public AppKit::WindowObserver {
 public:
  void WindowShown(AppKit::ContentWindow&) override { ++shown; }
  std::atomic<int> shown{0};
};

class PairingServerTest : public ::testing::Test {
 protected:
  PairingServerTest() {
    MainQueue::Main().BindToCurrentThread();
    previousFactory_ = PairingDialog::Install();
    AppKit::WindowServer::Shared().AddObserver(&snapshots_);
    AppKit::WindowServer::Shared().AddObserver(&counter_);
    NetworkTransport::Options options;
    options.host = HostInfo::Premiere;
    options.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    server_ = std::make_unique<NetworkTransport>(options);
    server_->StartListening(kControlPort);
    listening_ = WaitUntil([&] { return server_->IsListening(); });
  }
  void SetUp() override { ASSERT_TRUE(listening_); }
  ~PairingServerTest() override {
    server_->Stop();
    RunMain();
    AppKit::WindowServer::Shared().RemoveObserver(&counter_);
    AppKit::WindowServer::Shared().RemoveObserver(&snapshots_);
    IPairingDialog::SetFactory(std::move(previousFactory_));
  }

  static void RunMain() {
    while (MainQueue::Main().RunDue() > 0) {
    }
  }

  // Runs the main queue on this thread until work, on a thread of its own, has returned.
  static void RunMainWhile(const std::function<void()>& work) {
    std::thread worker([&] {
      work();
      MainQueue::Main().Quit();
    });
    MainQueue::Main().Run();
    worker.join();
    RunMain();
  }

  // Runs fn on the main thread and waits for its answer (from a worker thread).
  template <class F>
  static auto OnMain(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto answer = task.get_future();
    MainQueue::Main().Post([&task] { task(); });
    return answer.get();
  }

  static std::shared_ptr<AppKit::ContentWindow> Panel() {
    for (const auto& w : AppKit::Application::Shared().Windows()) {
      if (w->ClassName() == "NSPanel" && w->IsVisible()) {
        return std::dynamic_pointer_cast<AppKit::ContentWindow>(w);
      }
    }
    return nullptr;
  }

  std::filesystem::path PanelFile() const { return folder_ / "Tidescope.txt"; }
  std::string PanelText() const {
    std::ifstream in(PanelFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The code on the panel, as the phone's user reads it (waits for the panel).
  std::optional<std::string> ReadPanel() const {
    return Phone::CodeFromPanelFile(PanelFile(), 10s)();
  }

  Phone::PhoneConfig PhoneSetup() {
    Phone::PhoneConfig config;
    config.controlPort = kControlPort;
    config.name = "Ana's iPhone";
    config.tokenFile = home_.SupportDir().parent_path() / "phone-token";
    config.media.videoPort = 0;
    config.media.audioPort = 0;
    config.codeSource = Phone::CodeFromPanelFile(PanelFile(), 10s);
    return config;
  }

  // A phone's hello on a raw connection, up to the challenge.
  void HelloUpToChallenge(PhoneEnd& phone, const std::string& id) {
    ASSERT_TRUE(phone.Connect(kControlPort));
    ASSERT_TRUE(phone.Send(Testing::ClientHello(id, "Raw Phone")));
    const auto challenge = phone.Next(5s);
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->opcode, 0x31);
  }

  TempHome home_;
  std::filesystem::path folder_ = home_.SupportDir().parent_path();
  AppKit::SnapshotOutput snapshots_{folder_};
  ShownCounter counter_;
  OsLog::CaptureSink log_;
  IPairingDialog::Factory previousFactory_;
  std::unique_ptr<NetworkTransport> server_;
  bool listening_ = false;
};

TEST_F(PairingServerTest, PhonePairsWithTheCodeOnThePanelThenReconnectsByProof) {
  Phone::TestPhone phone(PhoneSetup());
  Phone::PairResult paired;
  RunMainWhile([&] { paired = phone.Connect(); });
  ASSERT_EQ(paired.outcome, Phone::PairOutcome::Paired) << Phone::PairOutcomeName(paired.outcome);
  EXPECT_TRUE(paired.challenged);
  const auto stored = FindTrustedPeer(phone.Id(), HostInfo::Premiere);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, paired.token);
  EXPECT_EQ(stored->name, "Ana's iPhone");
  EXPECT_EQ(counter_.shown.load(), 1);
  // The handshake is over: the panel has gone.
  ASSERT_TRUE(WaitUntil([&] {
    RunMain();
    return Panel() == nullptr;
  }));
  EXPECT_FALSE(std::filesystem::exists(PanelFile()));
  EXPECT_TRUE(log_.Contains("pairing dialog shown for iPhone name=Ana's iPhone", "pairing"));
  EXPECT_FALSE(log_.Contains(paired.token));

  phone.Disconnect();
  Phone::PairResult trusted;
  RunMainWhile([&] { trusted = phone.Connect(); });
  EXPECT_EQ(trusted.outcome, Phone::PairOutcome::Trusted)
      << Phone::PairOutcomeName(trusted.outcome);
  EXPECT_EQ(counter_.shown.load(), 1);  // no panel for a trusted phone
}

TEST_F(PairingServerTest, CancelOnThePanelEndsTheHandshakeWithNothingSent) {
  PhoneEnd phone;
  RunMainWhile([&] {
    HelloUpToChallenge(phone, "cancel-phone");
    ASSERT_TRUE(ReadPanel());  // the panel is up
    EXPECT_TRUE(OnMain([] { return Panel()->AccessibilityPress("Cancel"); }));
    // Nothing comes back: the connection just ends.
    EXPECT_FALSE(phone.Next(5s));
    EXPECT_EQ(phone.LastEnd(), PhoneEnd::End::Eof);
  });
  EXPECT_TRUE(log_.Contains("pair: disconnected while awaiting code"));
  EXPECT_FALSE(FindTrustedPeer("cancel-phone", HostInfo::Premiere));
  EXPECT_EQ(Panel(), nullptr);
}

TEST_F(PairingServerTest, SecondPhoneIsRefusedWhileThePanelShowsTheFirstOnesCode) {
  PhoneEnd first;
  PhoneEnd second;
  RunMainWhile([&] {
    HelloUpToChallenge(first, "first-phone");
    const auto code = ReadPanel();
    ASSERT_TRUE(code);
    ASSERT_TRUE(second.Connect(kControlPort));
    ASSERT_TRUE(second.Send(Testing::ClientHello("second-phone", "Other")));
    const auto refused = second.Next(5s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->opcode, 0x34);
    // The first phone's panel stays, with its code.
    EXPECT_EQ(Phone::CodeFromPanelText(PanelText()), code);
    ASSERT_TRUE(first.Send(Testing::PairingCode(*code)));
    const auto accepted = first.Next(5s);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->opcode, 0x33);
    EXPECT_EQ(accepted->payload.size(), 65u);
  });
  EXPECT_EQ(counter_.shown.load(), 1);
  EXPECT_TRUE(FindTrustedPeer("first-phone", HostInfo::Premiere));
  EXPECT_FALSE(FindTrustedPeer("second-phone", HostInfo::Premiere));
}

TEST_F(PairingServerTest, PhoneLeavingTakesThePanelDown) {
  PhoneEnd phone;
  RunMainWhile([&] {
    HelloUpToChallenge(phone, "leaving-phone");
    ASSERT_TRUE(ReadPanel());
    phone.Close();
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(PanelFile()); }));
  });
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_TRUE(log_.Contains("pair: disconnected while awaiting code"));
}

TEST_F(PairingServerTest, StoppingTheServerFromTheMainThreadTakesThePanelDown) {
  PhoneEnd phone;
  RunMainWhile([&] {
    HelloUpToChallenge(phone, "stopped-phone");
    ASSERT_TRUE(ReadPanel());
  });
  // The main thread, as the host's shut-down does, stops the server, which joins the connection's
  // reader while the panel is up.
  ASSERT_NE(Panel(), nullptr);
  server_->Stop();
  RunMain();
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(PanelFile()));
  EXPECT_FALSE(phone.Next(2s));
}

// The main thread is inside a networking restart (joining every reader) at the very moment a
// reader shows its first pairing dialog. Show must not wait for the main thread.
TEST_F(PairingServerTest, FirstShowWhileTheMainThreadJoinsTheReader) {
  std::promise<void> mainIsStopping;
  std::shared_future<void> stopping = mainIsStopping.get_future().share();
  // The reader's dialog waits for the main thread to be inside Stop before it shows.
  std::atomic<bool> made{false};
  IPairingDialog::SetFactory([stopping, &made] {
    made.store(true);
    struct Gated final : IPairingDialog {
      explicit Gated(std::shared_future<void> s) : stopping(std::move(s)) {}
      void Show(const std::string& code, const std::string& name,
                std::function<void()> onCancel) override {
        stopping.wait();
        inner.Show(code, name, std::move(onCancel));
      }
      void Close() override { inner.Close(); }
      std::shared_future<void> stopping;
      PairingDialog inner;
    };
    return std::unique_ptr<IPairingDialog>(new Gated(stopping));
  });
  PhoneEnd phone;
  std::atomic<bool> stopped{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !stopped.load(); ++i) std::this_thread::sleep_for(10ms);
    if (!stopped.load()) {
      ADD_FAILURE() << "the main thread never came back from Stop: Show waited for it";
      std::_Exit(1);  // a deadlock cannot be unwound
    }
  });
  ASSERT_TRUE(phone.Connect(kControlPort));
  ASSERT_TRUE(phone.Send(Testing::ClientHello("restart-phone", "Gil")));
  ASSERT_TRUE(WaitUntil([&] { return made.load(); }));
  MainQueue::Main().Post([&] {
    mainIsStopping.set_value();
    server_->Stop();  // joins the reader, which is about to show its dialog
    stopped.store(true);
  });
  RunMain();
  watchdog.join();
  EXPECT_TRUE(stopped.load());
  RunMain();
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_FALSE(FindTrustedPeer("restart-phone", HostInfo::Premiere));
}

}  // namespace
}  // namespace Glasswing
