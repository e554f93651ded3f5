// The advertiser on the real DNS-SD library and a real avahi-daemon, checked from the outside with
// avahi-browse. The daemon is the loopback-only one that scripts/start-test-services.sh starts;
// these tests refuse to publish through any other. Without it they fail in CI (CI=true) and skip
// locally.
//
// Names are unique per process and test, because other checkouts may run these tests against the
// same daemon at the same time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HostNetworkFlags.h"
#include "net/IServiceAdvertiser.h"
#include "oslog/OsLog.h"

// ThreadSanitizer reports a lock-order inversion between two of libdbus's own mutexes (inside
// Avahi's library, not instrumented) when a failed registration is followed by the release of
// another one on the same thread. None of our locks is involved; suppress deadlock reports inside
// libdbus only.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace Glasswing {
namespace {

constexpr const char* kTestConfig = "/run/glasswing-test/avahi-daemon.conf";
constexpr auto kBrowseDeadline = std::chrono::seconds(15);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty when our loopback-only daemon is up, else why not.
std::string WhyNoTestDaemon() {
  std::string pid = ReadFile("/run/avahi-daemon/pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty()) return "avahi-daemon is not running (scripts/start-test-services.sh starts it)";
  std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
  if (cmdline.find("avahi-daemon") == std::string::npos) {
    return "avahi-daemon is not running (stale pid file; scripts/start-test-services.sh starts it)";
  }
  if (cmdline.find(kTestConfig) == std::string::npos) {
    return "avahi-daemon (pid " + pid +
           ") does not run with the loopback-only test configuration; refusing to publish";
  }
  if (system("command -v avahi-browse >/dev/null 2>&1") != 0)
    return "avahi-browse is not installed";
  return {};
}

// avahi-browse writes names and TXT strings with "\DDD" (decimal byte) and "\c" escapes.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])) &&
               isdigit(static_cast<unsigned char>(s[i + 2])) &&
               isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
      i += 3;
    } else {
      out += s[++i];
    }
  }
  return out;
}

// The quoted strings of avahi-browse's TXT column: "a=1" "b=2".
std::multiset<std::string> ParseTxtColumn(const std::string& column) {
  std::multiset<std::string> out;
  size_t i = 0;
  while ((i = column.find('"', i)) != std::string::npos) {
    std::string raw;
    for (++i; i < column.size() && column[i] != '"'; ++i) {
      raw += column[i];
      if (column[i] == '\\' && i + 1 < column.size()) raw += column[++i];
    }
    ++i;
    out.insert(Unescape(raw));
  }
  return out;
}

struct Resolved {
  std::string interface;
  std::string protocol;
  std::string name;
  std::string address;
  int port = 0;
  std::multiset<std::string> txt;
};

// One avahi-browse pass (about a second): every resolved "_glasswing._tcp" service.
std::vector<Resolved> Browse() {
  std::vector<Resolved> found;
  FILE* pipe =
      popen("avahi-browse --resolve --parsable --terminate _glasswing._tcp 2>/dev/null", "r");
  if (pipe == nullptr) return found;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  pclose(pipe);

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // =;iface;proto;name;type;domain;host;address;port;txt
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 9) {
      const size_t semi = line.find(';', start);
      if (semi == std::string::npos) break;
      fields.push_back(line.substr(start, semi - start));
      start = semi + 1;
    }
    if (fields.size() != 9 || fields[0] != "=") continue;
    Resolved r;
    r.interface = fields[1];
    r.protocol = fields[2];
    r.name = Unescape(fields[3]);
    r.address = fields[7];
    r.port = std::atoi(fields[8].c_str());
    r.txt = ParseTxtColumn(line.substr(start));
    found.push_back(r);
  }
  return found;
}

// Browses until a pass shows a service named name for which accept holds. False at the deadline;
// last holds the last match seen.
template <typename Accept>
bool BrowseUntil(const std::string& name, Accept accept, Resolved& last) {
  const auto deadline = std::chrono::steady_clock::now() + kBrowseDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Resolved& r : Browse()) {
      if (r.name != name) continue;
      last = r;
      if (accept(r)) return true;
    }
  }
  return false;
}

bool BrowseUntilGone(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kBrowseDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    bool seen = false;
    for (const Resolved& r : Browse()) seen = seen || r.name == name;
    if (!seen) return true;
  }
  return false;
}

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

std::string UniqueName(const char* what) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string("gw-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(now % 1000000007);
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
