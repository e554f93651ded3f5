/*
 * Turns a host frame time into a timecode label and moves that label to and from its ten-byte
 * payload. A frame rate becomes a TimecodeFormat, a time and a frame duration become a frame
 * number, and the two together give the label. The functions share no state, and readoutHidden is
 * left at its default by the arithmetic.
 */
#include "foundation/Timecode.h"

#include <cmath>

#include "foundation/WireBytes.h"

namespace Glasswing {
namespace {

constexpr uint8_t kFollowing = 9;
static_assert(1 + 4 + 4 + 1 == kTimecodePayloadSize);
static_assert(kFollowing + 1 == kTimecodePayloadSize);

constexpr int64_t kSecondsPerDay = 86400;

// value wrapped into 0..period-1.
int64_t Wrap(int64_t value, int64_t period) {
  // The remainder takes the sign of value: -1 with period 100 gives -1, which becomes 99.
  const int64_t r = value % period;
  return r < 0 ? r + period : r;
}

}  // namespace

void EncodeTimecode(uint32_t pts, const Timecode& timecode, uint8_t* out) {
  out[0] = kFollowing;
  Wire::PutU32(out + 1, pts);
  out[5] = timecode.hours;
  out[6] = timecode.minutes;
  out[7] = timecode.seconds;
  out[8] = timecode.frames;
  out[9] = static_cast<uint8_t>((timecode.dropFrame ? kTimecodeFlagDropFrame : 0) |
                                (timecode.readoutHidden ? kTimecodeFlagReadoutHidden : 0));
}

bool DecodeTimecode(const uint8_t* data, size_t length, uint32_t& pts, Timecode& out) {
  // The two bounds on data[0] imply length >= 10, so the reads up to data[9] stay inside. A larger
  // count is accepted and its extra bytes are ignored.
  if (data == nullptr || length < 1 || data[0] < kFollowing || data[0] >= length) return false;
  pts = Wire::GetU32(data + 1);
  out.hours = data[5];
  out.minutes = data[6];
  out.seconds = data[7];
  out.frames = data[8];
  out.dropFrame = (data[9] & kTimecodeFlagDropFrame) != 0;
  out.readoutHidden = (data[9] & kTimecodeFlagReadoutHidden) != 0;
  return true;
}

TimecodeFormat TimecodeFormatFor(int64_t rateNumerator, int64_t rateDenominator,
                                 bool allowDropFrame) {
  TimecodeFormat format;
  if (rateNumerator <= 0 || rateDenominator <= 0) return format;
  const double rate = static_cast<double>(rateNumerator) / static_cast<double>(rateDenominator);
  const double rounded = std::round(rate);
  format.fps = rounded < 1.0 ? 1u : rounded > 255.0 ? 255u : static_cast<unsigned>(rounded);
  // 30000/1001 is about 29.970 and rounds to 30, and 30 x 1000/1001 matches it, so it qualifies.
  // 24000/1001 passes the rate test with 24 but fails the multiple of 30.
  format.dropFrame = allowDropFrame && std::fabs(rate - format.fps * 1000.0 / 1001.0) < 0.001 &&
                     format.fps % 30 == 0;
  return format;
}

Timecode TimecodeFromFrameNumber(int64_t frame, const TimecodeFormat& format) {
  const int64_t fps = format.fps == 0 ? 1 : static_cast<int64_t>(format.fps);
  int64_t f;
  if (!format.dropFrame) {
    f = Wrap(frame, fps * kSecondsPerDay);
  } else {
    const int64_t k = fps / 30;
    const int64_t droppedPerMinute = 2 * k;
    // Nine of every ten minutes drop 2k labels, hence 18k per ten minutes and 144 x 18k = 2592k
    // per day.
    const int64_t perTenMinutes = fps * 600 - 18 * k;
    const int64_t n = Wrap(frame, fps * kSecondsPerDay - 2592 * k);
    f = n + 18 * k * (n / perTenMinutes);
    const int64_t r = n % perTenMinutes;
    if (r > droppedPerMinute) {
      // Puts back the labels skipped since the last tenth minute. At 30 fps, frame 1799 adds 0 and
      // reads 00:00:59 frame 29; frame 1800 adds 2 x (1798 / 1798) = 2 and reads 00:01:00 frame 2.
      f += droppedPerMinute * ((r - droppedPerMinute) / (fps * 60 - droppedPerMinute));
    }
  }
  const int64_t s = f / fps;
  Timecode timecode;
  timecode.frames = static_cast<uint8_t>(f % fps);
  timecode.seconds = static_cast<uint8_t>(s % 60);
  timecode.minutes = static_cast<uint8_t>((s / 60) % 60);
  timecode.hours = static_cast<uint8_t>((s / 3600) % 24);
  timecode.dropFrame = format.dropFrame;
  return timecode;
}

int64_t FrameNumberAt(int64_t time, int64_t frameDuration) {
  if (frameDuration < 1) return 0;
  // Split into quotient and remainder first so that adding half a duration cannot overflow.
  const int64_t half = frameDuration / 2;
  if (time >= 0) return time / frameDuration + (time % frameDuration + half) / frameDuration;
  // Division truncates toward zero, so the remainder is made positive before rounding: -3 over 2
  // gives -1 - (1 + 1) / 2 = -2.
  return time / frameDuration - (-(time % frameDuration) + half) / frameDuration;
}

}  // namespace Glasswing
