// The phone's end of the TCP control connection: connects, runs one reader thread that frames
// every message the computer sends (ControlFramer) and queues it, and sends whole messages under
// a send mutex so that two senders never interleave.
//
// Threads: Connect, Close and the destructor on the owner's thread. Send, the waits and the
// accessors from any thread. The observer runs on the reader thread, without the queue mutex,
// before the message is queued.
// Only the reader thread ends its own read (EOF, error, unknown opcode); Close shuts the socket
// down, joins the reader and only then closes the descriptor.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "phone/ControlMessage.h"

namespace Glasswing::Phone {

enum class CloseReason {
  Open,           // still reading
  PeerClosed,     // the computer closed between messages
  Truncated,      // the computer closed inside a message
  UnknownOpcode,  // an opcode the computer never sends: no way to find the next message
  ReadError,
  LocalClose,  // Close was called
};
const char* CloseReasonName(CloseReason reason);

class ControlConnection {
 public:
  using Observer = std::function<void(const ControlMessage&)>;

  // History keeps at most this many messages (oldest go first); so does the queue.
  static constexpr size_t kMaxKept = 4096;

  ControlConnection() = default;
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Set before Connect. Called for every message, heartbeats included.
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // Connects to a dotted IPv4 address and port within `timeout` and starts the reader. False when
  // the connection cannot be made (or one is open already).
  bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

  // Writes all bytes as one message; false when the connection is not open or the write fails.
  bool Send(const std::vector<uint8_t>& bytes);

  // Takes the oldest queued message, skipping heartbeats unless asked; nullopt on timeout or when
  // the connection has ended and nothing is queued.
  std::optional<ControlMessage> Next(std::chrono::milliseconds timeout,
                                     bool includeHeartbeats = false);
  // Takes the oldest queued message with this opcode (others stay queued); nullopt on timeout or
  // when the connection ended without one.
  std::optional<ControlMessage> WaitFor(uint8_t opcode, std::chrono::milliseconds timeout);
  // Queued messages not yet taken, heartbeats excepted.
  size_t Queued() const;

  // Every message received, in order, heartbeats included (bounded by kMaxKept).
  std::vector<ControlMessage> History() const;
  uint64_t HeartbeatCount() const;
  // Waits for at least `count` heartbeats in all.
  bool WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const;

  // True once the reader has stopped (for any reason) within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout) const;
  CloseReason Reason() const;
  // Steady time at which the reader saw the end; zero while open.
  std::chrono::steady_clock::time_point ClosedAt() const;
  uint8_t UnknownOpcode() const;

  bool IsConnected() const { return fd_.load() >= 0 && Reason() == CloseReason::Open; }
  // The computer's IPv4 address on this connection, network order (what the hello proof binds).
  std::array<uint8_t, 4> PeerIPv4() const { return peer_; }
  // Our side's port, so a test can tell its connections apart.
  uint16_t LocalPort() const { return localPort_; }
  // The errno of the last Connect that failed (ECONNREFUSED when nothing listens, ETIMEDOUT,
  // EINVAL for an address that is no dotted IPv4 address); 0 once a connection was made.
  int ConnectError() const { return connectError_; }

  // Half-closes our sending side (the computer reads EOF).
  void ShutdownWrite();
  // Shuts the socket down, joins the reader, closes the descriptor. Idempotent.
  void Close();

 private:
  void ReadLoop();
  void Finish(CloseReason reason, uint8_t opcode);

  std::atomic<int> fd_{-1};
  std::array<uint8_t, 4> peer_{};
  uint16_t localPort_ = 0;
  int connectError_ = 0;
  std::thread reader_;
  Observer observer_;
  std::mutex sendMutex_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::deque<ControlMessage> queue_;
  std::deque<ControlMessage> history_;
  uint64_t heartbeats_ = 0;
  CloseReason reason_ = CloseReason::Open;
  std::chrono::steady_clock::time_point closedAt_{};
  uint8_t unknownOpcode_ = 0;
  bool closeRequested_ = false;
};

}  // namespace Glasswing::Phone
