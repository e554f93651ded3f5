#include "foundation/GWSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>  // tcp_info with the peer's window
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using GWSocket::Handle;
using GWSocket::kInvalid;

constexpr auto kGenerous = std::chrono::seconds(5);

size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return 0;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(dir);
  return count;  // includes the directory's own descriptor, the same in every call
}

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

uint16_t LocalPort(Handle fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

Handle ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = Loopback();
  address.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return kInvalid;
  }
  return fd;
}

int IntOption(Handle fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(static_cast<int>(fd), level, option, &value, &length);
  return value;
}

bool CloseOnExec(Handle fd) { return (fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC) != 0; }

// A connected loopback pair made through the helpers under test: listener, client, accepted side.
class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = GWSocket::CreateTcpListener(0);
    ASSERT_NE(listener_, kInvalid);
    port_ = LocalPort(listener_);
    ASSERT_NE(port_, 0);
    client_ = ConnectLoopback(port_);
    ASSERT_NE(client_, kInvalid);
    ASSERT_TRUE(GWSocket::WaitReadable(listener_, 5000));
    server_ = GWSocket::Accept(listener_, &peerIp_, &peerPort_);
    ASSERT_NE(server_, kInvalid);
  }
  void TearDown() override {
    GWSocket::Close(server_);
    GWSocket::Close(client_);
    GWSocket::Close(listener_);
  }

  Handle listener_ = kInvalid;
  Handle client_ = kInvalid;
  Handle server_ = kInvalid;
  uint16_t port_ = 0;
  uint32_t peerIp_ = 0;
  uint16_t peerPort_ = 0;
};

// --- handles and listeners --------------------------------------------------------------------

TEST(GWSocketHandles, OperationsOnTheInvalidHandleDoNothing) {
  const size_t before = OpenDescriptorCount();
  EXPECT_EQ(GWSocket::Close(kInvalid), 0);
  EXPECT_EQ(GWSocket::ShutdownRead(kInvalid), 0);
  GWSocket::ShutdownWrite(kInvalid);
  GWSocket::ShutdownBoth(kInvalid);
  EXPECT_EQ(GWSocket::Accept(kInvalid, nullptr, nullptr), kInvalid);
  EXPECT_EQ(GWSocket::LocalIPv4(kInvalid), 0u);
  EXPECT_FALSE(GWSocket::WaitReadable(kInvalid, 0));
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(LoopbackPair, AcceptReportsThePeerAndEverySocketIsCloseOnExec) {
  EXPECT_EQ(GWSocket::IPv4ToString(peerIp_), "127.0.0.1");
  EXPECT_EQ(peerPort_, LocalPort(client_));
  EXPECT_EQ(GWSocket::LocalIPv4(server_), Loopback());
  // A process started from the host must not inherit the control port or a phone's connection.
  EXPECT_TRUE(CloseOnExec(listener_));
  EXPECT_TRUE(CloseOnExec(server_));
  const Handle udp = GWSocket::CreateUdpSocket();
  ASSERT_NE(udp, kInvalid);
  EXPECT_TRUE(CloseOnExec(udp));
  EXPECT_NE(fcntl(static_cast<int>(udp), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(LocalPort(udp), 0) << "the UDP sender is not bound before its first send";
  GWSocket::Close(udp);
}

TEST(GWSocketListener, SecondListenerOnABusyPortFailsAndLeaksNothing) {
  const Handle first = GWSocket::CreateTcpListener(0);
  ASSERT_NE(first, kInvalid);
  const uint16_t port = LocalPort(first);
  // No SO_REUSEPORT on Linux: a second server must not get a share of the phones.
  EXPECT_EQ(IntOption(first, SOL_SOCKET, SO_REUSEPORT), 0);
  EXPECT_EQ(IntOption(first, SOL_SOCKET, SO_REUSEADDR), 1);

  const size_t before = OpenDescriptorCount();
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(GWSocket::CreateTcpListener(port), kInvalid);
    EXPECT_EQ(GWSocket::LastErrorCode(), EADDRINUSE) << "errno survives the clean-up close";
    EXPECT_EQ(GWSocket::LastErrorMessage(), std::strerror(EADDRINUSE));
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  GWSocket::Close(first);
}

TEST(GWSocketListener, RestartBindsWhileTheOldConnectionIsInTimeWait) {
  const Handle listener = GWSocket::CreateTcpListener(0);
  ASSERT_NE(listener, kInvalid);
  const uint16_t port = LocalPort(listener);
  const Handle client = ConnectLoopback(port);
  ASSERT_NE(client, kInvalid);
  const Handle accepted = GWSocket::Accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, kInvalid);
  // The server side closes first, so its end of the connection (on the listening port) is the one
  // left in TIME_WAIT; only SO_REUSEADDR lets the restarted listener bind then.
  GWSocket::Close(accepted);
  GWSocket::Close(listener);
  char byte = 0;
  EXPECT_FALSE(GWSocket::RecvAll(client, &byte, 1));
  GWSocket::Close(client);

  const Handle restarted = GWSocket::CreateTcpListener(port);
  EXPECT_NE(restarted, kInvalid) << GWSocket::LastErrorMessage();
  GWSocket::Close(restarted);
}

TEST(GWSocketListener, ListenerChurnLeaksNoDescriptor) {
  const size_t before = OpenDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    const Handle fd = GWSocket::CreateTcpListener(0);
    ASSERT_NE(fd, kInvalid);
    ASSERT_EQ(GWSocket::Close(fd), 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(LoopbackPair, ConfigureTcpClientSetsKeepAliveNoDelayAndSendTimeout) {
  EXPECT_EQ(GWSocket::ConfigureTcpClient(server_, 10, 5, 3), 0);
  EXPECT_EQ(IntOption(server_, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(IntOption(server_, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(server_, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(IntOption(server_, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(IntOption(server_, IPPROTO_TCP, TCP_KEEPCNT), 3);
  timeval timeout{};
  socklen_t length = sizeof timeout;
  ASSERT_EQ(getsockopt(static_cast<int>(server_), SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
  // The kernel keeps the time-out in scheduler ticks, so it reads back rounded up to a tick.
  EXPECT_NEAR(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, GWSocket::kControlSendTimeoutMs, 10);

  EXPECT_EQ(GWSocket::SetSendTimeout(server_, 1250), 0);
  ASSERT_EQ(getsockopt(static_cast<int>(server_), SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
  EXPECT_NEAR(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, 1250, 10);
  EXPECT_NE(GWSocket::ConfigureTcpClient(kInvalid, 10, 5, 3), 0);
}

// --- exact reads and writes -------------------------------------------------------------------

TEST_F(LoopbackPair, SendAllAndRecvAllMoveExactCounts) {
  EXPECT_TRUE(GWSocket::SendAll(client_, nullptr, 0));
  EXPECT_TRUE(GWSocket::RecvAll(server_, nullptr, 0));

  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // Larger than the socket buffers: both sides loop over partial transfers.
  auto sender = std::async(std::launch::async,
                           [&] { return GWSocket::SendAll(client_, data.data(), data.size()); });
  std::vector<uint8_t> got(data.size());
  EXPECT_TRUE(GWSocket::RecvAll(server_, got.data(), got.size()));
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(got, data);
}

TEST_F(LoopbackPair, RecvAllFailsWhenThePeerClosesMidMessage) {
  const uint8_t part[3] = {1, 2, 3};
  ASSERT_TRUE(GWSocket::SendAll(client_, part, sizeof part));
  GWSocket::Close(client_);
  client_ = kInvalid;
  uint8_t buf[8] = {};
  EXPECT_FALSE(GWSocket::RecvAll(server_, buf, sizeof buf));
}

// Another thread ends a blocked read: the pairing dialog's Cancel (read side) and a server that
// stops or drops the connection (both sides).
TEST_F(LoopbackPair, RecvAllFailsWhenAnotherThreadShutsTheSocketDown) {
  struct Case {
    const char* name;
    void (*wake)(Handle);
  };
  const Case cases[] = {
      {"ShutdownRead", [](Handle fd) { GWSocket::ShutdownRead(fd); }},
      {"ShutdownBoth", [](Handle fd) { GWSocket::ShutdownBoth(fd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Handle client = ConnectLoopback(port_);
    ASSERT_NE(client, kInvalid);
    const Handle reader = GWSocket::Accept(listener_, nullptr, nullptr);
    ASSERT_NE(reader, kInvalid);
    const Handle readerFd = reader;
    auto blocked = std::async(std::launch::async, [readerFd] {
      uint8_t buf[4];
      return GWSocket::RecvAll(readerFd, buf, sizeof buf);
    });
    c.wake(reader);
    ASSERT_EQ(blocked.wait_for(kGenerous), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    GWSocket::Close(reader);
    GWSocket::Close(client);
  }
}

TEST_F(LoopbackPair, SendAllFailsOnceTheSendTimeOutExpires) {
  ASSERT_EQ(GWSocket::SetSendTimeout(server_, 50), 0);
  // The client never reads: the buffers fill and the blocked send gives up after the time-out.
  std::vector<uint8_t> block(1 << 20);
  bool ok = true;
  for (int i = 0; i < 256 && ok; ++i) {
    ok = GWSocket::SendAll(server_, block.data(), block.size());
  }
  EXPECT_FALSE(ok);
  const int err = GWSocket::LastErrorCode();
  EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
}

// --- EINTR ------------------------------------------------------------------------------------

std::atomic<int> gInterrupts{0};
void CountInterrupt(int) { gInterrupts.fetch_add(1); }

// The system call a thread is blocked in, from /proc (-1 when it is running or unknown).
long BlockedSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

bool WaitUntilBlockedIn(pid_t tid, long syscallNumber) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (std::chrono::steady_clock::now() < deadline) {
    if (BlockedSyscall(tid) == syscallNumber) return true;
    std::this_thread::yield();
  }
  return false;
}

// A signal handler installed without SA_RESTART makes a blocked recv/send return EINTR; the helpers
// must carry on instead of reporting a broken connection.
class InterruptedTransfer : public LoopbackPair {
 protected:
  void SetUp() override {
    LoopbackPair::SetUp();
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_), 0);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &old_, nullptr);
    LoopbackPair::TearDown();
  }

  // Runs work on a thread, interrupts it once it is blocked in syscallNumber, waits until it is
  // blocked there again (the helper retried), then lets unblock() complete the transfer.
  bool RunInterrupted(long syscallNumber, std::function<bool()> work,
                      std::function<void()> unblock) {
    std::promise<pid_t> tidPromise;
    auto tidFuture = tidPromise.get_future();
    std::atomic<pthread_t> thread{};
    auto result = std::async(std::launch::async, [&] {
      thread.store(pthread_self());
      tidPromise.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
      return work();
    });
    const pid_t tid = tidFuture.get();
    EXPECT_TRUE(WaitUntilBlockedIn(tid, syscallNumber));
    const int before = gInterrupts.load();
    pthread_kill(thread.load(), SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (gInterrupts.load() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_GT(gInterrupts.load(), before);
    EXPECT_TRUE(WaitUntilBlockedIn(tid, syscallNumber)) << "the helper gave up after EINTR";
    unblock();
    EXPECT_EQ(result.wait_for(kGenerous), std::future_status::ready);
    return result.get();
  }

  struct sigaction old_ {};
};

TEST_F(InterruptedTransfer, RecvAllRetriesAfterEintr) {
  uint8_t got[4] = {};
  const uint8_t sent[4] = {9, 8, 7, 6};
  const bool ok = RunInterrupted(
      SYS_recvfrom, [&] { return GWSocket::RecvAll(server_, got, sizeof got); },
      [&] { GWSocket::SendAll(client_, sent, sizeof sent); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::memcmp(got, sent, sizeof sent), 0);
}

// True once the sender has nothing in flight and the peer advertises a closed window: from then on
// nothing can free room in the sender's buffer until the peer reads. (A kernel too old to report
// the window is judged by what is in flight alone.)
bool SettledWithAClosedWindow(Handle fd) {
  struct tcp_info info {};
  socklen_t length = sizeof info;
  if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  const bool reportsWindow =
      length >= offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
  return info.tcpi_unacked == 0 && (!reportsWindow || info.tcpi_snd_wnd == 0);
}

TEST_F(InterruptedTransfer, SendAllRetriesAfterEintr) {
  // Fill the connection until a non-blocking send finds no room, so that the blocking send below
  // waits before copying a byte (an interrupted send that copied some returns that count, not
  // EINTR). Room comes back only from an acknowledgement still on its way or from the buffers
  // growing, so both buffers get a fixed size (no autotuning) and the connection is filled again
  // until it has settled with no room at all.
  const int size = 64 * 1024;
  ASSERT_EQ(setsockopt(static_cast<int>(server_), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  ASSERT_EQ(setsockopt(static_cast<int>(client_), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
  std::vector<uint8_t> block(1 << 16, 0x5A);
  size_t queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  for (bool full = false; !full;) {
    for (;;) {
      const ssize_t rc =
          send(static_cast<int>(server_), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (rc < 0) break;
      queued += static_cast<size_t>(rc);
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    while (!SettledWithAClosedWindow(server_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the connection did not settle";
      std::this_thread::yield();
    }
    // Settled: full unless an acknowledgement made room just before.
    uint8_t one = 0x5A;
    const ssize_t rc = send(static_cast<int>(server_), &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc > 0) {
      queued += 1;
    } else {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      full = true;
    }
  }
  const std::vector<uint8_t> tail(1000, 0xA5);
  std::thread drain;
  size_t drained = 0;
  const bool ok = RunInterrupted(
      SYS_sendto, [&] { return GWSocket::SendAll(server_, tail.data(), tail.size()); },
      [&] {
        drain = std::thread([&] {
          std::vector<uint8_t> sink(queued + tail.size());
          if (GWSocket::RecvAll(client_, sink.data(), sink.size())) drained = sink.size();
        });
      });
  EXPECT_TRUE(ok);
  drain.join();
  EXPECT_EQ(drained, queued + tail.size());
}

// --- datagrams, waiting, addresses ------------------------------------------------------------

TEST(GWSocketUdp, SendToDeliversADatagramAndReportsErrors) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = Loopback();
  ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const uint16_t port = LocalPort(receiver);

  const Handle udp = GWSocket::CreateUdpSocket();
  ASSERT_NE(udp, kInvalid);
  const uint8_t payload[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(GWSocket::SendTo(udp, payload, sizeof payload, Loopback(), port), 5);
  ASSERT_TRUE(GWSocket::WaitReadable(receiver, 5000));
  uint8_t got[16] = {};
  EXPECT_EQ(recv(receiver, got, sizeof got, 0), 5);
  EXPECT_EQ(std::memcmp(got, payload, 5), 0);

  // Larger than any IPv4 datagram: an error other than a full buffer.
  std::vector<uint8_t> huge(70000);
  EXPECT_EQ(GWSocket::SendTo(udp, huge.data(), huge.size(), Loopback(), port), -1);
  EXPECT_EQ(GWSocket::LastErrorCode(), EMSGSIZE);
  GWSocket::Close(udp);
  close(receiver);
}

// Loopback UDP hands datagrams over at once, so its send buffer never fills. A non-blocking TCP
// socket whose peer does not read does fill, and Linux ignores the address of a sendto on a
// connected stream socket: that exercises the EAGAIN path of the same call.
TEST_F(LoopbackPair, SendToReportsAFullNonBlockingBufferAsMinusTwo) {
  const int fd = static_cast<int>(server_);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<uint8_t> block(1 << 16);
  long rc = 0;
  for (int i = 0; i < 10000 && rc >= 0; ++i) {
    rc = GWSocket::SendTo(server_, block.data(), block.size(), Loopback(), port_);
  }
  EXPECT_EQ(rc, -2);
}

TEST_F(LoopbackPair, WaitReadableSeesDataAndHangUpAndTimesOut) {
  EXPECT_FALSE(GWSocket::WaitReadable(server_, 0));
  EXPECT_FALSE(GWSocket::WaitReadable(server_, 20));
  const uint8_t byte = 0x42;
  ASSERT_TRUE(GWSocket::SendAll(client_, &byte, 1));
  EXPECT_TRUE(GWSocket::WaitReadable(server_, 5000));
  uint8_t got = 0;
  ASSERT_TRUE(GWSocket::RecvAll(server_, &got, 1));
  GWSocket::ShutdownWrite(client_);
  EXPECT_TRUE(GWSocket::WaitReadable(server_, 5000)) << "end of stream counts as readable";
}

// A host application holds many descriptors; select() cannot watch one numbered 1024 or above.
TEST_F(LoopbackPair, WaitReadableWorksForDescriptorsAboveFdSetSize) {
  constexpr int kHigh = 1500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= kHigh) {
    if (limit.rlim_max <= kHigh) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    raised.rlim_cur = kHigh + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  ASSERT_EQ(dup2(static_cast<int>(server_), kHigh), kHigh);
  EXPECT_FALSE(GWSocket::WaitReadable(kHigh, 0));
  const uint8_t byte = 1;
  ASSERT_TRUE(GWSocket::SendAll(client_, &byte, 1));
  EXPECT_TRUE(GWSocket::WaitReadable(kHigh, 5000));
  close(kHigh);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(GWSocketAddress, IPv4ToStringReadsNetworkOrder) {
  struct Case {
    uint8_t octets[4];
    const char* text;
  };
  const Case cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{192, 168, 1, 100}, "192.168.1.100"},
      {{100, 106, 24, 20}, "100.106.24.20"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    uint32_t ip = 0;
    std::memcpy(&ip, c.octets, 4);  // the first octet is the lowest-addressed byte
    EXPECT_EQ(GWSocket::IPv4ToString(ip), c.text);
  }
}

TEST(GWSocketAddress, LocalIPv4IsZeroForASocketThatIsNotIPv4) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(GWSocket::LocalIPv4(pair[0]), 0u);
  close(pair[0]);
  close(pair[1]);
}

// --- SIGPIPE ----------------------------------------------------------------------------------

TEST(GWSocketSigPipe, SelfTestReportsEpipeAndLeavesTheThreadAsItWas) {
  sigset_t maskBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
  std::string out;
  EXPECT_TRUE(GWSocket::SelfTestNoSigPipe(out));
  EXPECT_NE(out.find("survived send-after-peer-close rc=-1 errno=32 (EPIPE, no signal)"),
            std::string::npos)
      << out;

  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the SIGPIPE raised by the test send was drained";
}

// With the default disposition a stray SIGPIPE kills the process; the child proves none escapes.
TEST(GWSocketSigPipeDeathTest, SelfTestNeverKillsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        std::string out;
        const bool ok = GWSocket::SelfTestNoSigPipe(out) && GWSocket::SelfTestNoSigPipe(out);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoopbackPair, SendAllToAClosedPeerFailsWithoutASignal) {
  GWSocket::Close(client_);
  client_ = kInvalid;
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        const std::vector<uint8_t> data(4096);
        bool ok = true;
        for (int i = 0; i < 100 && ok; ++i)
          ok = GWSocket::SendAll(server_, data.data(), data.size());
        const int err = GWSocket::LastErrorCode();
        _exit(!ok && (err == EPIPE || err == ECONNRESET) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
