// The settings the phone sent last, kept for the life of the process so that an instance created
// while a phone is connected starts with them, and the messages that replay them into it.
//
// Threads: the setters run on control reader threads (inside instances), Snapshot on host threads
// once per frame; every field is its own atomic and Snapshot copies them one by one without a lock,
// so a reader may see a mix of two updates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Glasswing {

struct ClientSettingsSnapshot {
  int32_t rateValue = -1;          // quality or rate value of the last rate-mode message (0-100)
  int32_t maxShortSide = 0;        // short-side cap in pixels; 0 = none
  int32_t codec = -1;              // 0 HEVC, 1 H.264
  int32_t gopSize = 0;             // the GOP length an instance chose for the phone's GOP mode
  int32_t rateMode = -1;           // 0 Bitrate, 1 Quality, 2 VBR, 3 Auto
  bool cached = false;             // any setter ran
  uint32_t hardFrameCapBytes = 0;  // nothing records a cap; stays 0
  int32_t gopMode = -1;            // last GOP mode byte (0-3)
};

// One replayed message: an opcode and its fixed payload.
struct ReplayMessage {
  uint8_t opcode = 0;
  std::array<uint8_t, 2> payload{};
  size_t length = 0;
};

class ClientSettings {
 public:
  void SetCodec(int codec);
  void SetGopSize(int gopSize);
  void SetGopMode(int gopMode);
  void SetMaxShortSide(int maxShortSide);
  void SetRateMode(int mode, int value);

  ClientSettingsSnapshot Snapshot() const;

  // What an instance is fed as if the phone had sent it, in this order and each only when its value
  // means something: codec 0/1 -> SetCodec [codec]; a cap above 0 -> SetMaxResolution [u16 LE];
  // GOP mode 0-3 -> SetGopMode [mode]; rate mode 0-3 -> SetEncoderMode [mode, value clamped to
  // 0..100]. Empty when nothing is cached.
  static std::vector<ReplayMessage> ReplayFor(const ClientSettingsSnapshot& settings);

 private:
  std::atomic<int32_t> rateValue_{-1};
  std::atomic<int32_t> maxShortSide_{0};
  std::atomic<int32_t> codec_{-1};
  std::atomic<int32_t> gopSize_{0};
  std::atomic<int32_t> rateMode_{-1};
  std::atomic<bool> cached_{false};
  std::atomic<uint32_t> hardFrameCapBytes_{0};
  std::atomic<int32_t> gopMode_{-1};
};

}  // namespace Glasswing
