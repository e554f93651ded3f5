// The payloads the transport hub reads and builds itself: the latency sub-protocol (0x42), the
// screen-sync probe carried in a test marker (0x40) and the update reply (0x47).
//
// Counted payloads arrive as the control reader hands them on: `data` points at the length byte
// and `len` is what arrived after the opcode. Every reader here uses m = min(len - 1, length
// byte) bytes after the length byte, so a length byte larger than what arrived never reads past
// the payload.
//
//   0x42 ping (phone)         [9 or more][1][8 cookie bytes]...
//   0x42 pong (hub)           [25][2][8 cookie bytes][u64 received us][u64 sent us]   26 bytes
//   0x42 measurement (phone)  [11 or more][3][u16 short edge][u16 fps x 100][u16 ms]
//                             [u16 samples][u16 spread]...
//   0x40 screen-sync (both)   [n][ASCII text, no terminator]
//   0x47 update reply (hub)   [1][action: 1 update panel shown, 2 setup window opened]
//
// Integers little-endian; latency times in microseconds since the PtsClock epoch, screen-sync
// times in microseconds of the steady clock. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Glasswing {
namespace HubPayloads {

inline constexpr uint8_t kLatencyPing = 1;
inline constexpr uint8_t kLatencyPong = 2;
inline constexpr uint8_t kLatencyMeasurement = 3;
inline constexpr size_t kCookieSize = 8;
inline constexpr size_t kPongSize = 26;
// Bytes after the length byte that each phone message needs: the kind and its body.
inline constexpr size_t kPingCounted = 1 + kCookieSize;
inline constexpr size_t kMeasurementCounted = 1 + 5 * 2;

inline constexpr uint8_t kUpdateReplyVersion = 1;
inline constexpr uint8_t kUpdatePanelShown = 1;
inline constexpr uint8_t kSetupWindowOpened = 2;

// The longest screen-sync reply text.
inline constexpr size_t kScreenSyncReplyMax = 199;

// m: the counted bytes that really arrived after the length byte; 0 without a length byte.
size_t CountedBytes(const uint8_t* data, size_t len);

using Pong = std::array<uint8_t, kPongSize>;
Pong BuildLatencyPong(const uint8_t* cookie, uint64_t receivedUs, uint64_t sentUs);

struct LatencyMeasurement {
  uint16_t shortEdge = 0;
  uint16_t fpsX100 = 0;
  uint16_t ms = 0;
  uint16_t samples = 0;
  uint16_t spread = 0;
};
// Kind 3 with m >= 11; nullopt otherwise.
std::optional<LatencyMeasurement> ReadLatencyMeasurement(const uint8_t* data, size_t len);

// The log's words for a RecordMeasurement verdict.
const char* MeasurementVerdictText(int verdict);

struct ScreenSyncProbe {
  uint32_t n = 0;
  uint64_t p1 = 0;
};
// The m text bytes, read up to the first NUL, must begin with "screen-sync n=<u32> p1=<u64>" (as
// scanf reads that pattern: each blank in it matches any run of white space, including none, and
// white space may stand before each number); anything may follow. A number is decimal digits
// without a sign; one out of its range does not match.
std::optional<ScreenSyncProbe> ParseScreenSync(const uint8_t* data, size_t len);

// "screen-sync n=%u p1=%llu h2=%llu h3=%llu", cut to kScreenSyncReplyMax characters, behind its
// length byte.
std::string BuildScreenSyncReply(const ScreenSyncProbe& probe, uint64_t h2, uint64_t h3);

std::array<uint8_t, 2> BuildUpdateReply(uint8_t action);

}  // namespace HubPayloads
}  // namespace Glasswing
