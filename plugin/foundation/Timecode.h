// The timecode of the frame on screen: its record, its control payload, and the arithmetic from a
// host frame time to hours, minutes, seconds and frames (SMPTE drop-frame included). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Glasswing {

struct Timecode {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;
  bool dropFrame = false;
  bool readoutHidden = false;  // the phone shows no timecode readout for this frame
};

struct TimecodeFormat {
  unsigned fps = 30;  // nominal whole frame rate
  bool dropFrame = false;
};

// Control payload, little-endian:
//
//   0      1                      5      6      7      8      9     10
//   +------+----------------------+------+------+------+------+------+
//   |  9   |   pts (32 bits, us)  | hours| mins | secs |frames| flags|
//   +------+----------------------+------+------+------+------+------+
//
// Byte 0 counts the bytes that follow; pts is the frame's media-packet pts. flags: bit 0x01 drop
// frame, bit 0x02 readout hidden, other bits 0.
inline constexpr size_t kTimecodePayloadSize = 10;
inline constexpr uint8_t kTimecodeFlagDropFrame = 0x01;
inline constexpr uint8_t kTimecodeFlagReadoutHidden = 0x02;

// Writes kTimecodePayloadSize bytes.
void EncodeTimecode(uint32_t pts, const Timecode& timecode, uint8_t* out);

// Accepts exactly when data is not null, length >= 1 and 9 <= data[0] < length; otherwise false
// with pts and out untouched.
bool DecodeTimecode(const uint8_t* data, size_t length, uint32_t& pts, Timecode& out);

// The format of a host frame rate numerator/denominator: the rate rounded (halves away from zero)
// and clamped to 1..255; drop-frame when allowed, the rate is within 0.001 of fps x 1000/1001 and
// fps is a multiple of 30. A non-positive numerator or denominator gives 30 non-drop.
TimecodeFormat TimecodeFormatFor(int64_t rateNumerator, int64_t rateDenominator,
                                 bool allowDropFrame);

// The label of a frame count, wrapped into one day (negative counts wrap from the end of the day).
// Drop-frame skips labels 0..2k-1 (k = fps / 30) at the start of every minute except each tenth.
Timecode TimecodeFromFrameNumber(int64_t frame, const TimecodeFormat& format);

// time / frameDuration rounded to the nearest integer, halves away from zero; 0 when
// frameDuration < 1. Never overflows.
int64_t FrameNumberAt(int64_t time, int64_t frameDuration);

}  // namespace Glasswing
