// Pieces shared by the pairing and control-server tests: a phone's end of a control connection that
// frames what the plug-in sends (by the table in ControlWire.h, written from the wire description),
// the pairing dialog that hands its code to the test (DialogBoard.h), a descriptor count and a
// bounded wait.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlWire.h"
#include "net/tests/DialogBoard.h"

namespace Glasswing::Testing {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Polls pred every 2 ms until it holds or the time is up; the result of the last look.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Open descriptors of this process.
inline int OpenDescriptorCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n - 1;  // the directory stream's own descriptor
}

// [0x30][n][id][n][name][n][proof]
inline Bytes ClientHello(const std::string& id, const std::string& name,
                         const std::string& proof = {}) {
  Bytes out{0x30};
  for (const std::string* field : {&id, &name, &proof}) {
    out.push_back(static_cast<uint8_t>(field->size()));
    out.insert(out.end(), field->begin(), field->end());
  }
  return out;
}

inline Bytes PairingCode(const std::string& digits) {
  Bytes out{0x32};
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

struct Message {
  uint8_t opcode = 0;
  Bytes payload;  // counted payloads include their length byte
};

// The phone's end of one control connection. Not thread-safe; one owner.
class PhoneEnd {
 public:
  enum class End { Open, Eof, Timeout, Unknown };

  PhoneEnd() = default;
  explicit PhoneEnd(int fd) : fd_(fd) {}
  ~PhoneEnd() { Close(); }
  PhoneEnd(const PhoneEnd&) = delete;
  PhoneEnd& operator=(const PhoneEnd&) = delete;

  // Connects to 127.0.0.1:port, retrying while nothing listens yet; from the loopback address
  // `from` (host order; 0: the system's choice) when given.
  bool Connect(uint16_t port, std::chrono::milliseconds timeout = 5s, uint32_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(from);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if ((from == 0 || bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0) &&
          connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
        return true;
      }
      close(fd);
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message (heartbeats skipped unless asked); nullopt at end of stream, on time-out or
  // at an opcode the plug-in never sends (see LastEnd()).
  std::optional<Message> Next(std::chrono::milliseconds timeout = 5s, bool withHeartbeats = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Message m;
      if (!Read(&m.opcode, 1, deadline)) return std::nullopt;
      const auto& table = TestWire::PlugInMessages();
      const auto rule = table.find(m.opcode);
      if (rule == table.end()) {
        end_ = End::Unknown;
        return std::nullopt;
      }
      switch (rule->second.kind) {
        case TestWire::Kind::None:
          break;
        case TestWire::Kind::Fixed:
          m.payload.resize(rule->second.size);
          if (!Read(m.payload.data(), m.payload.size(), deadline)) return std::nullopt;
          break;
        case TestWire::Kind::Counted: {
          uint8_t n = 0;
          if (!Read(&n, 1, deadline)) return std::nullopt;
          m.payload.resize(1 + n);
          m.payload[0] = n;
          if (!Read(m.payload.data() + 1, n, deadline)) return std::nullopt;
          break;
        }
        case TestWire::Kind::Snapshot:
          return std::nullopt;
      }
      if (m.opcode == 0x09) ++heartbeats_;
      if (m.opcode == 0x09 && !withHeartbeats) continue;
      return m;
    }
  }

  // Reads and drops messages until the plug-in ends the stream; false on time-out.
  bool WaitEof(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Next(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()),
                true)) {
    }
    return end_ == End::Eof;
  }

  // True when nothing but heartbeats arrives for `quiet` and the stream stays open.
  bool QuietFor(std::chrono::milliseconds quiet) {
    const bool got = Next(quiet).has_value();
    return !got && end_ == End::Timeout;
  }

  End LastEnd() const { return end_; }
  int Heartbeats() const { return heartbeats_; }

 private:
  bool Read(uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        end_ = End::Timeout;
        return false;
      }
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t r = recv(fd_, out + got, n - got, 0);
      if (r <= 0) {
        end_ = End::Eof;
        return false;
      }
      got += static_cast<size_t>(r);
    }
    end_ = End::Open;
    return true;
  }

  int fd_ = -1;
  End end_ = End::Open;
  int heartbeats_ = 0;
};

}  // namespace Glasswing::Testing
