// Presentation times for pushed frames: they advance with the media time of the frames and absorb
// the host's delivery jitter, while staying strictly increasing.
//
// While the host plays, every frame gives a raw offset = arrival - media time. The smoother keeps
// an offset that follows the smallest raw offset of the last two seconds (the host's best-case
// delivery) and may only creep upward slowly, so late deliveries do not move the pts; a jump back
// in media time of more than 100 ms (a seek) re-anchors at once, a jump forward lowers the offset
// at once. Outside playback (stopped, scrubbing, no frame time) the pts is the arrival time.
//
// Threads: one caller at a time (the host's push thread).
#pragma once

#include <cstdint>
#include <deque>

namespace Glasswing {

class PtsSmoother {
 public:
  // Play modes of the host's frame record.
  static constexpr int32_t kPlaying = 1;
  // A raw offset this far above the kept one means the host fell behind (a seek): re-anchor.
  static constexpr int64_t kReanchorMicros = 100'000;
  // The window whose smallest raw offset bounds the kept one.
  static constexpr int64_t kWindowMicros = 2'000'000;

  // nowMicros: arrival, microseconds since the PtsClock epoch. time: the frame's host time in
  // ticks (negative = none). Returns the frame's pts, always above the previous result.
  uint64_t Next(uint64_t nowMicros, int32_t playMode, int64_t time, int64_t ticksPerSecond);

  bool Anchored() const { return anchored_; }
  int64_t Offset() const { return offset_; }

 private:
  struct Sample {
    uint64_t arrival;
    int64_t offset;
  };

  int64_t offset_ = 0;
  bool anchored_ = false;
  uint64_t lastArrival_ = 0;
  uint64_t lastOutput_ = 0;
  // Raw offsets in increasing order of arrival and of value: a monotonic queue whose front is the
  // window's minimum.
  std::deque<Sample> window_;
};

}  // namespace Glasswing
