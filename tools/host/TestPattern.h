// The stand-in host's generated test sequence: a moving colour pattern with a white square that
// crosses the frame, and two text lines at the top left on a dark plate: the frame number and the
// frame's timecode. Frame n always renders the same pixels, so a receiver can check what it got.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Timecode.h"

namespace Glasswing {
namespace StandInHost {

class TestPattern {
 public:
  // startFrame: the sequence's zero point in frames (the timecode of frame 0).
  TestPattern(int32_t width, int32_t height, TimecodeFormat format, int64_t startFrame);

  // 8-bit BGRA, alpha 255, into rows of rowBytes (at least 4 x width).
  void Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) const;

  // The texts drawn into frame: its number, and its timecode "HH:MM:SS:FF" (every separator ';'
  // for drop-frame).
  std::string FrameLabel(int64_t frame) const;
  std::string TimecodeLabel(int64_t frame) const;

  // Where the lines are drawn: line 0 the frame number, line 1 the timecode.
  struct TextBox {
    int x = 0;
    int y = 0;
    int scale = 1;
  };
  TextBox LabelBox(int line) const;

  // Reads the frame number back out of a picture of this pattern's size, given as its 8-bit luma
  // plane (stride bytes a row), as a receiver has it after lossy coding: each font pixel is the
  // mean of its block, set when lighter than middle grey, and each character is the glyph nearest
  // to what was read, at most two font pixels off. Empty when no number is there to read.
  std::optional<int64_t> ReadFrameNumber(const uint8_t* luma, int32_t stride) const;

  static constexpr uint32_t kTextColor = 0xFFFFFFFF;
  static constexpr uint32_t kPlateColor = 0xFF101010;

 private:
  int32_t width_;
  int32_t height_;
  TimecodeFormat format_;
  int64_t startFrame_;
  int scale_;
};

}  // namespace StandInHost
}  // namespace Glasswing
