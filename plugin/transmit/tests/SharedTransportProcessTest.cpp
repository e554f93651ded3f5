// The process's hub: SharedTransport::Instance(), and what happens at process exit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/tests/ChildProcess.h"
#include "net/InstallIdentity.h"
#include "oslog/OsLog.h"
#include "transmit/NetworkControlServer.h"
#include "transmit/SharedTransport.h"
#include "transmit/tests/TestInstance.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "GW_HUB_EXIT_CHILD";

TEST(SharedTransportProcessTest, InstanceIsOneHubThatStartsNothingWhenBuilt) {
  SharedTransport& hub = SharedTransport::Instance();
  EXPECT_EQ(&hub, &SharedTransport::Instance());
  EXPECT_FALSE(hub.Started());
  EXPECT_FALSE(hub.PeerKnown());
  EXPECT_EQ(hub.FragmentPayload(), 1440u);
}

// Run in a child process only, with a private HOME: starts the process's hub (not discoverable, so
// nothing is advertised) with a connection open on its control port, so that a reader thread is
// blocked in the handshake, and leaves without Shutdown.
TEST(SharedTransportProcessTest, ExitWithoutShutdownChild) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs as a child of the next test";
  OsLog::SetOutput(OsLog::Output::None);
  SaveDiscoverable(false);
  static Testing::TestInstance instance;  // outlives the hub: built before it
  instance.active = true;
  SharedTransport& hub = SharedTransport::Instance();
  hub.Acquire(&instance);
  auto& transport = static_cast<NetworkControlServer&>(hub.Server()).Transport();
  for (int i = 0; i < 2500 && !transport.IsListening(); ++i) std::this_thread::sleep_for(2ms);
  if (!transport.IsListening()) std::_Exit(3);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(SharedTransport::ControlPortFor(HostInfo::DetectedHost()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::_Exit(4);
  for (int i = 0; i < 2500 && transport.SessionCount() == 0; ++i) std::this_thread::sleep_for(2ms);
  if (transport.SessionCount() == 0) std::_Exit(5);
  std::exit(0);  // static destruction: the hub must stop its server before its members go
}

TEST(SharedTransportProcessTest, AProcessThatNeverCallsShutdownExitsCleanly) {
  char pattern[] = "/tmp/gw-hub-exit-XXXXXX";
  const char* home = mkdtemp(pattern);
  ASSERT_NE(home, nullptr);
  std::filesystem::create_directories(std::filesystem::path(home) / "Library" /
                                      "Application Support");
  const Testing::ChildResult child = Testing::RunChild(
      "/proc/self/exe", {"--gtest_filter=SharedTransportProcessTest.ExitWithoutShutdownChild"},
      {{kChildVariable, "1"}, {"HOME", home}});
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace
}  // namespace Glasswing
