#include "net/ControlSender.h"

#include <string>

#include "net/ControlProtocol.h"
#include "net/NetworkLog.h"

namespace Glasswing {

namespace {

// Whatever failed, the connection is of no further use: a timed-out or broken write may have left
// part of a message on the wire. Shut it down so that its reader wakes, closes it and clears the
// peer.
void ShutDownAfterFailedSend(GWSocket::Handle fd) {
  GW_LOG_ERROR(NetworkLog(), "SendControl fd=%lld: send failed — shutting the connection down",
               static_cast<long long>(fd));
  GWSocket::ShutdownBoth(fd);
}

}  // namespace

bool ControlSender::SendControlOnFd(GWSocket::Handle fd, uint8_t opcode, const uint8_t* data,
                                    size_t len) {
  const unsigned op = opcode;
  if (fd < 0) {
    GW_LOG_DEBUG(NetworkLog(), "SendControl opcode=0x%02x: SKIP — fd invalid", op);
    return false;
  }
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!GWSocket::SendAll(fd, &opcode, 1)) {
    const std::string error = GWSocket::LastErrorMessage();
    GW_LOG_ERROR(NetworkLog(), "SendControl opcode=0x%02x fd=%lld header send failed: %{public}s",
                 op, static_cast<long long>(fd), error.c_str());
    ShutDownAfterFailedSend(fd);
    return false;
  }
  if (data != nullptr && len > 0 && !GWSocket::SendAll(fd, data, len)) {
    const std::string error = GWSocket::LastErrorMessage();
    GW_LOG_ERROR(NetworkLog(), "SendControl opcode=0x%02x payload send failed: %{public}s", op,
                 error.c_str());
    ShutDownAfterFailedSend(fd);
    return false;
  }
  return true;
}

bool ControlSender::SendControl(uint8_t opcode, const uint8_t* data, size_t len) {
  if (!PeerKnown() && !IsPreAuthControlOpcode(opcode)) {
    GW_LOG_DEBUG(NetworkLog(), "SendControl opcode=0x%02x: SKIP — peer not known",
                 static_cast<unsigned>(opcode));
    return false;
  }
  return SendControlOnFd(ActiveSocket(), opcode, data, len);
}

}  // namespace Glasswing
