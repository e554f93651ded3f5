/*
 * Turns control messages from the computer into typed values, and into one line of text for
 * display. The readers check the payload's size or count byte before they touch a field, and give
 * nullopt when the check fails. DescribeMessage picks a reader by opcode and formats its result,
 * falling through to a shared malformed line when that reader refuses. Apart from
 * ReadScreenSyncReply, the readers don't look at the opcode, so the caller must have matched it
 * first.
 */
#include "phone/ComputerMessages.h"

#include <cstdio>
#include <cstring>

#include "phone/ByteOrder.h"
#include "phone/ControlOpcodes.h"

namespace Glasswing::Phone {
namespace {

// Reads one count byte and then that many bytes, so a count of 0 gives an empty string. On failure
// neither pos nor out changes; on success pos lands just past the string, ready for the next call.
bool ReadCountedString(const std::vector<uint8_t>& p, size_t& pos, std::string& out) {
  if (pos >= p.size()) return false;
  const size_t n = p[pos];
  if (pos + 1 + n > p.size()) return false;
  out.assign(p.begin() + static_cast<long>(pos + 1), p.begin() + static_cast<long>(pos + 1 + n));
  pos += 1 + n;
  return true;
}

// Bytes outside 0x20 to 0x7e become dots, so a line break or other control character in a payload
// can't split or garble the description.
std::string Printable(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t c : bytes) s.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.');
  return s;
}

}  // namespace

std::optional<StreamInfo> ReadStreamInfo(const ControlMessage& m) {
  // Three 16-bit fields and one 32-bit field fill exactly 10 bytes; a longer payload is refused
  // too.
  if (m.payload.size() != 10) return std::nullopt;
  const uint8_t* p = m.payload.data();
  return StreamInfo{ReadU16(p), ReadU16(p + 2), ReadU16(p + 4), ReadU32(p + 6)};
}

std::optional<SourceChanged> ReadSourceChanged(const ControlMessage& m) {
  if (m.payload.size() != 8) return std::nullopt;
  const uint8_t* p = m.payload.data();
  const uint32_t bits = ReadU32(p + 4);
  float fps = 0;
  static_assert(sizeof(fps) == sizeof(bits));
  // The float travels as its raw 32 bits. ReadU32 has already settled the byte order, and memcpy
  // reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&fps, &bits, sizeof(fps));
  return SourceChanged{ReadU16(p), ReadU16(p + 2), fps};
}

std::optional<HostPlatform> ReadHostPlatform(const ControlMessage& m) {
  if (m.payload.size() != 2) return std::nullopt;
  return HostPlatform{m.payload[0], m.payload[1]};
}

std::optional<std::vector<EngineEntry>> ReadEncoderEngineList(const ControlMessage& m) {
  // Byte 0 counts everything after itself and byte 1 is the number of engines, so an empty list is
  // the two bytes 1, 0.
  if (m.payload.size() < 2 || m.payload.size() != 1u + m.payload[0]) return std::nullopt;
  std::vector<EngineEntry> out;
  const size_t count = m.payload[1];
  size_t pos = 2;
  for (size_t i = 0; i < count; ++i) {
    EngineEntry e;
    if (!ReadCountedString(m.payload, pos, e.id) ||
        !ReadCountedString(m.payload, pos, e.displayName) ||
        !ReadCountedString(m.payload, pos, e.detail)) {
      // A string that would run past the payload ends the list. Entries completed before it are
      // kept, so the result can hold fewer than count.
      break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<uint8_t> ReadByte(const ControlMessage& m) {
  if (m.payload.size() != 1) return std::nullopt;
  return m.payload[0];
}

std::optional<NetworkHealthReport> ReadNetworkHealth(const ControlMessage& m) {
  const auto& p = m.payload;
  // A count byte of at least 9 that is also below the size proves index 9 exists, the last byte
  // read here. Longer payloads pass and their extra bytes are ignored.
  if (p.empty() || p[0] < 9 || p[0] >= p.size()) return std::nullopt;
  return NetworkHealthReport{p[1], ReadU32(p.data() + 2), ReadU32(p.data() + 6)};
}

std::optional<TimecodeReport> ReadTimecode(const ControlMessage& m) {
  const auto& p = m.payload;
  if (p.empty() || p[0] < 9 || p[0] >= p.size()) return std::nullopt;
  TimecodeReport t;
  t.pts = ReadU32(p.data() + 1);
  t.hours = p[5];
  t.minutes = p[6];
  t.seconds = p[7];
  t.frames = p[8];
  // Both flags share byte 9, the last index the length check above covers.
  t.dropFrame = (p[9] & 0x01) != 0;
  t.readoutHidden = (p[9] & 0x02) != 0;
  return t;
}

std::optional<LatencyPong> ReadLatencyPong(const ControlMessage& m) {
  const auto& p = m.payload;
  // The layout is fixed: count byte, a byte that must be 2, 8 cookie bytes and two 8-byte times
  // make 26, of which the count byte covers 25.
  if (p.size() != 26 || p[0] != 25 || p[1] != 2) return std::nullopt;
  LatencyPong pong;
  std::memcpy(pong.cookie, p.data() + 2, 8);
  pong.receivedUs = ReadU64(p.data() + 10);
  pong.sentUs = ReadU64(p.data() + 18);
  return pong;
}

std::optional<UpdateReply> ReadUpdateReply(const ControlMessage& m) {
  if (m.payload.size() != 2) return std::nullopt;
  return UpdateReply{m.payload[0], m.payload[1]};
}

std::optional<ScreenSyncReply> ReadScreenSyncReply(const ControlMessage& m) {
  if (m.opcode != FromComputer::kTestMarker || m.payload.empty() ||
      m.payload[0] != m.payload.size() - 1) {
    return std::nullopt;
  }
  const std::string text = m.CountedText();
  unsigned n = 0;
  unsigned long long p1 = 0, h2 = 0, h3 = 0;
  int end = 0;
  // %n isn't among the 4 counted conversions; it stores how far the parse got. Comparing that with
  // the text's size refuses trailing characters, including anything after an embedded NUL, where
  // sscanf stops.
  if (std::sscanf(text.c_str(), "screen-sync n=%u p1=%llu h2=%llu h3=%llu%n", &n, &p1, &h2, &h3,
                  &end) != 4 ||
      static_cast<size_t>(end) != text.size()) {
    return std::nullopt;
  }
  return ScreenSyncReply{n, p1, h2, h3};
}

std::string DescribeMessage(const ControlMessage& m) {
  char buf[320];
  const char* name = ComputerOpcodeName(m.opcode);
  switch (m.opcode) {
    case FromComputer::kStreamInfo:
      if (auto s = ReadStreamInfo(m)) {
        std::snprintf(buf, sizeof buf, "%s %ux%u fps=%u cap=%u", name, s->width, s->height, s->fps,
                      s->frameCapBytes);
        return buf;
      }
      break;
    case FromComputer::kSourceChanged:
      if (auto s = ReadSourceChanged(m)) {
        std::snprintf(buf, sizeof buf, "%s %ux%u fps=%.3f", name, s->width, s->height,
                      static_cast<double>(s->fps));
        return buf;
      }
      break;
    case FromComputer::kHostPlatform:
      if (auto h = ReadHostPlatform(m)) {
        std::snprintf(buf, sizeof buf, "%s os=%u cpu=%u", name, h->os, h->cpu);
        return buf;
      }
      break;
    case FromComputer::kEncoderEngineList:
      if (auto list = ReadEncoderEngineList(m)) {
        std::string s = std::string(name) + " " + std::to_string(list->size()) + " engine(s)";
        for (const auto& e : *list) s += " [" + e.id + " \"" + e.displayName + "\"]";
        return s;
      }
      break;
    case FromComputer::kEncoderInfo:
    case FromComputer::kClientReplaced:
    case FromComputer::kTestMarker:
      return std::string(name) + " \"" + Printable(m.CountedBody()) + "\"";
    case FromComputer::kControlAck:
    case FromComputer::kPlaybackState:
    case FromComputer::kTransmitState:
    case FromComputer::kAudioState:
      if (auto b = ReadByte(m)) {
        std::snprintf(buf, sizeof buf,
                      m.opcode == FromComputer::kControlAck ? "%s 0x%02x" : "%s %u", name, *b);
        return buf;
      }
      break;
    case FromComputer::kNetworkHealth:
      if (auto h = ReadNetworkHealth(m)) {
        std::snprintf(buf, sizeof buf, "%s flags=0x%02x auto=%u full=%u", name, h->flags,
                      h->autoBitrate, h->fullBitrate);
        return buf;
      }
      break;
    case FromComputer::kTimecode:
      if (auto t = ReadTimecode(m)) {
        // A semicolon before the frames marks drop-frame timecode, as in 01:00:00;02.
        std::snprintf(buf, sizeof buf, "%s pts=%u %02u:%02u:%02u%c%02u%s", name, t->pts, t->hours,
                      t->minutes, t->seconds, t->dropFrame ? ';' : ':', t->frames,
                      t->readoutHidden ? " (hidden)" : "");
        return buf;
      }
      break;
    case FromComputer::kLatency:
      if (auto p = ReadLatencyPong(m)) {
        std::snprintf(buf, sizeof buf, "%s pong received=%llu sent=%llu", name,
                      static_cast<unsigned long long>(p->receivedUs),
                      static_cast<unsigned long long>(p->sentUs));
        return buf;
      }
      break;
    case FromComputer::kUpdateReply:
      if (auto u = ReadUpdateReply(m)) {
        std::snprintf(buf, sizeof buf, "%s version=%u action=%u", name, u->version, u->action);
        return buf;
      }
      break;
    case FromComputer::kPairingAccepted:
      // The payload is an answer MAC or a session token: only its size is shown.
      std::snprintf(buf, sizeof buf, "%s (%zu bytes)", name,
                    m.payload.empty() ? 0 : m.payload.size() - 1);
      return buf;
    default:
      return name;
  }
  // Reached only by the cases that break after their reader gave nullopt; the size here is the
  // whole payload, count byte included.
  std::snprintf(buf, sizeof buf, "%s (malformed, %zu bytes)", name, m.payload.size());
  return buf;
}

}  // namespace Glasswing::Phone
