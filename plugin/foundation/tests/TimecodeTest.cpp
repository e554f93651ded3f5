/*
 * Checks the timecode code in three parts: the ten-byte payload, the choice of a counting format
 * for a frame rate, and the conversion from times to frame numbers and from those to labels.
 * Tables cover chosen values and the int64 limits. For whole days, a plain counter is stepped
 * beside the conversion, so the arithmetic is compared with a method that works differently.
 */
#include "foundation/Timecode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace Glasswing {
namespace {

// "hh:mm:ss:ff", or "hh:mm:ss;ff" for drop-frame.
std::string Text(const Timecode& tc) {
  // Two-digit fields take 11 characters and the terminator; snprintf cuts anything longer.
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u%c%02u", unsigned{tc.hours},
                unsigned{tc.minutes}, unsigned{tc.seconds}, tc.dropFrame ? ';' : ':',
                unsigned{tc.frames});
  return text;
}

TEST(TimecodeTest, PayloadIsTenLittleEndianBytesAndRoundTrips) {
  Timecode tc;
  tc.hours = 23;
  tc.minutes = 59;
  tc.seconds = 58;
  tc.frames = 29;
  tc.dropFrame = true;
  tc.readoutHidden = true;
  std::array<uint8_t, kTimecodePayloadSize> out{};
  EncodeTimecode(0xDEADBEEFu, tc, out.data());
  // The leading 9 counts the bytes after it. The number follows lowest byte first, then hours,
  // minutes, seconds and frames, and last the flags: 0x01 for drop-frame plus 0x02 for a hidden
  // readout.
  const std::array<uint8_t, 10> expected = {9, 0xEF, 0xBE, 0xAD, 0xDE, 23, 59, 58, 29, 0x03};
  EXPECT_EQ(out, expected);

  uint32_t pts = 0;
  Timecode back;
  ASSERT_TRUE(DecodeTimecode(out.data(), out.size(), pts, back));
  EXPECT_EQ(pts, 0xDEADBEEFu);
  EXPECT_EQ(Text(back), "23:59:58;29");
  EXPECT_TRUE(back.dropFrame);
  EXPECT_TRUE(back.readoutHidden);

  // Each flag is now encoded alone, since 0x03 would look the same with the two bits swapped.
  tc.dropFrame = false;
  EncodeTimecode(1, tc, out.data());
  EXPECT_EQ(out[9], 0x02);
  tc.readoutHidden = false;
  tc.dropFrame = true;
  EncodeTimecode(1, tc, out.data());
  EXPECT_EQ(out[9], 0x01);
}

TEST(TimecodeTest, DecoderAcceptsOnlyWhenByteZeroFitsTheLength) {
  struct Case {
    uint8_t first;
    size_t length;
    bool accepted;
  } cases[] = {{9, 9, false}, {9, 10, true}, {11, 12, true}, {8, 10, false}, {9, 0, false}};
  for (const auto& c : cases) {
    // Thirteen bytes cover the longest stated length, 12. The number reads as 1 and the hours as
    // 2, unlike the markers 77 and 9 that a refused decode must leave alone.
    std::array<uint8_t, 13> data{c.first, 1, 0, 0, 0, 2, 3, 4, 5, 0xFE};
    uint32_t pts = 77;
    Timecode out;
    out.hours = 9;
    EXPECT_EQ(DecodeTimecode(data.data(), c.length, pts, out), c.accepted)
        << int{c.first} << "/" << c.length;
    EXPECT_EQ(pts, c.accepted ? 1u : 77u);
    EXPECT_EQ(out.hours, c.accepted ? 2 : 9);
    if (c.accepted) {
      EXPECT_FALSE(out.dropFrame);  // 0xFE: only bit 0x02 of the known bits
      EXPECT_TRUE(out.readoutHidden);
    }
  }
  uint32_t pts = 0;
  Timecode out;
  EXPECT_FALSE(DecodeTimecode(nullptr, 10, pts, out));
}

TEST(TimecodeTest, FormatForHostRates) {
  // fps is the rate rounded to a whole number and held within 1 to 255; a zero or negative rate
  // gives 30. Drop-frame needs both permission and a rate close to 29.97 or a multiple of it:
  // 29970/1000 qualifies, 29960/1000 and 24000/1001 do not.
  struct Case {
    int64_t numerator, denominator;
    bool allowDrop;
    unsigned fps;
    bool drop;
  } cases[] = {
      {30000, 1001, true, 30, true},   {30000, 1001, false, 30, false},
      {60000, 1001, true, 60, true},   {24000, 1001, true, 24, false},
      {120000, 1001, true, 120, true}, {30, 1, true, 30, false},
      {25, 1, true, 25, false},        {0, 1, true, 30, false},
      {25, 0, true, 30, false},        {-30, 1, true, 30, false},
      {1000, 1, false, 255, false},    {1, 10, true, 1, false},
      {5, 2, true, 3, false},  // 2.5 rounds away from zero
      {29970, 1000, true, 30, true},   {29960, 1000, true, 30, false},
  };
  for (const auto& c : cases) {
    const TimecodeFormat format = TimecodeFormatFor(c.numerator, c.denominator, c.allowDrop);
    EXPECT_EQ(format.fps, c.fps) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(format.dropFrame, c.drop) << c.numerator << "/" << c.denominator;
  }
}

TEST(TimecodeTest, KnownLabels) {
  // At 30 drop, frame 1800 would be 00:01:00;00, but labels 00 and 01 are skipped, so it is ;02.
  // Ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, and a day holds 144 such blocks, 2589408,
  // after which the labels start again. Negative frames count back from midnight, and an fps of 0
  // counts as 1.
  struct Case {
    int64_t frame;
    unsigned fps;
    bool drop;
    const char* text;
  } cases[] = {
      {1799, 30, true, "00:00:59;29"},      {1800, 30, true, "00:01:00;02"},
      {17982, 30, true, "00:10:00;00"},     {2589408, 30, true, "00:00:00;00"},
      {-1, 30, true, "23:59:59;29"},        {3599, 60, true, "00:00:59;59"},
      {3600, 60, true, "00:01:00;04"},      {90000, 25, false, "01:00:00:00"},
      {-1, 25, false, "23:59:59:24"},       {2160000, 25, false, "00:00:00:00"},
      {-2160001, 25, false, "23:59:59:24"}, {5, 0, false, "00:00:05:00"},
  };
  for (const auto& c : cases) {
    const Timecode tc = TimecodeFromFrameNumber(c.frame, TimecodeFormat{c.fps, c.drop});
    EXPECT_EQ(Text(tc), c.text) << c.frame << " at " << c.fps;
    EXPECT_FALSE(tc.readoutHidden);
  }
  // Extremes wrap without overflow.
  for (int64_t frame : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    const Timecode tc = TimecodeFromFrameNumber(frame, TimecodeFormat{30, true});
    EXPECT_LT(tc.hours, 24);
    EXPECT_LT(tc.frames, 30);
  }
}

// Walks a whole day label by label the way a timecode counter does (drop-frame skips labels
// 0..2k-1 when a minute begins, except every tenth minute) and checks every frame number.
void CheckWholeDay(unsigned fps, bool drop) {
  const TimecodeFormat format{fps, drop};
  const unsigned skipped = drop ? 2 * (fps / 30) : 0;
  unsigned h = 0, m = 0, s = 0, f = 0;
  int64_t frame = 0;
  for (;; ++frame) {
    const Timecode tc = TimecodeFromFrameNumber(frame, format);
    // Stops at the first mismatch, as one slip in the count would make nearly every later frame
    // fail too.
    if (tc.hours != h || tc.minutes != m || tc.seconds != s || tc.frames != f) {
      ADD_FAILURE() << "frame " << frame << " at " << fps << (drop ? " drop" : "") << ": got "
                    << Text(tc);
      return;
    }
    // Each continue ends the step when nothing carries into the next unit, so the lines below run
    // only as a second, minute or hour turns over.
    if (++f < fps) continue;
    f = 0;
    if (++s < 60) continue;
    s = 0;
    if (++m == 60) {
      m = 0;
      if (++h == 24) break;
    }
    // Reached only when a minute has just begun. At 30 drop, minute 1 starts at frame label 2 and
    // minute 10 at 0.
    if (m % 10 != 0) f = skipped;
  }
  // The break at hour 24 skips the loop's increment, so frame is still the index of the day's last
  // frame.
  const int64_t framesPerDay = frame + 1;
  // 1440 minutes less the 144 tenth minutes leaves 1296 that skip two labels each, 2592 in all at
  // 30 fps and twice that at 60.
  EXPECT_EQ(framesPerDay, int64_t{fps} * 86400 - (drop ? 2592 * (fps / 30) : 0));
  EXPECT_EQ(Text(TimecodeFromFrameNumber(framesPerDay, format)),
            Text(TimecodeFromFrameNumber(0, format)));
  EXPECT_EQ(Text(TimecodeFromFrameNumber(-1, format)),
            Text(TimecodeFromFrameNumber(framesPerDay - 1, format)));
}

TEST(TimecodeTest, WholeDayDropFrameAt2997And5994) {
  CheckWholeDay(30, true);
  CheckWholeDay(60, true);
}

TEST(TimecodeTest, WholeDayNonDropAt25) { CheckWholeDay(25, false); }

TEST(TimecodeTest, FrameNumberAtRoundsHalvesAwayFromZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The quotient is rounded to the nearest whole frame: 150/100 is 1.5 and gives 2, -150/100 gives
  // -2. A zero or negative duration gives 0. The limit rows rule out adding half the duration
  // before dividing, which would overflow at kMax; kMax is odd, so its half rounds up to kMax / 2
  // + 1.
  struct Case {
    int64_t time, duration, frame;
  } cases[] = {
      {150, 100, 2},
      {149, 100, 1},
      {-150, 100, -2},
      {-149, 100, -1},
      {5, 0, 0},
      {5, -3, 0},
      {0, 100, 0},
      {1, 2, 1},
      {-1, 2, -1},
      {7, 1, 7},
      {8467200000, 8467200000, 1},
      {kMax, 1, kMax},
      {kMin, 1, kMin},
      {kMax, 2, kMax / 2 + 1},
      {kMin, 2, kMin / 2},
      {kMax, kMax, 1},
      {kMin + 1, kMax, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameNumberAt(c.time, c.duration), c.frame) << c.time << " / " << c.duration;
  }
}

}  // namespace
}  // namespace Glasswing
