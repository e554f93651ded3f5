/*
 * Gives a test the computer's end of a TCP connection on loopback. FakeComputer owns the listening
 * socket; Accept waits for a connection and hands its descriptor to a FakeLink, which closes it
 * when destroyed. The test then sends and reads raw bytes through the link, and a failure or
 * timeout comes back as false, nullopt or a null pointer.
 */
#include "FakeComputer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Glasswing::Phone::Testing {

FakeLink::~FakeLink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FakeLink::Send(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE would
    // end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Bytes> FakeLink::Read(size_t n, std::chrono::milliseconds timeout) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    // Recomputed each round, so bytes trickling in cannot stretch the total wait beyond the
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    uint8_t buf[512];
    // Capped at what is still wanted, so bytes of a following message stay in the socket for the
    // next Read.
    const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return std::nullopt;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

std::optional<ReceivedHello> FakeLink::ReadClientHello(std::chrono::milliseconds timeout) {
  ReceivedHello h;
  auto op = Read(1, timeout);
  if (!op || (*op)[0] != 0x30) return std::nullopt;
  h.raw = *op;
  std::string* fields[3] = {&h.id, &h.name, &h.proof};
  // Each Read gets the full timeout, so the seven reads together may take up to seven times as
  // long. A zero length gives an empty field without waiting.
  for (std::string* field : fields) {
    auto len = Read(1, timeout);
    if (!len) return std::nullopt;
    h.raw.push_back((*len)[0]);
    auto body = Read((*len)[0], timeout);
    if (!body) return std::nullopt;
    h.raw.insert(h.raw.end(), body->begin(), body->end());
    field->assign(body->begin(), body->end());
  }
  return h;
}

bool FakeLink::WaitEof(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  uint8_t b;
  // End of stream also makes poll report the socket readable; recv tells it from data, and
  // consumes the byte if there was one.
  return ::recv(fd_, &b, 1, 0) == 0;
}

void FakeLink::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

uint32_t FakeLink::PeerAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  return sa.sin_addr.s_addr;
}

FakeComputer::FakeComputer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listener_, 16);
  socklen_t len = sizeof sa;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
  // Binding with port 0 let the system choose; getsockname has since written the real port into
  // sa.
  port_ = ntohs(sa.sin_port);
}

FakeComputer::~FakeComputer() {
  if (listener_ >= 0) ::close(listener_);
}

std::unique_ptr<FakeLink> FakeComputer::Accept(std::chrono::milliseconds timeout) {
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return nullptr;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FakeLink>(fd);
}

Bytes FakeHmac(const std::string& key, const Bytes& message) {
  Bytes out(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
       out.data(), &len);
  return out;
}

}  // namespace Glasswing::Phone::Testing
