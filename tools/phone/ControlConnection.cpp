/*
 * Opens a TCP socket, gives its receiving side to one reader thread and lets other threads wait
 * for what that thread collects. ReadLoop passes the received bytes through a ControlFramer, shows
 * each message to the observer, then stores it in queue_ and history_ under mutex_ and wakes the
 * waiters on changed_. When reading ends, Finish records the reason, which releases the waiters
 * too. An ended connection still holds its descriptor and thread, so Close has to run before
 * Connect can succeed again.
 */
#include "phone/ControlConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "phone/ControlFramer.h"
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {
namespace {

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// -1 with `error` set to the reason when no connection was made.
int ConnectWithTimeout(const sockaddr_in& sa, std::chrono::milliseconds timeout, int& error) {
  // Non-blocking only for the connect, so that poll can bound the wait; a blocking connect would
  // follow the system's own timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      // Saved before close, which may overwrite errno.
      error = errno;
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A socket also becomes writable when its connect fails, so readiness alone proves nothing;
    // SO_ERROR holds the real outcome.
    if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      // A refused connect gives ready = 1 and err = ECONNREFUSED, which is passed on. EIO is left
      // for the case where getsockopt itself failed and err stayed 0.
      error = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : err != 0 ? err : EIO;
      ::close(fd);
      return -1;
    }
  }
  // Back to blocking mode, which ReadLoop relies on: it treats any recv error except EINTR as the
  // end, so an EAGAIN would close an idle connection.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Without TCP_NODELAY a small message could be held back until earlier data is acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

const char* CloseReasonName(CloseReason reason) {
  switch (reason) {
    case CloseReason::Open:
      return "open";
    case CloseReason::PeerClosed:
      return "closed by the computer";
    case CloseReason::Truncated:
      return "closed inside a message";
    case CloseReason::UnknownOpcode:
      return "unknown opcode";
    case CloseReason::ReadError:
      return "read error";
    case CloseReason::LocalClose:
      return "closed by the phone";
  }
  return "?";
}

// Destroying a joinable std::thread terminates the program, so the reader has to be joined here.
ControlConnection::~ControlConnection() { Close(); }

bool ControlConnection::Connect(const std::string& host, uint16_t port,
                                std::chrono::milliseconds timeout) {
  // Still true after the computer has closed, until Close joins the reader and resets fd_. This
  // refusal leaves connectError_ as it was.
  if (fd_.load() >= 0 || reader_.joinable()) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    connectError_ = EINVAL;
    return false;
  }
  const int fd = ConnectWithTimeout(sa, timeout, connectError_);
  if (fd < 0) return false;
  connectError_ = 0;

  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  // s_addr is already in network order, so the bytes are copied without ntohl.
  std::memcpy(peer_.data(), &peer.sin_addr.s_addr, 4);
  sockaddr_in local{};
  len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  localPort_ = ntohs(local.sin_port);

  {
    // Reset before the reader starts; done later, it could wipe out messages or a close reason the
    // new thread had already recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    history_.clear();
    heartbeats_ = 0;
    reason_ = CloseReason::Open;
    closeRequested_ = false;
  }
  // Stored before the thread starts, because ReadLoop loads its descriptor from here once.
  fd_.store(fd);
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

bool ControlConnection::Send(const std::vector<uint8_t>& bytes) {
  // Held across the whole loop: one message may take several send calls, and another sender's
  // bytes between them would break the framing.
  std::lock_guard<std::mutex> lock(sendMutex_);
  const int fd = fd_.load();
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ControlConnection::Finish(CloseReason reason, uint8_t opcode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Close shuts the socket down, recv reports an ordinary end of stream, which would look
  // like PeerClosed or Truncated; closeRequested_ tells the two apart.
  reason_ = closeRequested_ ? CloseReason::LocalClose : reason;
  unknownOpcode_ = opcode;
  closedAt_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

void ControlConnection::ReadLoop() {
  const int fd = fd_.load();
  ControlFramer framer;
  std::vector<ControlMessage> messages;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Finish(n < 0 ? CloseReason::ReadError
                   : (framer.InsideMessage() ? CloseReason::Truncated : CloseReason::PeerClosed),
             0);
      return;
    }
    messages.clear();
    const bool ok = framer.Feed(buffer, static_cast<size_t>(n), messages);
    // Taken once per recv, so messages completed by the same read share a time.
    const int64_t now = SteadyMicros();
    // Also runs when Feed failed: messages ahead of the unknown opcode are queued before Finish
    // sets the reason.
    for (auto& m : messages) {
      m.receivedMicros = now;
      // The observer runs first, so it has seen every message a waiter can take.
      if (observer_) observer_(m);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (m.opcode == FromComputer::kHeartbeat) ++heartbeats_;
        history_.push_back(m);
        if (history_.size() > kMaxKept) history_.pop_front();
        queue_.push_back(m);
        if (queue_.size() > kMaxKept) queue_.pop_front();
      }
      changed_.notify_all();
    }
    if (!ok) {
      // Nothing marks where the next message begins: stop reading and end the connection.
      ::shutdown(fd, SHUT_RDWR);
      Finish(CloseReason::UnknownOpcode, framer.FailedOpcode());
      return;
    }
  }
}

std::optional<ControlMessage> ControlConnection::Next(std::chrono::milliseconds timeout,
                                                      bool includeHeartbeats) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (!queue_.empty()) {
      ControlMessage m = std::move(queue_.front());
      queue_.pop_front();
      // A heartbeat that isn't wanted is dropped for good here, so a later call with
      // includeHeartbeats won't see it.
      if (includeHeartbeats || m.opcode != FromComputer::kHeartbeat) return m;
    }
    // Checked only once the queue is empty, so messages received before the end can still be
    // taken.
    if (reason_ != CloseReason::Open) return std::nullopt;
    // If something arrived right at the deadline, the loop runs once more to take it. Should it be
    // only a heartbeat, the next wait times out at once.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty())
      return std::nullopt;
  }
}

std::optional<ControlMessage> ControlConnection::WaitFor(uint8_t opcode,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->opcode == opcode) {
        ControlMessage m = std::move(*it);
        queue_.erase(it);
        return m;
      }
    }
    if (reason_ != CloseReason::Open) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // wait_until releases the mutex, so the message may have been queued just as the time ran
      // out; look once more before giving up.
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->opcode == opcode) {
          ControlMessage m = std::move(*it);
          queue_.erase(it);
          return m;
        }
      }
      return std::nullopt;
    }
  }
}

size_t ControlConnection::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& m : queue_) n += m.opcode != FromComputer::kHeartbeat;
  return n;
}

std::vector<ControlMessage> ControlConnection::History() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {history_.begin(), history_.end()};
}

uint64_t ControlConnection::HeartbeatCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heartbeats_;
}

bool ControlConnection::WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The end of the connection also stops the wait, so the count is tested again afterwards: 2
  // heartbeats of 3 and then a close gives false.
  return changed_.wait_for(lock, timeout, [&] {
    return heartbeats_ >= count || reason_ != CloseReason::Open;
  }) && heartbeats_ >= count;
}

bool ControlConnection::WaitClosed(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return reason_ != CloseReason::Open; });
}

CloseReason ControlConnection::Reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

std::chrono::steady_clock::time_point ControlConnection::ClosedAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closedAt_;
}

uint8_t ControlConnection::UnknownOpcode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unknownOpcode_;
}

void ControlConnection::ShutdownWrite() {
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void ControlConnection::Close() {
  const int fd = fd_.load();
  if (fd < 0 && !reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reason the reader has already recorded is kept; LocalClose is meant only for a connection
    // that was still open.
    if (reason_ == CloseReason::Open) closeRequested_ = true;
  }
  // Wakes a reader blocked in recv and a sender blocked in send. Without it, the join or the lock
  // below could wait forever.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  {
    // Senders hold the send mutex while they use the descriptor; take it so none is mid-write.
    std::lock_guard<std::mutex> lock(sendMutex_);
    fd_.store(-1);
  }
  // Closed last, when neither reader nor sender can use it; the system may give the same number to
  // a new descriptor at once.
  if (fd >= 0) ::close(fd);
}

}  // namespace Glasswing::Phone
