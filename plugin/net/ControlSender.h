// The send side of the control connections: the single place where control bytes are written, the
// control-send mutex that keeps each message whole on the wire, and the promoted phone's socket and
// peer-known flag that gate the senders which do not name a connection.
//
// Threads: any thread may send (hub threads, host threads inside instances, the heartbeat and
// transmit-state threads, reader threads). Lock order: the control-send mutex is innermost; it may
// be taken while the control server's session mutex is held, never the other way round. The active
// socket and the peer-known flag are atomics: the server writes them under its session mutex,
// senders read them without a lock.
//
// A failed send shuts the connection down (both directions, without closing it). A blocked write
// that times out has usually written part of a message already, and a phone that reads on would
// take the rest of some later message for its payload; the shutdown also wakes the connection's
// reader, which owns the socket, closes it and clears the peer. Control sockets carry a send
// time-out (GWSocket::ConfigureTcpClient), so a phone that stops reading holds the mutex for a few
// seconds once instead of stalling every sender for good.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/GWSocket.h"

namespace Glasswing {

class ControlSender {
 public:
  ControlSender() = default;
  ControlSender(const ControlSender&) = delete;
  ControlSender& operator=(const ControlSender&) = delete;

  // Writes the opcode byte, then (when data is non-null and len above 0) the payload, with no other
  // message between them. False when fd is -1 or a write failed; a failed write shuts fd down.
  bool SendControlOnFd(GWSocket::Handle fd, uint8_t opcode, const uint8_t* data, size_t len);

  // For senders that do not hold a connection: goes to the promoted phone when one is known, or
  // when the opcode may precede pairing (IsPreAuthControlOpcode); otherwise nothing is sent.
  bool SendControl(uint8_t opcode, const uint8_t* data, size_t len);

  // The promoted phone's socket (-1 = none). Written by the control server under its session mutex.
  GWSocket::Handle ActiveSocket() const { return activeSocket_.load(); }
  // Makes fd the active socket; returns the previous one.
  GWSocket::Handle ExchangeActiveSocket(GWSocket::Handle fd) { return activeSocket_.exchange(fd); }
  // Clears the active socket only while it is still fd; true when it was.
  bool ClearActiveSocketIf(GWSocket::Handle fd) {
    GWSocket::Handle expected = fd;
    return activeSocket_.compare_exchange_strong(expected, GWSocket::kInvalid);
  }

  // A phone has been promoted and has not gone.
  bool PeerKnown() const { return peerKnown_.load(); }
  void SetPeerKnown(bool known) { peerKnown_.store(known); }

 private:
  std::mutex sendMutex_;  // the control-send mutex, shared by every connection
  std::atomic<GWSocket::Handle> activeSocket_{GWSocket::kInvalid};
  std::atomic<bool> peerKnown_{false};
};

}  // namespace Glasswing
