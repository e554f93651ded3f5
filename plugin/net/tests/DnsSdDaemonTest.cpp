// The advertiser on the real DNS-SD library and a real avahi-daemon, checked from the outside with
// avahi-browse (AvahiBrowse.h). The daemon is the loopback-only one that
// scripts/start-test-services.sh starts; these tests refuse to publish through any other. Without
// it they fail in CI (CI=true) and skip locally.
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HostNetworkFlags.h"
#include "net/IServiceAdvertiser.h"
#include "net/tests/AvahiBrowse.h"
#include "oslog/OsLog.h"

// ThreadSanitizer reports a lock-order inversion between two of libdbus's own mutexes (inside
// Avahi's library, not instrumented) when a failed registration is followed by the release of
// another one on the same thread. None of our locks is involved; suppress deadlock reports inside
// libdbus only.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace Glasswing {
namespace {

using Testing::Browse;
using Testing::BrowseUntil;
using Testing::BrowseUntilGone;
using Testing::Resolved;
using Testing::UniqueName;
using Testing::WhyNoTestDaemon;

std::multiset<std::string> Entries(const IServiceAdvertiser::TxtRecord& txt,
                                   const std::string& txtName) {
  std::multiset<std::string> e = {"ver=5", "id=" + txt.id, "name=" + txtName,
                                  std::string("transmit=") + (txt.transmit ? "1" : "0"),
                                  "pv=" + txt.pv};
  if (txt.nh != 0) e.insert("nh=" + std::to_string(txt.nh));
  if (!txt.ts.empty()) e.insert("ts=" + txt.ts);
  if (!txt.vpn.empty()) e.insert("vpn=" + txt.vpn);
  return e;
}

class DnsSdDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyNoTestDaemon();
    if (why.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }

  bool WaitForLog(const OsLog::CaptureSink& log, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.Contains(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(DnsSdDaemonTest, PublishedWithItsTxtRecordAndUpdateTxtChangesIt) {
  // A long computer name: with the host suffix the instance name passes the 63-byte label limit and
  // must be cut before the dash's second byte (the daemon refuses longer names outright).
  const std::string unique = UniqueName("publish");
  const std::string computer = unique + std::string(62 - unique.size() - 1, 'n');  // 61 bytes
  IServiceAdvertiser::TxtRecord txt;
  txt.id = "f3a1c0de-0000-4000-8000-" + std::to_string(getpid());
  txt.name = computer + " \xE2\x80\x94 Media Encoder";
  txt.pv = "0.3.2";
  const std::string instance = computer + " ";  // 62 bytes; the dash would end at byte 65
  ASSERT_EQ(instance.size(), 62u);

  OsLog::CaptureSink log;
  std::unique_ptr<IServiceAdvertiser> advertiser = IServiceAdvertiser::Create();
  ASSERT_TRUE(advertiser->Start(47120, txt));
  EXPECT_TRUE(advertiser->IsRunning());

  Resolved seen;
  ASSERT_TRUE(BrowseUntil(
      instance, [](const Resolved& r) { return r.port != 0; }, seen))
      << "\"_glasswing._tcp\" instance '" << instance << "' never appeared in avahi-browse";
  EXPECT_EQ(seen.interface, "lo");
  EXPECT_EQ(seen.protocol, "IPv4");
  EXPECT_EQ(seen.address, "127.0.0.1");
  EXPECT_EQ(seen.port, 47120);
  EXPECT_EQ(seen.txt, Entries(txt, txt.name));

  txt.transmit = true;
  txt.nh = 6;
  txt.vpn = "10.8.0.6,10.147.17.9";
  ASSERT_TRUE(advertiser->UpdateTxt(txt));
  const std::multiset<std::string> expected = Entries(txt, txt.name);
  EXPECT_TRUE(BrowseUntil(
      instance, [&](const Resolved& r) { return r.txt == expected; }, seen))
      << "TXT after UpdateTxt never showed up; last seen: " << ::testing::PrintToString(seen.txt);
  EXPECT_TRUE(advertiser->IsRunning());

  advertiser->Stop();
  EXPECT_FALSE(advertiser->IsRunning());
  EXPECT_TRUE(BrowseUntilGone(instance)) << "still advertised after Stop";
}

TEST_F(DnsSdDaemonTest, RegistrationCallbackClearsPolicyFlagAndADuplicateNameFailsAtOnce) {
  const std::string name = UniqueName("dup");
  IServiceAdvertiser::TxtRecord txt;
  txt.id = "dup-id";
  txt.name = name;
  txt.pv = "0.3.2";

  SetBonjourPolicyDenied(true);
  OsLog::CaptureSink log;
  std::unique_ptr<IServiceAdvertiser> first = IServiceAdvertiser::Create();
  ASSERT_TRUE(first->Start(47100, txt));
  // Avahi's library reports success with flags 0; the pump thread delivers it.
  ASSERT_TRUE(WaitForLog(log, "registered name=" + name + " type=_glasswing._tcp"))
      << "no registration callback from the daemon";
  EXPECT_EQ(ProbeHostNetworkFlags(""), 0) << "a successful registration clears the policy flag";

  std::unique_ptr<IServiceAdvertiser> second = IServiceAdvertiser::Create();
  EXPECT_FALSE(second->Start(47110, txt));
  EXPECT_FALSE(second->IsRunning());
  EXPECT_TRUE(log.Contains("DNSServiceRegister failed err=-65548", "bonjour"));
  EXPECT_TRUE(first->IsRunning());
}

}  // namespace
}  // namespace Glasswing
