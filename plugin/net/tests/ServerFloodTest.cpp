// The control server under a flood of connections that never finish a ClientHello: idle ones and
// slow ones that trickle a byte every 3 s, all reconnecting as soon as they are cut off, from one
// address or from eight. A trusted phone reconnecting meanwhile must still get in. Runs in a
// network namespace of its own (NETNS), where every 127.x.y.z address is this machine's loopback.
// The log meanwhile must not fill with one line per stranger.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "net/HelloProof.h"
#include "net/NetworkTransport.h"
#include "net/TrustedPeers.h"
#include "net/tests/TempHome.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

using namespace std::chrono_literals;
using Testing::ClientHello;
using Testing::PhoneEnd;
using Testing::TempHome;
using Testing::WaitUntil;

constexpr uint16_t kControlPort = 47100;
constexpr HostInfo::HostApp kHost = HostInfo::Premiere;
const std::string kPhoneId = "6A1F0E2C-0000-4000-8000-00000000F100";
const std::string kToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

sockaddr_in Address(uint32_t hostOrderIp, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(hostOrderIp);
  return address;
}

// A non-blocking connection from source (host order) to the control port; -1 when none could be
// started.
int StartConnect(uint32_t source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in from = Address(source, 0);
  const sockaddr_in to = Address(INADDR_LOOPBACK, kControlPort);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
       errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Strangers holding connections open without ever finishing a ClientHello, on their own thread.
// Every connection that the server cuts off is opened again at once.
class Flood {
 public:
  Flood(size_t idle, size_t slow, size_t addresses) {
    for (size_t i = 0; i < idle + slow; ++i) {
      Conn c;
      c.source = INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i % addresses);  // 127.0.0.2...
      c.slow = i >= idle;
      conns_.push_back(c);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    stop_.store(true);
    thread_.join();
    for (const Conn& c : conns_) {
      if (c.fd >= 0) close(c.fd);
    }
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Connections the server has cut off so far.
  size_t CutOff() const { return cutOff_.load(); }
  // Connections currently open (connected or connecting).
  size_t Open() const { return open_.load(); }

 private:
  struct Conn {
    uint32_t source = 0;
    bool slow = false;
    int fd = -1;
    size_t sent = 0;  // bytes of the ClientHello trickled so far
    std::chrono::steady_clock::time_point nextByte{};
  };

  void Connect(int epoll, uint32_t index, std::chrono::steady_clock::time_point now) {
    Conn& c = conns_[index];
    c.fd = StartConnect(c.source);
    c.sent = 0;
    c.nextByte = now + 3s;
    if (c.fd < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u32 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    open_.fetch_add(1);
  }

  void Cut(uint32_t index) {
    close(conns_[index].fd);  // also leaves the epoll set
    conns_[index].fd = -1;
    open_.fetch_sub(1);
    cutOff_.fetch_add(1);
  }

  // One epoll set, so that a pass costs what is ready rather than all 1,050 connections.
  void Run() {
    const Testing::Bytes hello = ClientHello("stranger", "Slow Loris");
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event events[256];
    char sink[256];
    while (!stop_.load()) {
      const auto now = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < conns_.size(); ++i) {
        Conn& c = conns_[i];
        if (c.fd < 0) Connect(epoll, i, now);  // cut off, or could not start last time
        if (c.fd >= 0 && c.slow && now >= c.nextByte && c.sent + 1 < hello.size()) {
          if (send(c.fd, &hello[c.sent], 1, MSG_NOSIGNAL) == 1) ++c.sent;
          c.nextByte = now + 3s;
        }
      }
      const int n = epoll_wait(epoll, events, 256, 20);
      for (int e = 0; e < n; ++e) {
        const uint32_t i = events[e].data.u32;
        const ssize_t got = recv(conns_[i].fd, sink, sizeof sink, 0);  // heartbeats, or the end
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
        Cut(i);
      }
    }
    close(epoll);
  }

  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> cutOff_{0};
  std::atomic<size_t> open_{0};
  std::thread thread_;
};

// One reconnect of the trusted phone from 127.0.0.1 with a fresh hello proof: true when the
// plug-in accepts it (0x33 with the 32-byte answer) within `limit` of starting to connect.
bool TrustedPhoneGetsIn(uint8_t nonceSeed, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = StartConnect(INADDR_LOOPBACK);
  if (fd < 0) return false;
  pollfd writable{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  const auto left = [&] {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
               .count()));
  };
  if (poll(&writable, 1, left()) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) ||
      error != 0) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  PhoneEnd phone(fd);
  uint8_t nonce[16];
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(nonceSeed * 16 + i);
  const std::string proof =
      MakeHelloProof(kToken, kPhoneId, kLoopback, static_cast<uint64_t>(std::time(nullptr)), nonce);
  if (!phone.Send(ClientHello(kPhoneId, "Trusted Phone", proof))) return false;
  const auto answer = phone.Next(std::chrono::milliseconds(left()));
  return answer && answer->opcode == 0x33 && answer->payload.size() == 33 &&
         answer->payload[0] == 0x20;
}

struct FloodCase {
  const char* name;
  size_t addresses;
  friend void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }
};

class ServerFloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  ServerFloodTest() {
    OsLog::SetOutput(OsLog::Output::None);
    // The flood and the server's side of it need about 1,100 descriptors.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096) {
      limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    UpsertTrustedPeer({kPhoneId, "Trusted Phone", kToken, "2025-05-01T09:30:00Z"}, kHost);
    NetworkTransport::Options options;  // the plug-in's own limits and deadlines
    options.host = kHost;
    options.advertiserFactory = [] { return std::unique_ptr<IServiceAdvertiser>(); };
    server_ = std::make_unique<NetworkTransport>(options);
    server_->StartListening(kControlPort);
  }
  ~ServerFloodTest() override { server_->Stop(); }

  TempHome home_;
  OsLog::CaptureSink log_;
  std::unique_ptr<NetworkTransport> server_;
};

TEST_P(ServerFloodTest, ATrustedPhoneGetsInThroughIdleAndSlowStrangers) {
  ASSERT_TRUE(WaitUntil([&] { return server_->IsListening(); }));
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 1200u) << "the flood needs more descriptors than this machine allows";

  const auto floodStart = std::chrono::steady_clock::now();
  Flood flood(1000, 50, GetParam().addresses);
  // Every stranger's connection is open (or being opened) and the server has had to cut some off.
  ASSERT_TRUE(WaitUntil([&] { return flood.Open() >= 1000 && flood.CutOff() > 1000; }, 20s))
      << flood.Open() << " open, " << flood.CutOff() << " cut off";

  // Ten tries spread over about 3.5 s, so the slow strangers trickle their bytes meanwhile.
  int admitted = 0;
  for (uint8_t attempt = 0; attempt < 10; ++attempt) {
    if (TrustedPhoneGetsIn(attempt, 5s)) ++admitted;
    std::this_thread::sleep_for(350ms);
  }
  EXPECT_GE(admitted, 9);
  EXPECT_LE(server_->PendingHandshakeCount(), 32u);

  // Thousands of strangers were cut off, yet the log holds a few lines about them of each kind:
  // the first, then one count per interval of 10 s.
  const size_t cutOff = flood.CutOff();
  const auto intervals = static_cast<size_t>(
      (std::chrono::steady_clock::now() - floodStart) / RefusalLog::kInterval + 1);
  const char* const strangerLines[] = {
      "Client connected",
      "Client evicted",
      "Client refused",
      "pair: client disconnected before Hello",
      "pair: no ClientHello within",
      "pair: malformed ClientHello",
      "control: pair handshake failed",
  };
  size_t aboutStrangers = 0;
  for (const OsLog::Record& record : log_.Records()) {
    for (const char* start : strangerLines) aboutStrangers += record.message.rfind(start, 0) == 0;
  }
  EXPECT_LE(aboutStrangers, std::size(strangerLines) * (1 + intervals))
      << cutOff << " connections cut off";
}

INSTANTIATE_TEST_SUITE_P(FromOneAndFromEightAddresses, ServerFloodTest,
                         ::testing::Values(FloodCase{"OneAddress", 1},
                                           FloodCase{"EightAddresses", 8}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Glasswing
