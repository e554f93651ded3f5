// NetworkTransport: the UDP media sender.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "net/NetworkLog.h"
#include "net/NetworkTransport.h"

namespace Glasswing {

// The new socket is made before the lock is taken, so a failure leaves the current socket in use.
// The exclusive lock then waits for sends in progress to finish before the handles are swapped and
// the old one is closed.
bool NetworkTransport::OpenUdpSocket() {
  const GWSocket::Handle fd = GWSocket::CreateUdpSocket();
  if (fd == GWSocket::kInvalid) {
    const std::string error = GWSocket::LastErrorMessage();
    GW_LOG_ERROR(NetworkLog(), "UDP socket() failed: %{public}s", error.c_str());
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> lock(udpMutex_);
    GWSocket::Close(std::exchange(udpSocket_, fd));
  }
  GW_LOG_INFO(NetworkLog(), "UDP sender socket fd=%lld", static_cast<long long>(fd));
  return true;
}

bool NetworkTransport::SendVideoPacket(const uint8_t* data, size_t len) {
  return SendUdp(data, len, kVideoPort);
}

bool NetworkTransport::SendAudioPacket(const uint8_t* data, size_t len) {
  return SendUdp(data, len, kAudioPort);
}

// Returns false without touching the failure streaks when there is no peer or no socket; only an
// attempted send counts. Both ports share the same streaks, so one audio packet that goes out also
// ends a run of video failures.
bool NetworkTransport::SendUdp(const uint8_t* data, size_t len, uint16_t port) {
  if (!sender_.PeerKnown()) return false;
  long sent = -1;
  int error = 0;
  {
    // Held while the number is used, so that Stop cannot close it (and the system hand the number
    // to another socket) between the load and the send.
    std::shared_lock<std::shared_mutex> lock(udpMutex_);
    if (udpSocket_ == GWSocket::kInvalid) return false;
    uint32_t ip = 0;
    {
      // Taken inside udpMutex_ and released before the send, so a slow send does not block readers
      // of the address.
      std::lock_guard<std::mutex> addressLock(peerAddressMutex_);
      ip = peerAddress_;
    }
    sent = options_.sendTo ? options_.sendTo(udpSocket_, data, len, ip, port)
                           : GWSocket::SendTo(udpSocket_, data, len, ip, port);
    // Read right after the send, before logging or unlocking can overwrite the thread's error
    // code.
    if (sent < 0) error = GWSocket::LastErrorCode();
  }
  if (sent >= 0) {
    udpFailureStreak.store(0);
    hostUnreachableStreak.store(0);
    return true;
  }

  int streak = 0;
  if (sent == -2) {
    GW_LOG_DEBUG(NetworkLog(), "UDP drop — kernel buffer full");
    streak = udpFailureStreak.fetch_add(1) + 1;
  } else {
    if (error == EHOSTUNREACH) {
      int unreachable = hostUnreachableStreak.load();
      // The count stops at the limit, so the message below appears once per streak. With a limit
      // of 3, the send that moves the count from 2 to 3 logs; the next one loads 3, skips the
      // exchange and finds 4 != 3. A successful send starts the count again.
      while (unreachable < kHostUnreachableLimit &&
             !hostUnreachableStreak.compare_exchange_weak(unreachable, unreachable + 1)) {
      }
      if (unreachable + 1 == kHostUnreachableLimit) {
        GW_LOG_ERROR(NetworkLog(),
                     "UDP: %d sends in a row failed EHOSTUNREACH — Local Network access looks "
                     "refused for this app",
                     kHostUnreachableLimit);
      }
    }
    GW_LOG_ERROR(NetworkLog(), "sendto port=%u failed: %{public}s", static_cast<unsigned>(port),
                 std::strerror(error));
    streak = udpFailureStreak.fetch_add(1) + 1;
  }
  // Tested for equality, so a long streak asks for one IDR, not one per packet. The socket lock is
  // already released when the callback runs.
  if (streak == kFailureStreakForIdr && onRequestIdr) {
    GW_LOG_INFO(NetworkLog(), "UDP: %d consecutive send failures — requesting IDR",
                kFailureStreakForIdr);
    onRequestIdr();
  }
  return false;
}

std::string NetworkTransport::GetPeerIPString() const {
  if (!sender_.PeerKnown()) return {};
  std::lock_guard<std::mutex> lock(peerAddressMutex_);
  return peerAddress_ != 0 ? GWSocket::IPv4ToString(peerAddress_) : std::string();
}

}  // namespace Glasswing
