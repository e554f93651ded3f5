#include "host/TestPattern.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "host/DigitFont.h"

namespace Glasswing {
namespace StandInHost {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel words are stored B, G, R, A");

// Characters of the longest line (the timecode), for the plate behind the text.
constexpr int kLabelChars = 11;

void Fill(uint8_t* bgra, int32_t width, int32_t height, int32_t rowBytes, int x0, int y0, int x1,
          int y1, uint32_t color) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  for (int y = y0; y < y1; ++y) {
    uint8_t* line = bgra + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    for (int x = x0; x < x1; ++x) std::memcpy(line + static_cast<size_t>(x) * 4, &color, 4);
  }
}

}  // namespace

TestPattern::TestPattern(int32_t width, int32_t height, TimecodeFormat format, int64_t startFrame)
    : width_(width),
      height_(height),
      format_(format),
      startFrame_(startFrame),
      scale_(std::max(1, height / 120)) {}

TestPattern::TextBox TestPattern::LabelBox(int line) const {
  const int margin = 2 * scale_;
  return TextBox{margin, margin + line * (DigitFont::kGlyphHeight + 3) * scale_, scale_};
}

std::string TestPattern::FrameLabel(int64_t frame) const { return std::to_string(frame); }

std::string TestPattern::TimecodeLabel(int64_t frame) const {
  const Timecode tc = TimecodeFromFrameNumber(frame + startFrame_, format_);
  const char sep = format_.dropFrame ? ';' : ':';
  char text[16];
  std::snprintf(text, sizeof(text), "%02u%c%02u%c%02u%c%02u", tc.hours, sep, tc.minutes, sep,
                tc.seconds, sep, tc.frames);
  return text;
}

void TestPattern::Render(int64_t frame, uint8_t* bgra, int32_t rowBytes) const {
  if (!bgra || width_ <= 0 || height_ <= 0 || rowBytes < 4 * width_) return;
  // Background: gradients that drift with the frame number (little-endian 0xAARRGGBB words).
  const uint32_t n = static_cast<uint32_t>(frame);
  for (int y = 0; y < height_; ++y) {
    uint8_t* line = bgra + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    const uint32_t g = (static_cast<uint32_t>(y) + n) & 0xFF;
    for (int x = 0; x < width_; ++x) {
      const uint32_t b = (static_cast<uint32_t>(x) + 2 * n) & 0xFF;
      const uint32_t r = ((static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)) + 3 * n) & 0xFF;
      const uint32_t word = 0xFF000000u | (r << 16) | (g << 8) | b;
      std::memcpy(line + static_cast<size_t>(x) * 4, &word, 4);
    }
  }
  // A white square crossing the frame once every 120 frames.
  const int side = std::max(4, height_ / 6);
  const int travel = std::max(1, width_ - side);
  const int squareX = static_cast<int>((static_cast<int64_t>(frame % 120) * travel) / 120);
  const int squareY = (height_ - side) / 2;
  Fill(bgra, width_, height_, rowBytes, squareX, squareY, squareX + side, squareY + side,
       0xFFFFFFFF);

  // The plate and the two lines.
  const TextBox first = LabelBox(0);
  const TextBox second = LabelBox(1);
  Fill(bgra, width_, height_, rowBytes, first.x - scale_, first.y - scale_,
       first.x + kLabelChars * DigitFont::kAdvance * scale_,
       second.y + (DigitFont::kGlyphHeight + 1) * scale_, kPlateColor);
  DigitFont::DrawText(bgra, width_, height_, rowBytes, first.x, first.y, first.scale,
                      FrameLabel(frame), kTextColor);
  DigitFont::DrawText(bgra, width_, height_, rowBytes, second.x, second.y, second.scale,
                      TimecodeLabel(frame), kTextColor);
}

}  // namespace StandInHost
}  // namespace Glasswing
