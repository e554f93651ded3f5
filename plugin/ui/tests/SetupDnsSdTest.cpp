// The setup window's rename and discoverable switch against the real advertiser: the hub's real
// control server advertises through the loopback-only avahi-daemon, and avahi-browse, from the
// outside, sees the service's name and TXT record follow the window (NETNS for the fixed control
// port; the daemon is reached over the system bus, shared: RESOURCE_LOCK avahi).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Events.h"
#include "mainqueue/MainQueue.h"
#include "net/InstallIdentity.h"
#include "net/tests/AvahiBrowse.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"
#include "transmit/NetworkControlServer.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/TestInstance.h"
#include "ui/SetupWindow.h"
#include "ui/WindowEnvironment.h"

// This test's own suppression lists: the text layout's (see
// platform/appkit/testing/FontSanitizerSuppressions.cpp) and, for ThreadSanitizer, a lock-order
// inversion inside libdbus (Avahi's library, not instrumented) between two of its own mutexes;
// none of ours is involved.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\ndeadlock:libdbus-1.so\n";
}

namespace Glasswing {
namespace {

using Testing::BrowseUntil;
using Testing::BrowseUntilGone;
using Testing::Resolved;

// Letters and digits only, as the name field keeps them; unique per process and moment.
std::string UniqueComputerName(const char* what) {
  std::string name = Testing::UniqueName(what);
  std::string kept;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

std::string Advertised(const std::string& installName) {
  return HostInfo::DerivedDisplayName(installName, HostInfo::DetectedHost());
}

class SetupDnsSdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = Testing::WhyNoTestDaemon();
    if (!why.empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
      GTEST_SKIP() << why;
    }
    MainQueue::Main().BindToCurrentThread();
    LoadOrCreateInstallIdentity();
    UpdateInstallName(firstName_);
    NetworkTransport::Options transport;
    transport.host = HostInfo::Premiere;
    transport.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    SharedTransport::Options options;
    options.server = std::make_unique<NetworkControlServer>(transport);
    options.host = [] { return HostInfo::Premiere; };
    options.probeNetworkFlags = [](const std::string&) { return uint8_t{0}; };
    hub_ = std::make_unique<SharedTransport>(std::move(options));
    hub_->Acquire(&instance_);
    env_.hub = hub_.get();
    env_.host = [] { return HostInfo::Premiere; };
    env_.vpnAddresses = [] { return std::vector<VpnAddress>{}; };
    SetWindowEnvironment(&env_);
  }
  void TearDown() override {
    if (GWSetupWindowController* w = GWSetupWindowController::Current()) w->Window().Close();
    while (MainQueue::Main().RunDue() > 0) {
    }
    SetWindowEnvironment(nullptr);
    if (hub_) hub_->Release(&instance_);
    hub_.reset();
  }

  GWSetupWindowController& Open() {
    OpenSetupDialog(nullptr);
    while (MainQueue::Main().RunDue() > 0) {
    }
    return *GWSetupWindowController::Current();
  }
  static void Click(AppKit::View& view) { view.GetWindow()->Click(view.FrameInWindow().Center()); }

  Testing::TempHome home_;
  const std::string firstName_ = UniqueComputerName("setup");
  Testing::TestInstance instance_;
  std::unique_ptr<SharedTransport> hub_;
  WindowEnvironment env_;
  OsLog::CaptureSink log_;
};

TEST_F(SetupDnsSdTest, RenameAndDiscoverableReachTheAdvertisement) {
  Resolved seen;
  ASSERT_TRUE(BrowseUntil(
      Advertised(firstName_), [](const Resolved& r) { return r.port == 47100; }, seen))
      << "never advertised";
  EXPECT_EQ(seen.txt.count("name=" + Advertised(firstName_)), 1u);

  // Rename by typing in the window.
  GWSetupWindowController& w = Open();
  AppKit::ContentWindow& window = w.Window();
  Click(w.NameField());
  for (size_t i = 0; i < firstName_.size(); ++i) window.SendKey(AppKit::KeyPress("\x7f"));
  const std::string renamed = UniqueComputerName("renamed");
  for (const char c : renamed) window.SendKey(AppKit::KeyPress(std::string(1, c)));
  window.SendKey(AppKit::KeyPress("\r"));
  EXPECT_EQ(LoadOrCreateInstallIdentity().name, renamed);

  const std::string advertised = Advertised(renamed);
  EXPECT_TRUE(BrowseUntil(
      advertised,
      [&](const Resolved& r) { return r.port == 47100 && r.txt.count("name=" + advertised) == 1; },
      seen))
      << "the new name was never advertised";
  EXPECT_TRUE(BrowseUntilGone(Advertised(firstName_))) << "the old name is still advertised";

  // Discoverable off: the advertisement goes; on again: it comes back, still under the new name.
  Click(w.DiscoverSwitch());
  EXPECT_FALSE(LoadDiscoverable());
  EXPECT_TRUE(BrowseUntilGone(advertised)) << "still advertised while not discoverable";
  Click(w.DiscoverSwitch());
  EXPECT_TRUE(LoadDiscoverable());
  EXPECT_TRUE(BrowseUntil(
      advertised, [](const Resolved& r) { return r.port == 47100; }, seen))
      << "not advertised again";
}

}  // namespace
}  // namespace Glasswing
