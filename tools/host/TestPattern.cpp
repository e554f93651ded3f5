#include "host/TestPattern.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/DigitFont.h"

namespace Glasswing {
namespace StandInHost {
namespace {

// Render and Fill copy whole 0xAARRGGBB words with memcpy; only on a little-endian machine do
// their bytes land as B, G, R, A.
static_assert(std::endian::native == std::endian::little, "pixel words are stored B, G, R, A");

// Characters of the longest line (the timecode), for the plate behind the text.
constexpr int kLabelChars = 11;

// Fills x0 to x1 and y0 to y1, the ends excluded. The box is clipped to the picture first, so one
// that lies outside draws nothing.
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

// One font pixel is a block of scale_ by scale_ picture pixels: 9 at height 1080, and at least 1
// for pictures lower than 120.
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
      // The three channels move by 1, 2 and 3 steps a frame and wrap at 256. At frame 10, x 3, y
      // 5: blue is 3 + 20 = 23, green 5 + 10 = 15, red (3 ^ 5) + 30 = 36.
      const uint32_t b = (static_cast<uint32_t>(x) + 2 * n) & 0xFF;
      const uint32_t r = ((static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)) + 3 * n) & 0xFF;
      const uint32_t word = 0xFF000000u | (r << 16) | (g << 8) | b;
      std::memcpy(line + static_cast<size_t>(x) * 4, &word, 4);
    }
  }
  // A white square crossing the frame once every 120 frames.
  const int side = std::max(4, height_ / 6);
  const int travel = std::max(1, width_ - side);
  // At 1920x1080 the side is 180 and the travel 1740, so frame 60 puts the square at x 870 and
  // frame 120 starts again at 0. The product is taken in 64 bits before dividing.
  const int squareX = static_cast<int>((static_cast<int64_t>(frame % 120) * travel) / 120);
  const int squareY = (height_ - side) / 2;
  Fill(bgra, width_, height_, rowBytes, squareX, squareY, squareX + side, squareY + side,
       0xFFFFFFFF);

  // The plate and the two lines.
  const TextBox first = LabelBox(0);
  const TextBox second = LabelBox(1);
  // The plate reaches one font pixel beyond the text at the left and top and is drawn before it,
  // so the glyphs stand on an even dark ground whatever the background does.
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

namespace Glasswing {
namespace StandInHost {

std::optional<int64_t> TestPattern::ReadFrameNumber(const uint8_t* luma, int32_t stride) const {
  constexpr int kMaxOff = 2;  // font pixels a character may be read wrong by
  const TextBox box = LabelBox(0);
  std::string digits;
  for (int i = 0; i < kLabelChars; ++i) {
    const int left = box.x + i * DigitFont::kAdvance * box.scale;
    if (left + DigitFont::kGlyphWidth * box.scale > width_) break;
    uint8_t rows[DigitFont::kGlyphHeight] = {};
    for (int gy = 0; gy < DigitFont::kGlyphHeight; ++gy) {
      for (int gx = 0; gx < DigitFont::kGlyphWidth; ++gx) {
        int sum = 0;
        for (int dy = 0; dy < box.scale; ++dy) {
          const uint8_t* row = luma + static_cast<ptrdiff_t>(box.y + gy * box.scale + dy) * stride;
          for (int dx = 0; dx < box.scale; ++dx) sum += row[left + gx * box.scale + dx];
        }
        // Compares the block's sum with 128 times its pixel count, which tests the mean without
        // dividing. At scale 9 a block has 81 pixels and must sum to more than 10368.
        if (sum > 128 * box.scale * box.scale) {
          rows[gy] |= static_cast<uint8_t>(1u << (DigitFont::kGlyphWidth - 1 - gx));
        }
      }
    }
    char best = '?';
    // Starts one above the limit, so a glyph three font pixels off never replaces the '?'. On a
    // tie the earlier character in the font's list wins.
    int bestOff = kMaxOff + 1;
    for (const char c : DigitFont::Characters()) {
      const uint8_t* glyph = DigitFont::Glyph(c);
      int off = 0;
      for (int r = 0; r < DigitFont::kGlyphHeight; ++r)
        off += std::popcount(unsigned(glyph[r] ^ rows[r]));
      // XOR leaves a bit set wherever the read row and the glyph differ, so the popcount is the
      // number of wrong font pixels.
      if (off < bestOff) {
        bestOff = off;
        best = c;
      }
    }
    if (best == ' ' || best == '?') break;  // the end of the number
    // A clear match with a character that is no digit means this is not a frame number, so the
    // digits read so far are dropped too.
    if (best < '0' || best > '9') return std::nullopt;
    digits += best;
  }
  // std::stoll throws on an empty string and on overflow; up to 18 digits fit in 64 bits.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  return std::stoll(digits);
}

}  // namespace StandInHost
}  // namespace Glasswing
