/*
 * Makes a process findable under an identifier through a listening unix socket, and lets other
 * processes of the same user test for it or activate it. Register binds the name and hands the
 * socket, with an eventfd for stopping, to a SocketRegistration, whose thread serves one client
 * after another. IsRunning and Activate both start with Connect; Activate then exchanges one line
 * each way through SendAll and ReadLine. The open listening socket is what holds the name, so
 * closing it ends the registration.
 */
#include "runningapp/RunningApp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "oslog/OsLog.h"

namespace RunningApp {
namespace {

// How long either side waits for the other's line.
constexpr int kAnswerMs = 2000;
// ReadLine gives up after 32 bytes without a line feed, so a line may have 31 bytes before it;
// "activate" has 8.
constexpr size_t kMaxLine = 32;

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = OsLog::Create("com.glasswing.platform", "runningapp");
  return handle;
}

// The abstract socket address of an identifier; the name starts with a zero byte and is not
// zero-terminated, so its length is passed explicitly.
socklen_t AddressFor(const std::string& bundleId, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string name = "glasswing-app/" + std::to_string(getuid()) + "/" + bundleId;
  // Nothing here checks the room in sun_path, so callers must have passed ValidBundleId first. At
  // the limit, 1 zero byte + 14 for the prefix + 10 digits of uid + 1 slash + 80 = 106 of the 108
  // bytes Linux has.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // A failed lookup counts as a different user.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == getuid();
}

// Reads up to a line feed, within the deadline; the line without its line feed, or empty.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.size() < kMaxLine) {
    // The remaining time is worked out anew for each byte, so the deadline covers the whole line
    // and a peer that sends slowly cannot stretch it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c = 0;
    // Reading single bytes leaves whatever follows the line feed in the socket. A result of 0
    // means the peer closed, which gives an empty line.
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by default
    // end the process.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A connected socket to the registered process of this user, or -1.
int Connect(const std::string& bundleId) {
  if (!ValidBundleId(bundleId)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = AddressFor(bundleId, address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || !SameUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

class SocketRegistration final : public Registration {
 public:
  SocketRegistration(int listenFd, int wakeFd, std::function<void()> onActivate)
      : listenFd_(listenFd), wakeFd_(wakeFd), onActivate_(std::move(onActivate)) {
    // Started in the body, when the descriptors and the callback that Listen reads are already
    // set.
    thread_ = std::thread([this] { Listen(); });
  }
  ~SocketRegistration() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    // The eventfd write ends the endless poll. Closing must wait for the join, or the thread could
    // poll a descriptor number that has been reused.
    thread_.join();
    close(listenFd_);
    close(wakeFd_);
  }

 private:
  // Listener thread only.
  void Listen() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake descriptor is looked at first, so clients still queued at shutdown are not
      // served.
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (SameUser(client)) Serve(client);
      close(client);
    }
  }

  void Serve(int client) {
    // A bare connect (IsRunning) closes without a line; only "activate" is answered.
    if (ReadLine(client, kAnswerMs) != "activate") return;
    if (onActivate_) {
      try {
        onActivate_();
      } catch (const std::exception& e) {
        GW_LOG_ERROR(Log(), "activation callback failed: %{public}s", e.what());
      } catch (...) {
        GW_LOG_ERROR(Log(), "activation callback failed");
      }
    }
    // Reached after a callback that threw as well, so the answer means that the callback ran, not
    // that it succeeded.
    SendAll(client, "ok\n");
  }

  const int listenFd_;
  const int wakeFd_;
  const std::function<void()> onActivate_;
  std::thread thread_;
};

}  // namespace

bool ValidBundleId(const std::string& bundleId) {
  if (bundleId.empty() || bundleId.size() > 80) return false;
  for (const char c : bundleId) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::unique_ptr<Registration> Register(const std::string& bundleId,
                                       std::function<void()> onActivate) {
  if (!ValidBundleId(bundleId)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un address;
  const socklen_t length = AddressFor(bundleId, address);
  // bind fails with EADDRINUSE while another process holds the name.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close(fd);
    return nullptr;
  }
  // Allocation or thread start can throw, and a half-built object gets no destructor call, so the
  // descriptors are closed here.
  try {
    return std::make_unique<SocketRegistration>(fd, wake, std::move(onActivate));
  } catch (...) {
    close(fd);
    close(wake);
    return nullptr;
  }
}

bool IsRunning(const std::string& bundleId) {
  // The kernel completes a connect as soon as it is queued, so this can answer true while the
  // listener is busy in a callback.
  const int fd = Connect(bundleId);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool Activate(const std::string& bundleId) {
  const int fd = Connect(bundleId);
  if (fd < 0) return false;
  // The two seconds include the callback's own run time: a slower callback yields false here
  // although it still runs to its end.
  const bool ok = SendAll(fd, "activate\n") && ReadLine(fd, kAnswerMs) == "ok";
  close(fd);
  return ok;
}

}  // namespace RunningApp
