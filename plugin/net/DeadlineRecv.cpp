#include "net/DeadlineRecv.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace Glasswing {

RecvStatus RecvAllBefore(GWSocket::Handle fd, void* buf, size_t n,
                         std::chrono::steady_clock::time_point deadline) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return RecvStatus::TimedOut;
    // Round up, so that a wait of a fraction of a millisecond does not become a busy loop.
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int waitMs = leftMs > 60000 ? 60000 : static_cast<int>(leftMs);
    if (!GWSocket::WaitReadable(fd, waitMs))
      continue;  // time-out or a failed wait: check the clock
    // Readable (data, end of stream, a shut-down read side or an error): never blocks here.
    const ssize_t r = ::recv(static_cast<int>(fd), out + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return RecvStatus::Closed;
  }
  return RecvStatus::Complete;
}

}  // namespace Glasswing
