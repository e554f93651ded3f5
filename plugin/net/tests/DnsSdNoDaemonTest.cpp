// The real DNS-SD library with no daemon to talk to: registration fails at once and says why. The
// bus address is pointed at nothing in a child process, so the machine's daemon (if any) is never
// involved and the rest of this process is untouched.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "net/IServiceAdvertiser.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

constexpr const char* kChildMarker = "GW_TEST_DNSSD_NO_DAEMON_CHILD";

// Runs this test binary again with one test selected and the given environment additions; returns
// its exit status and output.
int RunChild(const std::string& filter, const std::string& envAssignments, std::string& output) {
  const std::string command = "env " + envAssignments + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=" + filter + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DnsSdNoDaemon, StartFailsAtOnceWithAClearLog) {
  std::string output;
  const int status = RunChild(
      "DnsSdNoDaemon.ChildSide",
      std::string(kChildMarker) + "=1 DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/gw-test",
      output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(DnsSdNoDaemon, ChildSide) {
  if (std::getenv(kChildMarker) == nullptr)
    GTEST_SKIP() << "runs only as the child of StartFailsAtOnceWithAClearLog";
  OsLog::CaptureSink log;
  std::unique_ptr<IServiceAdvertiser> advertiser = IServiceAdvertiser::Create();
  IServiceAdvertiser::TxtRecord txt;
  txt.id = "no-daemon";
  txt.name = "gw-no-daemon";
  txt.pv = "0.3.2";
  EXPECT_FALSE(advertiser->Start(47100, txt));
  EXPECT_FALSE(advertiser->IsRunning());
  EXPECT_TRUE(log.Contains("DNSServiceRegister failed err=-65537", "bonjour"));
  EXPECT_TRUE(log.Contains("DNS-SD daemon not reachable", "bonjour"));
  EXPECT_FALSE(advertiser->UpdateTxt(txt));
}

}  // namespace
}  // namespace Glasswing
