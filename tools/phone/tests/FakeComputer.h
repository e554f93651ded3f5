// A stand-in for the computer's side of the control connection, written for the tests straight
// from the wire description (not from the phone's code): a loopback listener on an ephemeral port
// whose connections a test drives byte by byte from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Glasswing::Phone::Testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct ReceivedHello {
  Bytes raw;  // every byte of the message, opcode included
  std::string id;
  std::string name;
  std::string proof;
};

// The computer's end of one accepted connection.
class FakeLink {
 public:
  explicit FakeLink(int fd) : fd_(fd) {}
  ~FakeLink();
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;

  bool Send(const Bytes& bytes);
  // Exactly n bytes, or nullopt when the phone closes or the time runs out first.
  std::optional<Bytes> Read(size_t n, std::chrono::milliseconds timeout = 5s);
  // [0x30][n][id][n][name][n][proof], read field by field.
  std::optional<ReceivedHello> ReadClientHello(std::chrono::milliseconds timeout = 5s);
  // True when the phone has closed its sending side (read returns 0) within the timeout, with no
  // byte arriving first.
  bool WaitEof(std::chrono::milliseconds timeout = 5s);
  void ShutdownWrite();
  // The phone's address as this side sees it, network order.
  uint32_t PeerAddress() const;

 private:
  int fd_;
};

class FakeComputer {
 public:
  FakeComputer();  // listens on 127.0.0.1, port chosen by the system
  ~FakeComputer();
  uint16_t Port() const { return port_; }
  std::unique_ptr<FakeLink> Accept(std::chrono::milliseconds timeout = 5s);

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

// HMAC-SHA-256 by OpenSSL's one-shot call, for the fake to check proofs and build answers.
Bytes FakeHmac(const std::string& key, const Bytes& message);

}  // namespace Glasswing::Phone::Testing
