/*
 * Records settings one atomic at a time and turns a copied snapshot back into phone messages. Each
 * setter stores its value before raising the shared cached flag, and ReplayFor returns nothing
 * without that flag. ReplayFor reads the snapshot alone, so the values it tests are the values it
 * encodes. The GOP length is recorded but not replayed; the GOP mode goes out instead.
 */
#include "transmit/ClientSettings.h"

#include <algorithm>

#include "net/ControlProtocol.h"

namespace Glasswing {

void ClientSettings::SetCodec(int codec) {
  codec_.store(codec);
  cached_.store(true);
}

void ClientSettings::SetGopSize(int gopSize) {
  gopSize_.store(gopSize);
  cached_.store(true);
}

void ClientSettings::SetGopMode(int gopMode) {
  gopMode_.store(gopMode);
  cached_.store(true);
}

void ClientSettings::SetMaxShortSide(int maxShortSide) {
  maxShortSide_.store(maxShortSide);
  cached_.store(true);
}

void ClientSettings::SetRateMode(int mode, int value) {
  rateMode_.store(mode);
  rateValue_.store(value);
  cached_.store(true);
}

ClientSettingsSnapshot ClientSettings::Snapshot() const {
  ClientSettingsSnapshot s;
  s.rateValue = rateValue_.load();
  s.maxShortSide = maxShortSide_.load();
  s.codec = codec_.load();
  s.gopSize = gopSize_.load();
  s.rateMode = rateMode_.load();
  s.cached = cached_.load();
  s.hardFrameCapBytes = hardFrameCapBytes_.load();
  s.gopMode = gopMode_.load();
  return s;
}

std::vector<ReplayMessage> ClientSettings::ReplayFor(const ClientSettingsSnapshot& s) {
  std::vector<ReplayMessage> out;
  if (!s.cached) return out;
  // The initial -1 fails this test, so a codec nobody set is left out even when another setter
  // raised the flag.
  if (s.codec == 0 || s.codec == 1) {
    out.push_back({FromPhone::SetCodec, {static_cast<uint8_t>(s.codec), 0}, 1});
  }
  if (s.maxShortSide > 0) {
    // SetMaxResolution carries a u16; a larger cached cap is cut to its low 16 bits like the wire
    // field would be (the phone never sends more than 16 bits).
    const auto cap = static_cast<uint16_t>(s.maxShortSide);
    // Low byte first: a cap of 1080 (0x0438) goes out as 38 04.
    out.push_back({FromPhone::SetMaxResolution,
                   {static_cast<uint8_t>(cap & 0xFF), static_cast<uint8_t>(cap >> 8)},
                   2});
  }
  if (s.gopMode >= 0 && s.gopMode <= 3) {
    out.push_back({FromPhone::SetGopMode, {static_cast<uint8_t>(s.gopMode), 0}, 1});
  }
  if (s.rateMode >= 0 && s.rateMode <= 3) {
    // Without the clamp an unset value of -1 would become 255 in the payload byte; it goes out as
    // 0.
    const int value = std::clamp(s.rateValue, 0, 100);
    out.push_back({FromPhone::SetEncoderMode,
                   {static_cast<uint8_t>(s.rateMode), static_cast<uint8_t>(value)},
                   2});
  }
  return out;
}

}  // namespace Glasswing
