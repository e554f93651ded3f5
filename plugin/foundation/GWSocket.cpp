/*
 * Creates, tunes and drives IPv4 sockets through direct system calls, with the per-system
 * differences delegated to the Platform functions. A control connection starts at the listener,
 * passes through accept and tuning, and then moves exact byte counts in blocking loops; datagrams
 * leave through a separate non-blocking socket. Failures come back as return values with the
 * detail left in errno, so the error readers at the end are meaningful only before another call on
 * that thread changes it. Addresses stay in network order throughout, while ports are converted at
 * the system-call boundary.
 */
#include "foundation/GWSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/SocketPlatform.h"

namespace GWSocket {

namespace {

// Handles made here began as int descriptors, so narrowing loses nothing, and kInvalid stays -1.
int Fd(Handle handle) { return static_cast<int>(handle); }

// For options the socket can work without: a refusal is ignored and the system's default stays in
// force.
void SetIntOption(int fd, int level, int option, int value) {
  (void)::setsockopt(fd, level, option, &value, sizeof value);
}

int SetIntOptionResult(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof value);
}

// close() that leaves errno as the failing call before it set it, so that LastError* still report
// the bind or listen failure after the clean-up.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

void Init() {}

void Shutdown() {}

Handle CreateTcpListener(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | Platform::SocketTypeFlags(), 0);
  if (fd < 0) {
    return kInvalid;
  }
  (void)Platform::DisableSigPipe(fd);
  // The reuse options must be set before bind, which is where they are consulted.
  SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (Platform::UseReusePort()) {
    SetIntOption(fd, SOL_SOCKET, SO_REUSEPORT, 1);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    CloseKeepingErrno(fd);
    return kInvalid;
  }
  return fd;
}

Handle CreateUdpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | Platform::SocketTypeFlags(), 0);
  if (fd < 0) {
    return kInvalid;
  }
  // The current flags are read first so that adding O_NONBLOCK keeps them. Non-blocking mode is
  // what lets SendTo answer -2 on a full buffer instead of waiting.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  (void)::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, kUdpSendBufferBytes);
  return fd;
}

Handle Accept(Handle listener, uint32_t* ip, uint16_t* port) {
  if (listener < 0) {
    return kInvalid;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = Platform::AcceptConnection(Fd(listener), &address, &length);
  if (fd < 0) {
    return kInvalid;
  }
  (void)Platform::DisableSigPipe(fd);
  // The address is stored unswapped, so the stored pair can be passed to SendTo as it is.
  if (ip != nullptr) {
    *ip = address.sin_addr.s_addr;
  }
  if (port != nullptr) {
    *port = ntohs(address.sin_port);
  }
  return fd;
}

int Close(Handle fd) {
  if (fd < 0) {
    return 0;
  }
  return ::close(Fd(fd));
}

int ShutdownRead(Handle fd) {
  if (fd < 0) {
    return 0;
  }
  return ::shutdown(Fd(fd), SHUT_RD);
}

void ShutdownWrite(Handle fd) {
  if (fd >= 0) {
    (void)::shutdown(Fd(fd), SHUT_WR);
  }
}

void ShutdownBoth(Handle fd) {
  if (fd >= 0) {
    (void)::shutdown(Fd(fd), SHUT_RDWR);
  }
}

int SetSendTimeout(Handle fd, int milliseconds) {
  // Zero or a negative value leaves the timeval at zero, which means no limit. Otherwise the
  // remainder goes to microseconds, keeping tv_usec below one million: 1500 ms becomes 1 s and
  // 500000 us.
  timeval timeout{};
  if (milliseconds > 0) {
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  }
  return ::setsockopt(Fd(fd), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

int ConfigureTcpClient(Handle fd, int idleSeconds, int intervalSeconds, int probeCount,
                       int sendTimeoutMs) {
  const int s = Fd(fd);
  SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
  SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(s, IPPROTO_TCP, Platform::KeepIdleOption(), idleSeconds);
  SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
  const int rc = SetIntOptionResult(s, IPPROTO_TCP, TCP_KEEPCNT, probeCount);
  // Runs even when the probe count was refused, so that failure does not leave the connection
  // without a send limit.
  const int timeoutRc = SetSendTimeout(fd, sendTimeoutMs);
  return rc != 0 ? rc : timeoutRc;
}

bool RecvAll(Handle fd, void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    // TCP may deliver less than was asked, so each call continues at the offset reached: for n =
    // 10, a first read of 4 leaves 6 to fetch at out + 4.
    const ssize_t rc = ::recv(Fd(fd), out + got, n - got, 0);
    if (rc > 0) {
      got += static_cast<size_t>(rc);
    } else if (rc < 0 && errno == EINTR) {
      continue;
    } else {
      // A return of 0 (the peer's orderly close) also lands here and sets no errno. Bytes already
      // received stay in buf, but their number is not reported.
      return false;
    }
  }
  return true;
}

bool SendAll(Handle fd, const void* data, size_t n) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < n) {
    // A partial send advances the offset, and the rest follows from there. After a failure the
    // caller cannot learn how much went out, so it cannot resume the message.
    const ssize_t rc = ::send(Fd(fd), in + sent, n - sent, MSG_NOSIGNAL);
    if (rc > 0) {
      sent += static_cast<size_t>(rc);
    } else if (rc < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN here is the send time-out of the socket (control sockets are blocking).
      return false;
    }
  }
  return true;
}

long SendTo(Handle fd, const void* data, size_t n, uint32_t ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ip;
  address.sin_port = htons(port);
  // Repeats only after an interruption; a datagram goes whole or not at all, so there is no
  // remainder to track.
  for (;;) {
    const ssize_t rc =
        ::sendto(Fd(fd), data, n, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc >= 0) {
      return static_cast<long>(rc);
    }
    if (errno == EINTR) {
      continue;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
  }
}

bool WaitReadable(Handle fd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline on the monotonic clock keeps repeated signals from extending the wait and
  // ignores changes to the wall clock.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  pollfd entry{};
  // poll ignores a negative descriptor, so -1 waits out the time-out like an idle socket.
  entry.fd = fd < 0 ? -1 : Fd(fd);
  entry.events = POLLIN;
  int remaining = timeoutMs < 0 ? 0 : timeoutMs;
  for (;;) {
    entry.revents = 0;
    const int rc = ::poll(&entry, 1, remaining);
    // poll reports hang-up and error even though only POLLIN was requested, so revents is not
    // examined.
    if (rc > 0) {
      return true;
    }
    if (rc == 0 || errno != EINTR) {
      return false;
    }
    // The cast drops fractions: a 100 ms wait interrupted after 30.4 ms resumes with 69, and less
    // than one millisecond left counts as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    remaining = static_cast<int>(left);
  }
}

std::string IPv4ToString(uint32_t ip) {
  in_addr address{};
  address.s_addr = ip;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

uint32_t LocalIPv4(Handle fd) {
  // Generic storage has room for an address of another family, so the family can be checked before
  // the cast to IPv4.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(Fd(fd), reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      storage.ss_family != AF_INET) {
    return 0;
  }
  return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr;
}

std::string LastErrorMessage() {
  const int err = errno;
  // strerror may share one buffer between threads; strerror_r does not.
  char text[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU variant may return a pointer to a fixed string and leave text untouched, so its return
  // value is used; the other variant fills text.
  return ::strerror_r(err, text, sizeof text);
#else
  (void)::strerror_r(err, text, sizeof text);
  return text;
#endif
}

int LastErrorCode() { return errno; }

bool SelfTestNoSigPipe(std::string& out) { return Platform::SelfTestNoSigPipe(out); }

}  // namespace GWSocket
