// What the tests expect of the control protocol, written out from the wire description on its own
// (no table or code of the protocol itself is used here), and a connected loopback pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "foundation/GWSocket.h"

namespace Glasswing::TestWire {

enum class Kind { None, Fixed, Counted, Snapshot };

struct Expect {
  Kind kind;
  size_t size;             // Fixed: payload bytes
  std::string firstName;   // the "truncated" name for the fixed payload / length byte / head
  std::string secondName;  // ... for the counted bytes / snapshot tail
};

// Phone -> plug-in, as the control reader takes them after promotion.
inline const std::map<int, Expect>& SessionMessages() {
  static const std::map<int, Expect> table = [] {
    std::map<int, Expect> t = {
        {0x01, {Kind::None, 0, "", ""}},
        {0x02, {Kind::Fixed, 4, "SetBitrate", ""}},
        {0x03, {Kind::Fixed, 24, "ReceiverReport", ""}},
        {0x04, {Kind::Fixed, 1, "SetGopMode", ""}},
        {0x05, {Kind::Fixed, 1, "SetCodec", ""}},
        {0x07, {Kind::Fixed, 2, "SetMaxResolution", ""}},
        {0x08, {Kind::Fixed, 2, "SetEncoderMode", ""}},
        {0x0A, {Kind::Fixed, 4, "0x0A (retired)", ""}},
        {0x0B, {Kind::Fixed, 4, "SetHardFrameCap", ""}},
        {0x0C, {Kind::Fixed, 1, "0x0C (retired)", ""}},
        {0x0E, {Kind::Fixed, 32, "ReceiverReportV2", ""}},
        {0x10, {Kind::Fixed, 1, "0x10 (retired)", ""}},
        {0x11, {Kind::Fixed, 1, "SetMode", ""}},
        {0x12, {Kind::Fixed, 2, "SetMaxLatency", ""}},
        {0x13, {Kind::Counted, 0, "SetEncoderEngine len", "SetEncoderEngine body"}},
        {0x14, {Kind::Fixed, 10, "AppTelemetry", ""}},
        {0x15, {Kind::Fixed, 1, "SetTransitionMode", ""}},
        {0x18, {Kind::Snapshot, 0, "AppSettingsSnapshot head", "AppSettingsSnapshot tail"}},
        {0x19, {Kind::Fixed, 1, "SetFullQualityWhenPaused", ""}},
        {0x40, {Kind::Counted, 0, "TestMarker len", "TestMarker body"}},
        {0x42, {Kind::Counted, 0, "Latency len", "Latency body"}},
        {0x46, {Kind::None, 0, "", ""}},
    };
    for (int op = 0x20; op <= 0x29; ++op) t[op] = {Kind::None, 0, "", ""};
    return t;
  }();
  return table;
}

// Plug-in -> phone.
inline const std::map<int, Expect>& PlugInMessages() {
  static const std::map<int, Expect> table = {
      {0x06, {Kind::Fixed, 10, "", ""}},  {0x09, {Kind::None, 0, "", ""}},
      {0x0F, {Kind::Fixed, 1, "", ""}},   {0x16, {Kind::Fixed, 8, "", ""}},
      {0x1A, {Kind::Fixed, 1, "", ""}},   {0x31, {Kind::None, 0, "", ""}},
      {0x33, {Kind::Counted, 0, "", ""}}, {0x34, {Kind::None, 0, "", ""}},
      {0x35, {Kind::Fixed, 1, "", ""}},   {0x36, {Kind::Fixed, 2, "", ""}},
      {0x37, {Kind::Counted, 0, "", ""}}, {0x38, {Kind::Counted, 0, "", ""}},
      {0x39, {Kind::Fixed, 1, "", ""}},   {0x3A, {Kind::Counted, 0, "", ""}},
      {0x40, {Kind::Counted, 0, "", ""}}, {0x42, {Kind::Counted, 0, "", ""}},
      {0x44, {Kind::Fixed, 10, "", ""}},  {0x45, {Kind::Fixed, 10, "", ""}},
      {0x47, {Kind::Fixed, 2, "", ""}},
  };
  return table;
}

// A connected TCP pair on 127.0.0.1 (ephemeral port); both ends closed on destruction.
struct LoopbackConnection {
  GWSocket::Handle plugIn =
      GWSocket::kInvalid;  // the accepted side, as the control server holds it
  GWSocket::Handle phone = GWSocket::kInvalid;

  LoopbackConnection() {
    const GWSocket::Handle listener = GWSocket::CreateTcpListener(0);
    if (listener < 0) return;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      phone = fd;
      plugIn = GWSocket::Accept(listener, nullptr, nullptr);
    } else if (fd >= 0) {
      close(fd);
    }
    GWSocket::Close(listener);
  }
  ~LoopbackConnection() {
    GWSocket::Close(plugIn);
    GWSocket::Close(phone);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  bool Ok() const { return plugIn >= 0 && phone >= 0; }
};

}  // namespace Glasswing::TestWire
