/*
 * Builds the announcement payloads as byte buffers, without sending them. The fixed-size ones
 * write their fields at set offsets, with numbers clamped or converted first; the text and engine
 * list builders put a length byte before data already cut to fit it.
 */
#include "transmit/AnnouncementPayloads.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/WireBytes.h"

namespace Glasswing {
namespace {

// Low byte first whatever the machine's byte order: 1920 (0x0780) becomes 80 07.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One counted string, cut to kEngineStringMaxBytes.
void AppendCounted(std::vector<uint8_t>& out, const std::string& text) {
  const size_t n = std::min(text.size(), kEngineStringMaxBytes);
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// Clamps before narrowing; a bare cast would turn 70000 into 4464.
uint16_t CapToU16(int value) {
  return static_cast<uint16_t>(std::clamp(value, 0, int{std::numeric_limits<uint16_t>::max()}));
}

std::array<uint8_t, kStreamInfoSize> BuildStreamInfo(int width, int height, int fps,
                                                     uint32_t frameCapBytes) {
  std::array<uint8_t, kStreamInfoSize> out{};
  PutU16(out.data() + 0, CapToU16(width));
  PutU16(out.data() + 2, CapToU16(height));
  PutU16(out.data() + 4, CapToU16(fps));
  Wire::PutU32(out.data() + 6, frameCapBytes);
  return out;
}

std::array<uint8_t, kSourceChangedSize> BuildSourceChanged(int width, int height, int fps) {
  std::array<uint8_t, kSourceChangedSize> out{};
  PutU16(out.data() + 0, CapToU16(width));
  PutU16(out.data() + 2, CapToU16(height));
  // Sends the bits of the float, not the integer: 60 becomes 0x42700000.
  Wire::PutU32(out.data() + 4, std::bit_cast<uint32_t>(static_cast<float>(fps)));
  return out;
}

std::array<uint8_t, kHostPlatformSize> BuildHostPlatform(uint8_t os, uint8_t processor) {
  return {os, processor};
}

std::array<uint8_t, kAudioStateSize> BuildAudioState(bool hasAudio) {
  return {static_cast<uint8_t>(hasAudio ? 1 : 0)};
}

std::array<uint8_t, kControlAckSize> BuildControlAck(uint8_t opcode) { return {opcode}; }

std::string EncoderInfoText(std::string_view text) {
  return std::string(text.substr(0, kEncoderInfoMaxText));
}

std::vector<uint8_t> BuildEncoderInfo(std::string_view text) {
  const std::string cut = EncoderInfoText(text);
  std::vector<uint8_t> out;
  out.reserve(1 + cut.size());
  out.push_back(static_cast<uint8_t>(cut.size()));
  out.insert(out.end(), cut.begin(), cut.end());
  return out;
}

EngineListPayload BuildEncoderEngineList(const std::vector<IHardwareEncoder::EngineInfo>& engines) {
  const size_t offered = std::min(engines.size(), kEngineListMaxEngines);

  // The list after its count byte, and where each entry ends in it.
  std::vector<uint8_t> body;
  std::vector<size_t> entryEnds;
  entryEnds.reserve(offered);
  for (size_t i = 0; i < offered; ++i) {
    AppendCounted(body, engines[i].id);
    AppendCounted(body, engines[i].displayName);
    AppendCounted(body, engines[i].detail);
    entryEnds.push_back(body.size());
  }

  EngineListPayload result;
  // The 1 is the count byte, which is part of the list and of its limit.
  result.fullListBytes = 1 + body.size();
  size_t kept = 0;
  // The ends never decrease, so the first entry that does not fit ends the search. With three
  // 100-byte entries, 1 + 200 fits in 255 and 1 + 300 does not, so two are kept and L is 201.
  while (kept < entryEnds.size() && 1 + entryEnds[kept] <= kEngineListMaxBytes) {
    ++kept;
  }
  // With nothing kept there is no previous end to read; the payload is then the bytes 1 and 0, an
  // empty list.
  const size_t bodyBytes = kept == 0 ? 0 : entryEnds[kept - 1];
  result.entries = kept;
  result.payload.reserve(2 + bodyBytes);
  result.payload.push_back(static_cast<uint8_t>(1 + bodyBytes));
  result.payload.push_back(static_cast<uint8_t>(kept));
  result.payload.insert(result.payload.end(), body.begin(),
                        body.begin() + static_cast<std::ptrdiff_t>(bodyBytes));
  return result;
}

}  // namespace Glasswing
