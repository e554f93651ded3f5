/*
 * Parses and builds the hub's small messages, whose first byte counts the bytes after it. The
 * readers go through CountedBytes first, so a count larger than what arrived cannot lead them past
 * the data. Screen-sync text is then parsed by small helpers that move one shared pointer forward
 * along a terminated string. The builders write the count byte themselves.
 */
#include "transmit/HubPayloads.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "encode/OutputLatency.h"
#include "foundation/WireBytes.h"

namespace Glasswing {
namespace HubPayloads {
namespace {

constexpr char kScreenSyncTag[] = "screen-sync";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void SkipBlanks(const char*& p) {
  while (*p != '\0' && IsBlank(*p)) ++p;
}

// Moves p past text only on a full match; on a mismatch p stays where it was.
bool Literal(const char*& p, const char* text) {
  const size_t n = std::strlen(text);
  if (std::strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// Blanks, then at least one decimal digit; the value must not pass max.
bool Number(const char*& p, uint64_t max, uint64_t& out) {
  SkipBlanks(p);
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Checked before the multiplication, so v cannot wrap even when max is the full 64-bit range.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

}  // namespace

size_t CountedBytes(const uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) return 0;
  // The smaller of the stated and the received count: a first byte of 20 in an 11-byte message
  // gives 10.
  return std::min(len - 1, size_t{data[0]});
}

Pong BuildLatencyPong(const uint8_t* cookie, uint64_t receivedUs, uint64_t sentUs) {
  Pong pong{};
  // The count leaves out its own byte.
  pong[0] = static_cast<uint8_t>(kPongSize - 1);
  pong[1] = kLatencyPong;
  // cookie must point at kCookieSize readable bytes. The times follow at fixed offsets 10 and 18,
  // so a cookie longer than 8 bytes would be partly overwritten.
  std::memcpy(pong.data() + 2, cookie, kCookieSize);
  Wire::PutU64(pong.data() + 10, receivedUs);
  Wire::PutU64(pong.data() + 18, sentUs);
  return pong;
}

std::optional<LatencyMeasurement> ReadLatencyMeasurement(const uint8_t* data, size_t len) {
  // The length test comes first so that a null or short message ends before data[1] is read. The
  // fields below reach data[11], so kMeasurementCounted must not drop below 11.
  if (CountedBytes(data, len) < kMeasurementCounted || data[1] != kLatencyMeasurement) {
    return std::nullopt;
  }
  LatencyMeasurement m;
  m.shortEdge = Wire::GetU16(data + 2);
  m.fpsX100 = Wire::GetU16(data + 4);
  m.ms = Wire::GetU16(data + 6);
  m.samples = Wire::GetU16(data + 8);
  m.spread = Wire::GetU16(data + 10);
  return m;
}

const char* MeasurementVerdictText(int verdict) {
  switch (verdict) {
    case OutputLatency::kStoredAndSaved:
      return "applies at next sequence open";
    case OutputLatency::kStoredNotSaved:
      return "applies at next sequence open, NOT saved to disk";
    default:
      return "rejected";
  }
}

// "screen-sync n=7 p1=1234" gives n = 7 and p1 = 1234. Blanks between the parts are optional, and
// text after the second number is ignored.
std::optional<ScreenSyncProbe> ParseScreenSync(const uint8_t* data, size_t len) {
  const size_t m = CountedBytes(data, len);
  if (m == 0) return std::nullopt;
  // The text as a terminated string: what scanf would see (it ends at the first NUL).
  const std::string text(reinterpret_cast<const char*>(data) + 1, m);
  const char* p = text.c_str();
  uint64_t n = 0;
  uint64_t p1 = 0;
  if (!Literal(p, kScreenSyncTag)) return std::nullopt;
  SkipBlanks(p);
  if (!Literal(p, "n=") || !Number(p, std::numeric_limits<uint32_t>::max(), n)) {
    return std::nullopt;
  }
  SkipBlanks(p);
  if (!Literal(p, "p1=") || !Number(p, std::numeric_limits<uint64_t>::max(), p1)) {
    return std::nullopt;
  }
  return ScreenSyncProbe{static_cast<uint32_t>(n), p1};
}

std::string BuildScreenSyncReply(const ScreenSyncProbe& probe, uint64_t h2, uint64_t h3) {
  char text[kScreenSyncReplyMax + 1];
  const int written = std::snprintf(
      text, sizeof text, "screen-sync n=%" PRIu32 " p1=%" PRIu64 " h2=%" PRIu64 " h3=%" PRIu64,
      probe.n, probe.p1, h2, h3);
  // snprintf returns the length it wanted, which may exceed the buffer, so it is clamped before
  // being used as a count. With every number at its longest the text has 96 characters.
  const size_t n = written < 0 ? 0 : std::min(static_cast<size_t>(written), kScreenSyncReplyMax);
  // The count goes in front as one raw byte, so the reply is not plain text from its first
  // character.
  std::string reply(1, static_cast<char>(n));
  reply.append(text, n);
  return reply;
}

std::array<uint8_t, 2> BuildUpdateReply(uint8_t action) { return {kUpdateReplyVersion, action}; }

}  // namespace HubPayloads
}  // namespace Glasswing
