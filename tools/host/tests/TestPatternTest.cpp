#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Timecode.h"
#include "host/DigitFont.h"
#include "host/TestPattern.h"

namespace Glasswing {
namespace StandInHost {
namespace {

// Reads a text line back out of a frame: each font pixel is sampled at the centre of its block
// (white = set) and the 5 x 7 bitmap is looked up among the font's glyphs.
std::string ReadLine(const std::vector<uint8_t>& frame, int32_t width, int32_t rowBytes,
                     const TestPattern::TextBox& box, int chars) {
  std::string text;
  for (int i = 0; i < chars; ++i) {
    uint8_t rows[DigitFont::kGlyphHeight] = {};
    const int left = box.x + i * DigitFont::kAdvance * box.scale;
    for (int gy = 0; gy < DigitFont::kGlyphHeight; ++gy) {
      for (int gx = 0; gx < DigitFont::kGlyphWidth; ++gx) {
        const int x = left + gx * box.scale + box.scale / 2;
        const int y = box.y + gy * box.scale + box.scale / 2;
        if (x >= width) continue;
        const uint8_t* p = &frame[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255)
          rows[gy] |= 1u << (DigitFont::kGlyphWidth - 1 - gx);
      }
    }
    char found = '?';
    for (const char c : DigitFont::Characters()) {
      if (std::memcmp(DigitFont::Glyph(c), rows, sizeof(rows)) == 0) found = c;
    }
    text += found;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct Rendered {
  std::vector<uint8_t> pixels;
  int32_t rowBytes;
};

Rendered Render(const TestPattern& pattern, int64_t frame, int32_t width, int32_t height,
                int32_t padding = 0, uint8_t fill = 0) {
  Rendered out;
  out.rowBytes = width * 4 + padding;
  out.pixels.assign(static_cast<size_t>(out.rowBytes) * height, fill);
  pattern.Render(frame, out.pixels.data(), out.rowBytes);
  return out;
}

TEST(TestPattern, FramesCarryTheirNumberAndTimecode) {
  struct Case {
    int32_t width, height;
    TimecodeFormat format;
    int64_t startFrame;
    int64_t frame;
    const char* number;
    const char* timecode;
  };
  // Timecodes worked out by hand: 1234 frames at 30 = 41 s 4 f; at 29.97 drop-frame, frame 1800
  // is the first of minute 1, whose labels 0 and 1 are dropped; 108000 frames at 25 = 1 h 12 min.
  const Case cases[] = {
      {1920, 1080, {30, false}, 0, 1234, "1234", "00:00:41:04"},
      {1280, 720, {30, true}, 0, 1800, "1800", "00;01;00;02"},
      {640, 360, {25, false}, 108000, 0, "0", "01:12:00:00"},
      {320, 180, {24, false}, 0, 86399, "86399", "00:59:59:23"},
  };
  for (const Case& c : cases) {
    const TestPattern pattern(c.width, c.height, c.format, c.startFrame);
    EXPECT_EQ(pattern.FrameLabel(c.frame), c.number);
    EXPECT_EQ(pattern.TimecodeLabel(c.frame), c.timecode);
    const Rendered frame = Render(pattern, c.frame, c.width, c.height);
    EXPECT_EQ(ReadLine(frame.pixels, c.width, frame.rowBytes, pattern.LabelBox(0), 11), c.number)
        << c.width;
    EXPECT_EQ(ReadLine(frame.pixels, c.width, frame.rowBytes, pattern.LabelBox(1), 11), c.timecode)
        << c.width;
  }
}

// The luma plane a decoder gives back (BT.601 studio range), with coding noise of up to +-amplitude
// per pixel (a fixed pseudo-random sequence) and the picture's rows padded to a wider stride.
std::vector<uint8_t> NoisyLuma(const Rendered& frame, int32_t width, int32_t height, int32_t stride,
                               int amplitude) {
  std::vector<uint8_t> luma(static_cast<size_t>(stride) * height, 0);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &frame.pixels[static_cast<size_t>(y) * frame.rowBytes + x * 4];
      const int value = 16 + (66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256;
      seed = seed * 1103515245u + 12345u;
      const int noise =
          amplitude ? static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude : 0;
      luma[static_cast<size_t>(y) * stride + x] =
          static_cast<uint8_t>(std::clamp(value + noise, 0, 255));
    }
  }
  return luma;
}

TEST(TestPattern, TheFrameNumberReadsBackFromADecodedLumaPlane) {
  struct Case {
    int32_t width, height;
    int64_t frame;
    int noise;
  };
  const Case cases[] = {
      {320, 240, 0, 0},        {320, 240, 7, 60},  {480, 270, 1234, 90},
      {1280, 720, 86399, 100}, {160, 120, 42, 40},
  };
  for (const Case& c : cases) {
    const TestPattern pattern(c.width, c.height, {30, false}, 0);
    const Rendered frame = Render(pattern, c.frame, c.width, c.height);
    const int32_t stride = c.width + 32;
    const std::vector<uint8_t> luma = NoisyLuma(frame, c.width, c.height, stride, c.noise);
    EXPECT_EQ(pattern.ReadFrameNumber(luma.data(), stride), c.frame) << c.width << " " << c.frame;
  }
  // A picture without the label (all black, or all white) carries no number.
  const TestPattern pattern(320, 240, {30, false}, 0);
  for (uint8_t fill : {uint8_t{16}, uint8_t{235}}) {
    const std::vector<uint8_t> blank(320 * 240, fill);
    EXPECT_FALSE(pattern.ReadFrameNumber(blank.data(), 320).has_value()) << int(fill);
  }
}

TEST(TestPattern, MovesFromFrameToFrameAndRepeatsExactly) {
  const TestPattern pattern(160, 90, {30, false}, 0);
  const Rendered a = Render(pattern, 10, 160, 90);
  const Rendered again = Render(pattern, 10, 160, 90);
  const Rendered b = Render(pattern, 11, 160, 90);
  EXPECT_EQ(a.pixels, again.pixels);
  EXPECT_NE(a.pixels, b.pixels);
  // Opaque everywhere.
  for (size_t i = 3; i < a.pixels.size(); i += 4) ASSERT_EQ(a.pixels[i], 255) << i;
}

TEST(TestPattern, StaysInsideItsRows) {
  const TestPattern pattern(100, 40, {30, false}, 0);
  const Rendered frame = Render(pattern, 3, 100, 40, 24, 0xCD);
  for (int y = 0; y < 40; ++y) {
    for (int i = 0; i < 24; ++i) {
      ASSERT_EQ(frame.pixels[static_cast<size_t>(y) * frame.rowBytes + 400 + i], 0xCD) << y;
    }
  }
}

TEST(TestPattern, TinyFramesClipTheText) {
  // 16 x 16 is the smallest frame a plug-in takes; the labels do not fit and must not overrun.
  const TestPattern pattern(16, 16, {30, false}, 0);
  const Rendered frame = Render(pattern, 99999, 16, 16, 4, 0xCD);
  for (int y = 0; y < 16; ++y) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(frame.pixels[static_cast<size_t>(y) * 68 + 64 + i], 0xCD);
  }
}

}  // namespace
}  // namespace StandInHost
}  // namespace Glasswing
